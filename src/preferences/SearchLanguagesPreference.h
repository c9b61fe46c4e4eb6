// The search pane's language section: the languages that are on (English, Italian and this
// computer's own, always; those the user added), and under "Add another language" the others this
// computer knows, each ticked on when Tesseract's data and a Snowball stemmer for it, or a
// dictionary that translates labels into it, are installed, and saying what is missing otherwise.
// Follows changes of the languages made elsewhere.
#pragma once

#include "platform/notifications/NotificationCenter.h"

#include <QtWidgets/QWidget>

class QToolButton;
class QVBoxLayout;

namespace fq {

struct SearchLanguageRow;

class SearchLanguagesPreference : public QWidget
{
    Q_OBJECT
public:
    explicit SearchLanguagesPreference(QWidget *parent);
    ~SearchLanguagesPreference() override;

private:
    // Reads the rows again and lays the two lists out.
    void reload();
    QWidget *rowControl(const SearchLanguageRow &row, bool on);

    QWidget *m_main = nullptr;
    QToolButton *m_showOthers = nullptr;
    QWidget *m_others = nullptr;
    NotificationCenter::ObserverToken m_changed;
};

} // namespace fq
