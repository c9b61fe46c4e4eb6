// Tool tips carry outside text (paths, names, messages). Qt draws a tool tip as rich text when
// Qt::mightBeRichText says so, so a name like "<b>x</b>" would be drawn as markup, while escaped
// text that Qt takes as plain would show its entities ("Black &amp; White").
#pragma once

#include <QtCore/QString>
#include <QtGui/QTextDocument>

namespace fq {

// The text as given when Qt shows it as plain text; otherwise escaped and marked as rich text,
// line breaks kept. Either way it reads exactly as given.
inline QString plainToolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QString escaped = text.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<qt>") + escaped + QStringLiteral("</qt>");
}

} // namespace fq
