// The cloud layer's values: the number views, dates, records and their changed keys, shares and
// the people on them.
#include "platform/cloud/CloudRecord.h"
#include "platform/cloud/CloudShare.h"
#include "platform/cloud/CloudValue.h"

#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace fq;

TEST(CloudValue, NumberViewReadsIntegersAndRealsAsEither)
{
    // An empty optional means that the view must refuse the value rather than return a substitute
    // such as zero.
    struct Case {
        const char *name;
        CloudValue value;
        std::optional<qint64> integer;
        std::optional<double> real;
    };
    // NaN stays out of the table because it never equals itself, so EXPECT_EQ on the real column
    // would fail. It gets its own checks after the loop.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Reals lose their fraction toward zero, so -2.9 reads as -2 and not -3. The limits are
    // uneven: -2^63 is a valid qint64, but 2^63 is one past the maximum and has no integer
    // reading. The largest integer reads as the double 2^63, because a double can't hold 2^63 - 1
    // and rounds it up.
    const Case cases[] = {
        { "integer", CloudValue::integer(7), 7, 7.0 },
        { "real with fraction", CloudValue::real(2.9), 2, 2.9 },
        { "negative real toward zero", CloudValue::real(-2.9), -2, -2.9 },
        { "largest integer", CloudValue::integer(std::numeric_limits<qint64>::max()),
            std::numeric_limits<qint64>::max(), 9223372036854775807.0 },
        { "real beyond 64 bits", CloudValue::real(9223372036854775808.0), std::nullopt,
            9223372036854775808.0 },
        { "lowest 64-bit real", CloudValue::real(-9223372036854775808.0),
            std::numeric_limits<qint64>::min(), -9223372036854775808.0 },
        { "infinity", CloudValue::real(INFINITY), std::nullopt, INFINITY },
        { "text", CloudValue::string(QStringLiteral("3")), std::nullopt, std::nullopt },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.value.toInt64(), c.integer) << c.name;
        EXPECT_EQ(c.value.toDouble(), c.real) << c.name;
        // The real column decides what counts as a number: infinity is one although it has no
        // integer reading, while the text "3" is not parsed into one.
        EXPECT_EQ(c.value.isNumber(), c.real.has_value()) << c.name;
    }
    EXPECT_FALSE(CloudValue::real(nan).toInt64());
    EXPECT_TRUE(std::isnan(*CloudValue::real(nan).toDouble()));
}

TEST(CloudValue, ListsOfNumbersReadEitherWayAndOtherTypesReadAsNothing)
{
    EXPECT_EQ(CloudValue::integerList({ 1, 2 }).toDoubleList(), (QList<double> { 1.0, 2.0 }));
    EXPECT_EQ(CloudValue::realList({ 1.5, -2.5 }).toInt64List(), (QList<qint64> { 1, -2 }));
    // One element that doesn't fit empties the whole result; the list is not shortened to the
    // elements that do, which would shift their positions.
    EXPECT_FALSE(CloudValue::realList({ 1.0, INFINITY }).toInt64List());
    EXPECT_FALSE(CloudValue::stringList({ QStringLiteral("a") }).toDoubleList());
    EXPECT_FALSE(CloudValue::integer(1).toStringList());
    EXPECT_FALSE(CloudValue::string(QStringLiteral("x")).toDate());
    EXPECT_FALSE(CloudValue::asset({}).toReference());
}

TEST(CloudValue, DatesKeepMillisecondsInUTC)
{
    // The zone is a fixed offset of 7200 seconds, two hours ahead of UTC, so 12:20:30.123 here
    // must be stored as 10:20:30.123.
    const QDateTime rome(QDate(2024, 5, 1), QTime(12, 20, 30, 123), QTimeZone(7200));
    const auto stored = CloudValue::date(rome).toDate();
    ASSERT_TRUE(stored);
    // QDateTime equality compares instants, so this passes in any zone. The next two checks are
    // what pin the result to UTC.
    EXPECT_EQ(*stored, rome);
    EXPECT_EQ(stored->timeSpec(), Qt::UTC);
    EXPECT_EQ(stored->time(), QTime(10, 20, 30, 123));
    EXPECT_EQ(CloudValue::date(rome), CloudValue::date(rome.toUTC()));
}

