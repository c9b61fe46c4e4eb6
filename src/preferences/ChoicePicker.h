// A pop-up of labelled choices that shows a stored value and reports the user's choice. A stored
// value that is none of the choices leaves the pop-up without a current item.
#pragma once

#include <QtCore/QVariant>
#include <QtWidgets/QComboBox>

#include <functional>
#include <utility>

namespace fq {

class PreferencesSection;

class ChoicePicker : public QComboBox
{
    Q_OBJECT
public:
    using Choice = std::pair<QString, QVariant>; // label, stored value

    ChoicePicker(const QList<Choice> &choices, QWidget *parent);
    // A picker named `name` in a labelled row of the section; `write` stores the user's choices.
    static ChoicePicker *addTo(PreferencesSection *section, const QString &label,
        const QString &name, const QList<Choice> &choices,
        std::function<void(const QVariant &)> write);

    // Shows the choice whose value equals `value`; writes nothing.
    void showValue(const QVariant &value);

Q_SIGNALS:
    // Only a choice the user made, never showValue().
    void chosen(const QVariant &value);
};

} // namespace fq
