// Zone names of shared library folders and the names of share participants.
#include "librarykit/TWSchema.h"
#include "librarykit/TWSharePerson.h"

#include <gtest/gtest.h>

namespace {

using namespace fq;

TEST(TWSchema, SharedZoneNameIsSharedDashAndAUUID)
{
    struct Case {
        const char *zone;
        bool shared;
    };
    const Case cases[] = {
        { "shared-6F9619FF-8B86-D011-B42D-00C04FC964FF", true },
        { "shared-6f9619ff-8b86-d011-b42d-00c04fc964ff", true },
        { "shared-{6F9619FF-8B86-D011-B42D-00C04FC964FF}", false },
        { "shared-6F9619FF8B86D011B42D00C04FC964FF", false },
        { "shared-6F9619FF-8B86-D011-B42D-00C04FC964FF-x", false },
        { "Shared-6F9619FF-8B86-D011-B42D-00C04FC964FF", false },
        { "shared-", false },
        { "gallery-6F9619FF-8B86-D011-B42D-00C04FC964FF", false },
        { "", false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(TWSchema::isSharedZoneName(c.zone), c.shared) << c.zone;
}

TEST(TWSharePerson, NameThenEmailThenPhone)
{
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
    EXPECT_EQ(TWSharePerson::displayName(person), "Ada Lovelace");
}

} // namespace