TEST(CloudRecord, SettingAndRemovingKeysMarksThemChanged)
{
    CloudRecord record(QStringLiteral("TWFolder"),
        CloudRecordID { QStringLiteral("folder-1"), CloudRecordZoneID { QStringLiteral("Zone") } });
    EXPECT_EQ(record.recordID().zoneID.ownerName, CloudRecordZoneID::currentUserDefaultName);
    EXPECT_FALSE(record.recordChangeTag());
    record.setValue(QStringLiteral("b"), CloudValue::integer(1));
    record.setValue(QStringLiteral("a"), CloudValue::string(QStringLiteral("x")));
    // Keys come back sorted, not in the order they were set: "b" went in first.
    EXPECT_EQ(record.allKeys(), (QStringList { QStringLiteral("a"), QStringLiteral("b") }));
    // Clearing here leaves only the removals to be seen in the changed keys. Removing a key that
    // was never set still counts as a change.
    record.clearChangedKeys();
    record.removeValue(QStringLiteral("b"));
    record.removeValue(QStringLiteral("never-set"));
    EXPECT_EQ(record.changedKeys(), (std::set<QString> { QStringLiteral("b"), QStringLiteral("never-set") }));
    // An absent key gives a null pointer, so callers must check the result before dereferencing
    // it.
    EXPECT_EQ(record.value(QStringLiteral("b")), nullptr);
    EXPECT_EQ(record.value(QStringLiteral("a"))->toString(), QStringLiteral("x"));
    EXPECT_FALSE(record.isShare());
    EXPECT_FALSE(CloudShare::fromRecord(record));
}

TEST(CloudShare, AZoneWideShareSurvivesACopyAsARecord)
{
    const CloudRecordZoneID zone { QStringLiteral("shared-zone") };
    CloudShare share(zone);
    share.setValue(CloudShare::SystemFieldKey::title, CloudValue::string(QStringLiteral("Trip")));
    CloudShareParticipant guest;
    guest.lookupEmailAddress = QStringLiteral("bea@example.org");
    guest.permission = CloudShareParticipant::Permission::ReadOnly;
    share.addParticipant(guest);

    // Only what CloudRecord itself holds gets through this copy. Share data kept solely in a
    // CloudShare member would be lost, and the participant could not be read back below.
    const CloudRecord asRecord = share;
    EXPECT_EQ(asRecord.recordType(), QStringLiteral("cloudkit.share"));
    EXPECT_EQ(asRecord.recordID(), (CloudRecordID { QStringLiteral("cloudkit.zoneshare"), zone }));
    const auto back = CloudShare::fromRecord(asRecord);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->participants().size(), 1);
    // Neither setting a title nor adding a guest fills in the rest: public permission stays None,
    // and owner and URL stay empty.
    EXPECT_EQ(back->publicPermission(), CloudShareParticipant::Permission::None);
    EXPECT_FALSE(back->owner());
    EXPECT_FALSE(back->url());
}

TEST(PersonNameComponents, FormatsInTheLocalesOrder)
{
    PersonNameComponents ada;
    ada.namePrefix = QStringLiteral("Dr.");
    // The spaces around the name are deliberate input: the formatted results must not contain
    // them.
    ada.givenName = QStringLiteral(" Ada ");
    ada.familyName = QStringLiteral("Lovelace");
    EXPECT_EQ(ada.formatted(QLocale(QLocale::English)), QStringLiteral("Dr. Ada Lovelace"));
    // The locale swaps given and family name, but the prefix stays in front.
    EXPECT_EQ(ada.formatted(QLocale(QLocale::Hungarian)), QStringLiteral("Dr. Lovelace Ada"));
    EXPECT_EQ(ada.formatted(QLocale(QLocale::Japanese)), QStringLiteral("Dr. Lovelace Ada"));

    PersonNameComponents taro;
    taro.givenName = QStringLiteral("太郎");
    taro.familyName = QStringLiteral("山田");
    // The same Japanese locale puts a space in "Lovelace Ada" but none here, so the separator
    // depends on the name's script as well as on the locale.
    EXPECT_EQ(taro.formatted(QLocale(QLocale::Japanese)), QStringLiteral("山田太郎"));
    EXPECT_EQ(taro.formatted(QLocale(QLocale::English)), QStringLiteral("太郎 山田"));

    PersonNameComponents nickOnly;
    nickOnly.nickname = QStringLiteral("Bea");
    // A nickname alone is enough to make the components non-empty.
    EXPECT_FALSE(nickOnly.isEmpty());
    EXPECT_TRUE(PersonNameComponents {}.isEmpty());
}

} // namespace
