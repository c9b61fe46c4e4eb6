// The search languages: codes, names, the defaults and the languages the user adds.
#include "search/SearchLanguages.h"

#include "platform/defaults/Defaults.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"

#include <QtCore/QLocale>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace fq {
namespace {

TEST(SearchLanguagesTest, CodesFromLanguageIdentifiers)
{
    const struct {
        const char *text;
        const char *code;
    } cases[] = {
        { "it", "it" },
        { " pt-BR\n", "pt" },
        { "EN", "en" },
        { "zh", "zh-Hans" },
        { "zh-Hant", "zh-Hant" },
        { "zh_TW", "zh-Hant" },
        { "sr-Latn", "sr-Latn" },
        { "sr", "sr-Cyrl" },
        { "   ", "" },
    };
    for (const auto &each : cases)
        EXPECT_EQ(normalizedSearchLanguageCode(QString::fromUtf8(each.text)),
            QString::fromUtf8(each.code))
            << each.text;
    EXPECT_EQ(searchLanguageDisplayName(QStringLiteral("it")), QStringLiteral("Italian"));
    EXPECT_EQ(searchLanguageDisplayName(QStringLiteral("zh-Hant")),
        QStringLiteral("Chinese (Traditional Han)"));
    EXPECT_EQ(searchLanguageDisplayName(QStringLiteral("qqq")), QStringLiteral("qqq"));
}

TEST(SearchLanguagesTest, AddedLanguagesAreStoredAndAnnouncedOnce)
{
    QTemporaryDir dir;
    Defaults::setStoreForTesting(dir.filePath(QStringLiteral("defaults.ini")));
    int posted = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        QString(notification::TWSearchLanguagesChanged), nullptr,
        [&](const Notification &) { ++posted; });

    const QStringList defaults = defaultSearchLanguages();
    ASSERT_EQ(defaults.first(), QStringLiteral("en"));
    EXPECT_EQ(defaults.size(), QLocale().language() == QLocale::Italian ? 2 : 1);
    setSearchLanguageEnabled(QStringLiteral("en"), false);
    EXPECT_EQ(posted, 0) << "a default language cannot be switched";

    setSearchLanguageEnabled(QStringLiteral(" de-AT "), true);
    setSearchLanguageEnabled(QStringLiteral("de"), true);
    setSearchLanguageEnabled(QStringLiteral("ja"), true);
    EXPECT_EQ(posted, 2) << "de once, ja once";
    EXPECT_EQ(Defaults::shared().stringList(QStringLiteral("TWSearchLanguages")),
        QStringList({ QStringLiteral("de"), QStringLiteral("ja") }));
    EXPECT_EQ(currentSearchLanguages(), defaults + QStringList({ "de", "ja" }));

    setSearchLanguageEnabled(QStringLiteral("de"), false);
    EXPECT_EQ(posted, 3);
    EXPECT_EQ(currentSearchLanguages(), defaults + QStringList({ "ja" }));
    NotificationCenter::defaultCenter().removeObserver(token);
}

} // namespace
} // namespace fq
