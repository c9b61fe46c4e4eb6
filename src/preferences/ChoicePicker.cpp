// The choice pop-up; see ChoicePicker.h.
#include "preferences/ChoicePicker.h"

#include "preferences/PreferencesStyle.h"

namespace fq {

// Turns pairs of label and value into a combo box that keeps writing and showing apart. A user's
// pick travels from activated through chosen to the callback given to addTo(), while showValue()
// moves the selection without reaching it. An owner can therefore call showValue() in answer to a
// change that the callback caused, with no loop.
ChoicePicker::ChoicePicker(const QList<Choice> &choices, QWidget *parent)
    : QComboBox(parent)
{
    for (const Choice &choice : choices)
        addItem(choice.first, choice.second);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(
        this, &QComboBox::activated, this, [this](int index) { Q_EMIT chosen(itemData(index)); });
}

ChoicePicker *ChoicePicker::addTo(PreferencesSection *section, const QString &label,
    const QString &name, const QList<Choice> &choices, std::function<void(const QVariant &)> write)
{
    auto *picker = new ChoicePicker(choices, section);
    picker->setObjectName(name);
    section->addLabeledRow(label, picker);
    connect(picker, &ChoicePicker::chosen, picker, std::move(write));
    return picker;
}

void ChoicePicker::showValue(const QVariant &value)
{
    // Stays -1 when nothing matches, which blanks the box: 70000 among 51200 and 102400 selects
    // neither.
    int match = -1;
    for (int index = 0; index < count(); ++index) {
        // Numbers compare by value whatever their stored type ("204800" from the file is 204800).
        const QVariant item = itemData(index);
        const bool same = item.typeId() == QMetaType::LongLong
            ? value.canConvert<qint64>() && value.toLongLong() == item.toLongLong()
            : value.toString() == item.toString();
        if (same) {
            match = index;
            break;
        }
    }
    const QSignalBlocker quiet(this);
    setCurrentIndex(match);
}

} // namespace fq
