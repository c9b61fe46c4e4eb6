// The search languages' rows: their order, their status texts and the section shown without a
// translation engine.
#include "preferences/SearchLanguageRows.h"
#include "preferences/SearchLanguagesPreference.h"
#include "search/SearchLanguages.h"

#include <QtWidgets/QCheckBox>

#include <gtest/gtest.h>

namespace fq {
namespace {

using searchlanguagerows::PackStatus;

TEST(SearchLanguageRowsTest, DefaultsFirstThenByName)
{
    const QStringList defaults { QStringLiteral("en"), QStringLiteral("it") };
    const SearchLanguageRow en { "en", "English", true, true, true };
    const SearchLanguageRow it { "it", "Italian", false, true, true };
    const SearchLanguageRow de { "de", "German", true, false, true };
    const SearchLanguageRow fr { "fr", "French", true, false, true };
    using searchlanguagerows::rowOrder;
    EXPECT_TRUE(rowOrder(en, it, defaults));
    EXPECT_FALSE(rowOrder(it, en, defaults));
    EXPECT_TRUE(rowOrder(it, de, defaults));
    EXPECT_FALSE(rowOrder(de, it, defaults));
    EXPECT_TRUE(rowOrder(fr, de, defaults));
    EXPECT_FALSE(rowOrder(de, fr, defaults));
    EXPECT_FALSE(rowOrder(de, de, defaults));
}

TEST(SearchLanguageRowsTest, StatusTextPrecedence)
{
    using searchlanguagerows::statusText;
    const struct {
        SearchLanguageRow row;
        std::optional<QString> downloading;
        const char *text;
    } cases[] = {
        { { "ja", "Japanese", true, false, false }, QStringLiteral("ja"),
            "no translation available" },
        { { "ja", "Japanese", true, false, true }, QStringLiteral("ja"), "downloading…" },
        { { "ja", "Japanese", true, false, true }, QStringLiteral("de"), "installed" },
        { { "ja", "Japanese", false, false, true }, std::nullopt, "download needed" },
    };
    for (const auto &each : cases)
        EXPECT_EQ(statusText(each.row, each.downloading), QString::fromUtf8(each.text))
            << each.text;
}

TEST(SearchLanguageRowsTest, RowsFromAnEnginesLanguages)
{
    const QStringList defaults = defaultSearchLanguages();
    // Two regional variants give one row with the first one's status; unsupported gives none.
    const QList<SearchLanguageRow> rows = searchlanguagerows::build(
        { "fr-FR", "de", "fr-CA", "en-US", "xx-unsupported", "ja" }, [](const QString &code) {
            if (code == u"fr")
                return PackStatus::installed;
            if (code == u"de" || code == u"it")
                return PackStatus::supported;
            return PackStatus::unsupported;
        });
    QStringList ids;
    for (const SearchLanguageRow &row : rows)
        ids.append(row.id);
    QStringList expected = defaults;
    for (const QString &other : { QStringLiteral("fr"), QStringLiteral("de") }) {
        if (!expected.contains(other))
            expected.append(other);
    }
    // French before German by name, after the defaults.
    std::stable_sort(
        expected.begin() + defaults.size(), expected.end(), [](const QString &a, const QString &b) {
            return searchLanguageDisplayName(a) < searchLanguageDisplayName(b);
        });
    EXPECT_EQ(ids, expected);
    const auto french
        = std::find_if(rows.cbegin(), rows.cend(), [](const auto &row) { return row.id == u"fr"; });
    ASSERT_NE(french, rows.cend());
    EXPECT_EQ(french->installed, true);

    // No engine: only the defaults, locked and marked as untranslatable.
    const QList<SearchLanguageRow> none = searchlanguagerows::build({}, {});
    ASSERT_EQ(none.size(), defaults.size());
    for (const SearchLanguageRow &row : none) {
        EXPECT_TRUE(row.locked);
        EXPECT_FALSE(row.supported);
    }
}

TEST(SearchLanguagesPreferenceTest, ShowsTheDefaultLanguagesTickedAndLocked)
{
    SearchLanguagesPreference section(nullptr);
    for (const QString &code : defaultSearchLanguages()) {
        auto *box = section.findChild<QCheckBox *>(QStringLiteral("searchLanguage_") + code);
        ASSERT_NE(box, nullptr) << code.toStdString();
        EXPECT_TRUE(box->isChecked());
        EXPECT_FALSE(box->isEnabled());
    }
    EXPECT_EQ(section.findChildren<QCheckBox *>().size(), defaultSearchLanguages().size());
}

} // namespace
} // namespace fq
