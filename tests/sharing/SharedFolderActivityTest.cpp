// The shared-folder activity feed: order, capacity, the unseen count and the event texts.
#include "sharing/SharedFolderActivity.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

using Kind = SharedFolderActivity::Kind;

// Each event carries the same file name, so the expected texts further down can be plain literals.
// A person of nullopt is the case where nobody's name is known, and the texts then have to fall
// back to wording such as "Someone".
SharedFolderActivity::Event eventOf(Kind kind, std::optional<QString> person, bool inHistory)
{
    SharedFolderActivity::Event event;
    event.kind = kind;
    event.fileName = QStringLiteral("IMG_1.CR2");
    event.person = std::move(person);
    event.inHistory = inHistory;
    return event;
}

// With 45 records against a capacity of 40, the files "0" to "4" fall off the old end, which
// leaves "44" first and "5" last. The unseen count is not bounded by the capacity: it stays at 45
// although five of those events are gone.
TEST(SharedFolderActivityTest, NewestFirstFortyKeptAndEveryRecordUnseen)
{
    SharedFolderActivity activity;
    int changes = 0;
    QObject::connect(&activity, &SharedFolderActivity::changed, [&] { ++changes; });
    for (int i = 0; i < 45; ++i) {
        SharedFolderActivity::Event event = eventOf(Kind::Applied, std::nullopt, false);
        event.fileName = QString::number(i);
        activity.record(event);
    }
    ASSERT_EQ(activity.events().size(), SharedFolderActivity::capacity);
    EXPECT_EQ(activity.events().first().fileName, QStringLiteral("44"));
    EXPECT_EQ(activity.events().last().fileName, QStringLiteral("5"));
    EXPECT_EQ(activity.unseen(), 45);
    EXPECT_EQ(changes, 45);
    // The first call takes the count from 45 to 0 and signals once. The second changes nothing and
    // must stay silent, so the total is 46 and not 47. Clearing the count leaves the events
    // themselves in the list.
    activity.setUnseen(0);
    activity.setUnseen(0);
    EXPECT_EQ(changes, 46);
    EXPECT_EQ(activity.events().size(), SharedFolderActivity::capacity);
}

// The title depends on the kind and, for some kinds, on the person. The detail also depends on
// inHistory, which decides whether the text points to History or to a document kept beside the
// photo.
TEST(SharedFolderActivityTest, TitlesAndDetails)
{
    struct Case {
        Kind kind;
        std::optional<QString> person;
        bool inHistory;
        const char *title;
        const char *detail;
    };
    // Some rows set a field that the text must ignore: the Refused row has a person, yet neither
    // its title nor its detail names Ann.
    const Case cases[] = {
        { Kind::Applied, QStringLiteral("Ann"), true, "Ann edited IMG_1.CR2",
            "Applied to your file. Your previous develop is in History." },
        { Kind::Applied, std::nullopt, false, "Someone edited IMG_1.CR2", "Applied to your file." },
        { Kind::SetAside, QStringLiteral("Ann"), true, "Ann's edit to IMG_1.CR2 was set aside",
            "The more recent develop won. To adopt this one: right-click ▸ History." },
        { Kind::SetAside, std::nullopt, false, "Someone's edit to IMG_1.CR2 was set aside",
            "The more recent develop won; the losing document is kept beside the photo." },
        { Kind::Superseded, QStringLiteral("Ann"), true, "Your edit to IMG_1.CR2 was superseded",
            "Ann wrote after you. Your develop is in History." },
        { Kind::Superseded, std::nullopt, false, "Your edit to IMG_1.CR2 was superseded",
            "Someone wrote after you; your document is kept beside the photo." },
        { Kind::Refused, QStringLiteral("Ann"), true, "IMG_1.CR2: edit not sent",
            "That shared folder is read-only." },
        { Kind::PhotoGone, QStringLiteral("Ann"), false, "Ann's edit to IMG_1.CR2 arrived after the photo was gone",
            "The photo was deleted or moved out of its folder on this computer; the edit is kept beside where it was." },
        { Kind::PhotoGone, std::nullopt, false, "An edit to IMG_1.CR2 arrived after the photo was gone",
            "The photo was deleted or moved out of its folder on this computer; the edit is kept beside where it was." },
        { Kind::DeletedBeforeEdit, std::nullopt, false, "IMG_1.CR2 was deleted before your edit reached it",
            "Your edit is kept beside where the photo was." },
    };
    for (const Case &c : cases) {
        const SharedFolderActivity::Event event = eventOf(c.kind, c.person, c.inHistory);
        // The literals are read as UTF-8 because one of them holds a character outside ASCII, the
        // arrow before "History".
        EXPECT_EQ(event.title(), QString::fromUtf8(c.title));
        EXPECT_EQ(event.detail(), QString::fromUtf8(c.detail));
    }
}

} // namespace
} // namespace fq
