// People on a share: identifier and name rules, and the person value.
#include "librarykit/TWFolderShareState.h"
#include "librarykit/TWSharePerson.h"

#include <gtest/gtest.h>

namespace {

using namespace fq;
using Role = CloudShareParticipant::Role;

TEST(TWSharePerson, NameThenEmailThenPhone)
{
    // The fields are added from the least to the most preferred, so each step shows the newer one
    // winning over those already set.
    CloudShareParticipant person;
    EXPECT_EQ(TWSharePerson::displayName(person), std::nullopt);
    person.lookupPhoneNumber = "+39 02 1234";
    EXPECT_EQ(TWSharePerson::displayName(person), "+39 02 1234");
    person.lookupEmailAddress = "ada@example.org";
    EXPECT_EQ(TWSharePerson::displayName(person), "ada@example.org");
    person.nameComponents = PersonNameComponents {};
    EXPECT_EQ(TWSharePerson::displayName(person), "ada@example.org"); // empty name: next
    person.nameComponents->givenName = "Ada";
    person.nameComponents->familyName = "Lovelace";
    // The order of given and family name follows the default locale, and Hungarian puts the family
    // name first. Without this branch the result would depend on the machine running the test.
    EXPECT_EQ(TWSharePerson::displayName(person), QLocale().language() == QLocale::Hungarian ? "Lovelace Ada" : "Ada Lovelace");
}

TEST(TWSharePerson, IdentifierIsTheFirstPresentIdentityEvenWhenEmpty)
{
    CloudShareParticipant person;
    EXPECT_EQ(TWSharePerson::participantID(person), QString());
    // Identifiers are tried in the order user record name, email, phone. The search stops at the
    // first that is present, so the phone number is not used here even though the email is empty.
    person.lookupPhoneNumber = QStringLiteral("+39 02 1234");
    person.lookupEmailAddress = QString();
    // The empty address is present, so it is the identifier; as a name it does not count.
    EXPECT_EQ(TWSharePerson::participantID(person), QString());
    EXPECT_EQ(TWSharePerson::displayName(person), QStringLiteral("+39 02 1234"));
    person.userRecordName = QStringLiteral("_bea");
    EXPECT_EQ(TWSharePerson::participantID(person), QStringLiteral("_bea"));
}

TEST(TWSharePerson, OnlyTheOwnerRoleMakesAnOwner)
{
    // The participant has no name, email or phone, so the person's name stays absent. Permission
    // and acceptance must come through unchanged for each role.
    for (const Role role : { Role::Unknown, Role::Owner, Role::PrivateUser, Role::PublicUser }) {
        CloudShareParticipant participant;
        participant.role = role;
        participant.permission = CloudShareParticipant::Permission::ReadWrite;
        participant.acceptanceStatus = CloudShareParticipant::AcceptanceStatus::Pending;
        const TWSharePerson person(participant);
        EXPECT_EQ(person.isOwner, role == Role::Owner);
        EXPECT_EQ(person.permission, CloudShareParticipant::Permission::ReadWrite);
        EXPECT_EQ(person.acceptance, CloudShareParticipant::AcceptanceStatus::Pending);
        EXPECT_FALSE(person.name);
    }
    // These two differ in acceptance alone, so a comparison that left it out would treat an
    // invitation and its acceptance as the same person.
    CloudShareParticipant pending;
    pending.acceptanceStatus = CloudShareParticipant::AcceptanceStatus::Pending;
    CloudShareParticipant accepted = pending;
    accepted.acceptanceStatus = CloudShareParticipant::AcceptanceStatus::Accepted;
    EXPECT_NE(TWSharePerson(pending), TWSharePerson(accepted));
}

} // namespace

namespace {

TEST(TWFolderShareState, GuestsAreTheNonOwnersInOrderAndOrderCounts)
{
    // Only the id and the owner flag are set; the rest stays at its defaults, so the comparisons
    // below turn on nothing else.
    const auto person = [](const char *id, bool owner) {
        TWSharePerson p;
        p.id = QString::fromUtf8(id);
        p.isOwner = owner;
        return p;
    };
    TWFolderShareState state;
    state.participants = { person("owner", true) };
    EXPECT_TRUE(state.guests().isEmpty());
    // The owner sits in the middle and the guests are not in alphabetical order, so the result
    // "b", "a" shows that guests() filters without sorting.
    state.participants = { person("b", false), person("owner", true), person("a", false) };
    const auto guests = state.guests();
    ASSERT_EQ(guests.size(), 2);
    EXPECT_EQ(guests[0].id, QStringLiteral("b"));
    EXPECT_EQ(guests[1].id, QStringLiteral("a"));

    TWFolderShareState swapped = state;
    // The same three people remain, with "a" now first and "b" last. Order is part of the state's
    // equality, so a mere reordering counts as a change.
    std::swap(swapped.participants[0], swapped.participants[2]);
    EXPECT_NE(swapped, state);
    // Going back to the original first leaves the link as the only difference in the next
    // comparison.
    swapped = state;
    swapped.url = QUrl(QStringLiteral("fenquill-share://x/y"));
    EXPECT_NE(swapped, state);
}

} // namespace
