/*
 * Checks the thumbnail status pill: the texts built from its state, and how it shrinks with the
 * toolbar it sits in. State texts are read directly from the struct, while the widget test resizes
 * the parent and looks at the pill straight after.
 */
#include "inspector/CacheStatusPill.h"

#include <gtest/gtest.h>

#include <QtWidgets/QWidget>

namespace fq {
namespace {

TEST(CacheStatusPillTest, TextsFollowTheCacheStatus)
{
    struct Case {
        CacheStatusPillState state;
        bool active;
        QString counts;
        QString toolTip;
    };
    // The four values are the queue length, the current file, then the done and failed counts. A
    // zero failed count leaves its part out, and a missing file name reads as an ellipsis. The
    // last case is active with nothing queued, because a file is still in hand.
    const QList<Case> cases {
        { {}, false, QStringLiteral("0 queued · 0 done"),
            QStringLiteral("Thumbnail generation status (details in Show Log)") },
        { { 3, QStringLiteral("IMG_1.CR3"), 12, 0 }, true, QStringLiteral("3 queued · 12 done"),
            QStringLiteral("Thumbnail generation: IMG_1.CR3 — 3 queued · 12 done (details in Show Log)") },
        { { 2, std::nullopt, 5, 1 }, true, QStringLiteral("2 queued · 5 done · 1 failed"),
            QStringLiteral("Thumbnail generation: … — 2 queued · 5 done · 1 failed (details in Show Log)") },
        { { 0, QStringLiteral("a.jpg"), 0, 0 }, true, QStringLiteral("0 queued · 0 done"),
            QStringLiteral("Thumbnail generation: a.jpg — 0 queued · 0 done (details in Show Log)") },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.state.isActive(), c.active) << c.counts.toStdString();
        EXPECT_EQ(c.state.countsText(), c.counts);
        EXPECT_EQ(c.state.toolTip(), c.toolTip);
    }
}

TEST(CacheStatusPillTest, ANarrowToolbarMakesItCompactAndTheTooltipKeepsTheCounts)
{
    QWidget toolbar;
    toolbar.resize(1000, 54);
    auto *pill = new CacheStatusPill(&toolbar);
    toolbar.show();
    pill->setState({ 4, QStringLiteral("DSC_0001.NEF"), 1, 2 });
    EXPECT_FALSE(pill->isCompact());
    const int wide = pill->sizeHint().width();
    // The limit is 800 pixels: 799 is compact, 800 is not.
    toolbar.resize(799, 54);
    EXPECT_TRUE(pill->isCompact());
    EXPECT_LT(pill->sizeHint().width(), wide);
    EXPECT_EQ(pill->sizeHint().height(), CacheStatusPill::pillHeight);
    EXPECT_TRUE(pill->toolTip().contains(QStringLiteral("4 queued · 1 done · 2 failed")));
    toolbar.resize(800, 54);
    EXPECT_FALSE(pill->isCompact());
}

} // namespace
} // namespace fq
