// Writing recognised labels into the chosen photos' sidecars as keywords, on request: the plan
// under a confidence threshold, the write loop and the texts of its alerts. The alerts, the
// progress sheet and the command's entry are the interface's (src/app).
#pragma once

#include "search/SearchIndex.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

namespace fq::SearchKeywordExport {

// 0.1 (the single-precision value widened), 0.3, 0.5, 0.8.
const QList<double> &thresholds();
// The stored "com.fenquill.search.keywordExportThreshold" when it is one of the thresholds, else
// the first.
double currentThreshold();
void storeThreshold(double threshold);
// The index of the threshold's item, the first when it is none of them.
int thresholdIndex(double threshold);

struct Plan {
    QList<std::pair<QString, QStringList>> candidates; // image path, labels by confidence
    int newKeywords = 0;
    int notAnalyzed = 0;
    int readOnly = 0;
};
// Tags by standardized path, of source "vision", by confidence descending.
Plan plan(const QStringList &imagePaths, const QHash<QString, QList<SearchIndex::VisionTag>> &tags, double threshold);

QString thresholdTitle(double threshold);
QString summaryLine(const Plan &plan);

struct Result {
    int written = 0; // keywords added
    int files = 0; // sidecars that gained one or more
    QStringList failures; // file names left as they were
};
// Writes the candidates one file at a time, marks what is now in the sidecars as exported and has
// the changed photos' metadata read again; progress(done, total) every 5 photos and at the end.
Result writeKeywords(const Plan &plan, SearchIndex &index, const std::function<void(int, int)> &progress);

// The report: its message and its informative text.
std::pair<QString, QString> summary(const Result &result, int readOnly, int notAnalyzed);

} // namespace fq::SearchKeywordExport
