// Tool tips carry outside text (paths, names, messages); Qt guesses whether a tool tip is rich
// text, so a name like "<b>x</b>" would be drawn as markup. This makes any text show literally.
#pragma once

#include <QtCore/QString>

namespace fq {

// The text escaped and marked as rich text, line breaks kept: shown exactly as given.
inline QString plainToolTip(const QString &text)
{
    if (text.isEmpty())
        return text;
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<qt>") + escaped + QStringLiteral("</qt>");
}

} // namespace fq
