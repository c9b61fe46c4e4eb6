// The search pane's language section. With no translation engine on this computer it shows the
// default search languages, always on, and says that the analysis's words stay in English.
#pragma once

#include <QtWidgets/QWidget>

namespace fq {

class SearchLanguagesPreference : public QWidget
{
    Q_OBJECT
public:
    explicit SearchLanguagesPreference(QWidget *parent);
};

} // namespace fq
