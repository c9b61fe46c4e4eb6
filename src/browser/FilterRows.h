// The rows of the facet filter's eleven lists: one value that occurs among the listed items, how
// many have it, and whether the user selected it.
#pragma once

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <optional>

namespace fq {

struct FileTypeFilter {
    QString name; // "JPEG image", "Folder" …; identifies the row
    int count = 0;
    bool isSelected = false;
    std::optional<QString> icon; // "folder", "doc" or none
    friend bool operator==(const FileTypeFilter &, const FileTypeFilter &) = default;
};

// The row of the date, orientation, aspect-ratio, colour-mode, colour-profile, file-size and
// resolution facets.
struct NamedFilter {
    QUuid id; // new for every rebuilt list
    QString name;
    int count = 0;
    bool isSelected = false;
    friend bool operator==(const NamedFilter &, const NamedFilter &) = default;
};
using DateFilter = NamedFilter;
using AspectRatioFilter = NamedFilter;
using ColorModeFilter = NamedFilter;
using ColorProfileFilter = NamedFilter;
using FileSizeFilter = NamedFilter;
using ResolutionFilter = NamedFilter;

struct RatingFilter {
    QUuid id;
    int rating = 0;
    int count = 0;
    bool isSelected = false;
    friend bool operator==(const RatingFilter &, const RatingFilter &) = default;
};

// The display colour of a label row, by name.
enum class LabelColor { None, Red, Yellow, Green, Blue, Purple };

struct ColorLabelFilter {
    QUuid id;
    QString name;
    int count = 0;
    bool isSelected = false;
    LabelColor color = LabelColor::None;
    friend bool operator==(const ColorLabelFilter &, const ColorLabelFilter &) = default;
};

} // namespace fq
