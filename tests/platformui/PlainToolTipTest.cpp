// Tool tips read exactly as given, whichever way Qt decides to draw them.
#include "platform/ui/PlainToolTip.h"

#include <QtGui/QTextDocument>
#include <gtest/gtest.h>

namespace fq {
namespace {

// What a tool tip shows: rich text when Qt takes it for rich text, else the text itself.
QString shown(const QString &toolTip)
{
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

TEST(PlainToolTipTest, ShowsTheTextAsGiven)
{
    const QString cases[] = {
        QStringLiteral("Apply “Black & White” to 2 selected image(s)"),
        QStringLiteral("Black &amp; White"),
        QStringLiteral("<b>Trip</b> & more"),
        QStringLiteral("a &lt; b"),
        QStringLiteral("IMG <1>.jpg"),
        QStringLiteral("/media/anna/Disk <i>/Photos"),
        QStringLiteral("first line\nsecond <b>line</b>"),
        QStringLiteral("Edit in GIMP (Ctrl+E)"),
    };
    for (const QString &text : cases)
        EXPECT_EQ(shown(plainToolTip(text)), text) << text.toStdString();
    EXPECT_EQ(plainToolTip(QStringLiteral("Black & White")), QStringLiteral("Black & White"))
        << "plain text is left alone";
    EXPECT_TRUE(plainToolTip(QString()).isEmpty());
}

} // namespace
} // namespace fq
