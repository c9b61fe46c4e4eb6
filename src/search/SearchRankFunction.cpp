// The ranked search's score; see SearchIndexSql.h.
#include "search/SearchIndexSql.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace fq::searchsql {

namespace {

// What one statement's scores share: the average row length and each phrase's rarity.
struct RankData {
    double averageLength = 0;
    std::vector<double> rarity; // by phrase
    std::vector<double> frequency; // by phrase, the row being scored's
};

int countRow(const Fts5ExtensionApi *, Fts5Context *, void *count)
{
    ++*static_cast<sqlite3_int64 *>(count);
    return SQLITE_OK;
}

RankData *rankData(const Fts5ExtensionApi *api, Fts5Context *fts, int &rc)
{
    if (auto *data = static_cast<RankData *>(api->xGetAuxdata(fts, 0)))
        return data;
    auto *data = new RankData;
    const int phrases = api->xPhraseCount(fts);
    data->rarity.assign(std::size_t(std::max(phrases, 0)), 0.0);
    data->frequency.assign(data->rarity.size(), 0.0);
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK)
        rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc == SQLITE_OK)
        data->averageLength = double(tokens) / double(rows);
    for (int i = 0; rc == SQLITE_OK && i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        rc = api->xQueryPhrase(fts, i, &hits, &countRow);
        if (rc == SQLITE_OK) {
            // Never negative, or more hits in a row would rank it lower.
            const double rarity = std::log((double(rows) - double(hits) + 0.5) / (double(hits) + 0.5));
            data->rarity[std::size_t(i)] = rarity <= 0.0 ? 1e-6 : rarity;
        }
    }
    if (rc == SQLITE_OK)
        rc = api->xSetAuxdata(fts, data, [](void *p) { delete static_cast<RankData *>(p); });
    else
        delete data;
    return rc == SQLITE_OK ? static_cast<RankData *>(api->xGetAuxdata(fts, 0)) : nullptr;
}

// The row's length in tokens from its "sz" record of the docsize table: one SQLite varint per
// column. False when the record is cut short.
bool rowLength(sqlite3_value *sizes, int columns, int &length)
{
    const auto *bytes = static_cast<const unsigned char *>(sqlite3_value_blob(sizes));
    const int size = sqlite3_value_bytes(sizes);
    int at = 0;
    length = 0;
    for (int column = 0; column < columns; ++column) {
        if (at >= size)
            return false;
        unsigned value = 0;
        for (int n = 0;; ++n) {
            if (at >= size)
                return false;
            const unsigned char byte = bytes[at++];
            if (n == 8) { // the ninth byte of a varint gives all eight bits
                value = (value << 8) | byte;
                break;
            }
            value = (value << 7) | (byte & 0x7f);
            if (!(byte & 0x80))
                break;
        }
        length += int(value);
    }
    return true;
}

// fq_rank(fts, sizes, weight...): the same score as FTS5's bm25(fts, weight...), bit for bit, with
// the row's length read from `sizes`, the row's "sz" of the docsize table joined by rowid. bm25
// looks that record up with a statement of its own for every row, which was most of the time of a
// search matching tens of thousands of photos; joined, it is read in the same pass. A NULL `sizes`
// falls back to that lookup.
void rankFunction(const Fts5ExtensionApi *api, Fts5Context *fts, sqlite3_context *context, int count, sqlite3_value **values)
{
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    int rc = SQLITE_OK;
    RankData *data = rankData(api, fts, rc);
    if (!data || count < 1) {
        sqlite3_result_error_code(context, rc == SQLITE_OK ? SQLITE_MISUSE : rc);
        return;
    }
    std::fill(data->frequency.begin(), data->frequency.end(), 0.0);
    const int weights = count - 1;
    int instances = 0;
    rc = api->xInstCount(fts, &instances);
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0;
        int column = 0;
        int offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK)
            data->frequency[std::size_t(phrase)] += weights > column ? sqlite3_value_double(values[column + 1]) : 1.0;
    }
    int tokens = 0;
    if (rc == SQLITE_OK) {
        if (sqlite3_value_type(values[0]) != SQLITE_BLOB || !rowLength(values[0], api->xColumnCount(fts), tokens))
            rc = api->xColumnSize(fts, -1, &tokens);
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    const double length = double(tokens);
    double score = 0.0;
    for (std::size_t i = 0; i < data->rarity.size(); ++i) {
        const double f = data->frequency[i];
        score += data->rarity[i] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * length / data->averageLength)));
    }
    sqlite3_result_double(context, -1.0 * score);
}

fts5_api *ftsApi(sqlite3 *db)
{
    fts5_api *api = nullptr;
    sqlite3_stmt *select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &select, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_bind_pointer(select, 1, static_cast<void *>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(select);
    sqlite3_finalize(select);
    return api && api->iVersion >= 2 ? api : nullptr;
}

} // namespace

bool addRankFunction(sqlite3 *db)
{
    fts5_api *api = db ? ftsApi(db) : nullptr;
    return api && api->xCreateFunction(api, "fq_rank", nullptr, &rankFunction, nullptr) == SQLITE_OK;
}

} // namespace fq::searchsql
