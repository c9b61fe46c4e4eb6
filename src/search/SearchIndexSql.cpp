// The search database's text matching; see SearchIndexSql.h.
#include "search/SearchIndexSql.h"

#include <string>

namespace fq::searchsql {

namespace {

char foldedAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// UTF-8 keeps every byte of a multi-byte character above 0x7f, so folding ASCII bytes alone
// folds ASCII letters alone, and a match found byte by byte always starts on a character.
bool containsFolded(std::string_view text, std::string_view foldedWord)
{
    if (foldedWord.empty())
        return true;
    if (text.size() < foldedWord.size())
        return false;
    const char first = foldedWord.front();
    const std::size_t last = text.size() - foldedWord.size();
    for (std::size_t at = 0; at <= last; ++at) {
        if (foldedAscii(text[at]) != first)
            continue;
        std::size_t n = 1;
        while (n < foldedWord.size() && foldedAscii(text[at + n]) == foldedWord[n])
            ++n;
        if (n == foldedWord.size())
            return true;
    }
    return false;
}

std::string foldedCopy(std::string_view text)
{
    std::string folded(text);
    for (char &c : folded)
        c = foldedAscii(c);
    return folded;
}

std::string_view textOf(sqlite3_value *value)
{
    // Up to the first NUL, as LIKE reads it.
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
    return text ? std::string_view(text) : std::string_view();
}

void containsFunction(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    // The word is one bound value for the whole statement: folded once, kept with it.
    auto *word = static_cast<std::string *>(sqlite3_get_auxdata(context, 0));
    if (!word) {
        sqlite3_set_auxdata(context, 0, new std::string(foldedCopy(textOf(argv[0]))),
            [](void *data) { delete static_cast<std::string *>(data); });
        word = static_cast<std::string *>(sqlite3_get_auxdata(context, 0));
    }
    // Without room for the folded word SQLite drops it at once: fold it for this row only.
    const std::string local = word ? std::string() : foldedCopy(textOf(argv[0]));
    const std::string_view folded = word ? std::string_view(*word) : std::string_view(local);
    for (int i = 1; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) != SQLITE_NULL && containsFolded(textOf(argv[i]), folded)) {
            sqlite3_result_int(context, 1);
            return;
        }
    }
    sqlite3_result_int(context, 0);
}

} // namespace

bool containsWord(std::string_view text, std::string_view word)
{
    return containsFolded(text, foldedCopy(word));
}

bool addContainsFunction(sqlite3 *db)
{
    return db
        && sqlite3_create_function_v2(db, "fq_contains", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
               nullptr, &containsFunction, nullptr, nullptr, nullptr)
        == SQLITE_OK;
}

} // namespace fq::searchsql
