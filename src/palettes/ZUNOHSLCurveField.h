// A numeric field of the HSL-curves palette: shows the value the model gives, lets the user type
// a new one and hands it over on Return; a new value from the model replaces an unfinished edit.
#pragma once

#include "palettes/FQPaletteControls.h"

#include <functional>

namespace fq {

class ZUNOHSLCurveField : public FQPaletteTextField
{
    Q_OBJECT

public:
    ZUNOHSLCurveField(const QString &identifier, std::function<void(const QString &)> commit,
        QWidget *parent = nullptr);

    QString value() const { return m_value; }
    // Disabled while empty.
    void setValue(const QString &value);
    QString draft() const { return text(); }

private:
    QString m_value;
    std::function<void(const QString &)> m_commit;
};

} // namespace fq
