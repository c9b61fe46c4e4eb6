// The images a search found, as the browsing model shows them in the grid.
#pragma once

#include "browser/ImageFile.h"
#include "browser/SearchQuery.h"

#include <QtCore/QList>
#include <QtCore/QString>

namespace fq {

struct SearchResultSet {
    SearchQuery query;
    QList<ImageFile> images; // in the search's order
    int total = 0;
    bool preservesOrder = false; // shown in the given order, not sorted (find-similar)
};

} // namespace fq
