// Where a photo may hold a line of text, found before anything is read: signs, labels and
// painted words are short lines of close strokes, so the thumbnail's edges (as strong as its
// contrast and grain allow) are closed along a line (across and along the picture, for signs
// photographed sideways; and again with a surface's thin lines, its mortar and grain, taken out),
// and the blobs that look like lines of letters, not rows of alike windows or joints, are kept,
// tilted and slanted as they lie. Each is then cut out level, as if seen head on, and made black
// ink on white, the form a line reader reads best. OpenCV only; no state.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <vector>

namespace fq::textregions {

// At most this many regions are kept, the most line-like first.
inline constexpr int kMaximumRegions = 12;
// Lines thinner than this (pixels of the thumbnail) are too small to read.
inline constexpr int kMinimumLineHeight = 12;

struct Region {
    cv::RotatedRect box;
    double score = 0; // larger for larger, denser lines of more letter-like strokes
    // The line's top and bottom edges as they run, corners top-left, top-right, bottom-right,
    // bottom-left as lineImage lays the line flat: a trapezoid for a sign seen from the side.
    std::array<cv::Point2f, 4> outline;
    // As long as the picture: a surface's lines (planks, courses) more likely than a sign's.
    bool texture = false;
    // Found only once the surface's thin lines (mortar, grain) were taken out, and read so.
    bool broadStrokes = false;
};

// The line-like regions of an 8-bit grey image, the most line-like first, at most
// kMaximumRegions.
std::vector<Region> findTextRegions(const cv::Mat &grey);

// The region's outline cut out with a margin and made a rectangle, turned the least way that lays
// its long side flat, scaled to a line height a reader likes, thresholded, the ink made black and
// what touches the cut's edge (a sign's frame, the scene around it) cleared. 8-bit, one channel.
cv::Mat lineImage(const cv::Mat &grey, const Region &region);

} // namespace fq::textregions
