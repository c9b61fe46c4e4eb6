// Text regions of a thumbnail; see TextRegions.h.
#include "search/TextRegions.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace fq::textregions {

namespace {

// Edges weaker than this never count, however flat the picture.
constexpr double kMinimumEdge = 25;
// The longest side of a line against its height, and how much of its box its pieces fill.
constexpr double kMinimumElongation = 1.5;
constexpr double kMinimumFill = 0.3;
// The share of edge pixels in a piece's or a line's box: letters are neither sparse (a frame, a
// window, a ring) nor solid.
constexpr double kMinimumEdgeDensity = 0.12;
constexpr double kMaximumEdgeDensity = 0.85;
// A line taller than this share of the picture's long side is a shape, not a sign's text.
constexpr double kMaximumHeightShare = 0.35;
// Pieces of one line: heights within this ratio, overlapping across the line by this share of the
// lower one, apart along it by at most this share of the taller (an H's strokes, a short word).
constexpr double kPieceHeightRatio = 2.0;
constexpr double kPieceOverlap = 0.6;
constexpr double kPieceGap = 0.6;
// Pieces considered in a picture, the largest first: a cluttered scene has thousands.
constexpr size_t kMostPieces = 400;
// The line height the reader is given, and the limits of scaling to it.
constexpr double kReadHeight = 64;
constexpr double kSmallestScale = 0.5;
constexpr double kLargestScale = 4;

double shortSide(const cv::RotatedRect &box)
{
    return std::min(box.size.width, box.size.height);
}

double longSide(const cv::RotatedRect &box)
{
    return std::max(box.size.width, box.size.height);
}

// A blob of closed edges.
struct Piece {
    std::vector<cv::Point> contour;
    double area = 0;
    cv::RotatedRect box;
    cv::Point2f corners[4];
};

// The extent of a piece along a direction.
std::pair<double, double> extent(const Piece &piece, const cv::Point2d &direction)
{
    double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
    for (const cv::Point2f &corner : piece.corners) {
        const double at = corner.x * direction.x + corner.y * direction.y;
        low = std::min(low, at);
        high = std::max(high, at);
    }
    return { low, high };
}

// The direction a line of the two pieces would run: along the longer of them when it is itself
// a line (a tilted word), else the closing's.
cv::Point2d lineDirection(const Piece &a, const Piece &b, bool across)
{
    const Piece &longer = longSide(a.box) >= longSide(b.box) ? a : b;
    if (longSide(longer.box) < 2 * shortSide(longer.box))
        return across ? cv::Point2d(1, 0) : cv::Point2d(0, 1);
    const double radians = (longer.box.angle + (longer.box.size.width < longer.box.size.height ? 90 : 0)) * CV_PI / 180;
    return { std::cos(radians), std::sin(radians) };
}

// Two pieces of one line: alike in height across it, side by side, close along it.
bool sameLine(const Piece &a, const Piece &b, bool across)
{
    const cv::Point2d along = lineDirection(a, b, across);
    const cv::Point2d normal(-along.y, along.x);
    const auto [aLow, aHigh] = extent(a, normal);
    const auto [bLow, bHigh] = extent(b, normal);
    const double lower = std::min(aHigh - aLow, bHigh - bLow), taller = std::max(aHigh - aLow, bHigh - bLow);
    if (taller > kPieceHeightRatio * lower)
        return false;
    if (std::min(aHigh, bHigh) - std::max(aLow, bLow) < kPieceOverlap * lower)
        return false;
    const auto [aFrom, aTo] = extent(a, along);
    const auto [bFrom, bTo] = extent(b, along);
    return std::max(aFrom, bFrom) - std::min(aTo, bTo) <= kPieceGap * taller;
}

// The share of edge pixels inside the box as it lies (a tilted line's upright bounds hold much
// that is not the line).
double densityInside(const cv::Mat &edges, const cv::RotatedRect &box)
{
    const cv::Rect bounds = box.boundingRect() & cv::Rect(0, 0, edges.cols, edges.rows);
    if (bounds.area() == 0)
        return 0;
    cv::Mat inside = cv::Mat::zeros(bounds.size(), CV_8U);
    cv::Point2f corners[4];
    box.points(corners);
    cv::Point shifted[4];
    for (int i = 0; i < 4; ++i)
        shifted[i] = cv::Point(cvRound(corners[i].x) - bounds.x, cvRound(corners[i].y) - bounds.y);
    cv::fillConvexPoly(inside, shifted, 4, 255);
    const int area = cv::countNonZero(inside);
    if (area == 0)
        return 0;
    cv::Mat edgesInside;
    cv::bitwise_and(edges(bounds), inside, edgesInside);
    return cv::countNonZero(edgesInside) / double(area);
}

int root(std::vector<int> &parent, int i)
{
    while (parent[size_t(i)] != i)
        i = parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
    return i;
}

// The lines of the edges closed along one direction: the closing welds the letters of a word,
// the joining welds what it left apart (wide letters, the gaps between words), and a line must
// then look like one.
std::vector<Region> linesClosed(const cv::Mat &edges, bool across)
{
    const int length = std::max(5, std::max(edges.cols, edges.rows) / 90);
    cv::Mat closed;
    cv::morphologyEx(edges, closed, cv::MORPH_CLOSE,
        cv::getStructuringElement(cv::MORPH_RECT, across ? cv::Size(length, 1) : cv::Size(1, length)));
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    // Outer boundaries only: a sign's frame and the letters inside it are pieces of their own.
    cv::findContours(closed, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    const cv::Rect picture(0, 0, edges.cols, edges.rows);
    const double tallest = std::max(edges.rows, edges.cols) * kMaximumHeightShare;
    std::vector<Piece> pieces;
    for (size_t i = 0; i < contours.size(); ++i) {
        if (hierarchy[i][3] >= 0)
            continue;
        const cv::Rect bounds = cv::boundingRect(contours[i]) & picture;
        if (std::max(bounds.width, bounds.height) < kMinimumLineHeight / 2 || bounds.area() == 0)
            continue;
        const double density = cv::countNonZero(edges(bounds)) / double(bounds.area());
        if (density < kMinimumEdgeDensity || density > kMaximumEdgeDensity)
            continue; // a frame, a ring, a solid block
        if ((across ? bounds.height : bounds.width) > tallest)
            continue;
        Piece piece;
        piece.area = cv::contourArea(contours[i]);
        piece.box = cv::minAreaRect(contours[i]);
        piece.box.points(piece.corners);
        piece.contour = std::move(contours[i]);
        pieces.push_back(std::move(piece));
    }
    if (pieces.size() > kMostPieces) {
        std::nth_element(pieces.begin(), pieces.begin() + long(kMostPieces), pieces.end(),
            [](const Piece &a, const Piece &b) { return a.area > b.area; });
        pieces.resize(kMostPieces);
    }
    std::vector<int> parent(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i)
        parent[i] = int(i);
    for (size_t i = 0; i < pieces.size(); ++i) {
        for (size_t j = i + 1; j < pieces.size(); ++j) {
            if (sameLine(pieces[i], pieces[j], across))
                parent[size_t(root(parent, int(i)))] = root(parent, int(j));
        }
    }
    std::vector<std::vector<size_t>> groups(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i)
        groups[size_t(root(parent, int(i)))].push_back(i);
    std::vector<Region> lines;
    for (const std::vector<size_t> &group : groups) {
        if (group.empty())
            continue;
        std::vector<cv::Point> points;
        double area = 0;
        for (const size_t i : group) {
            points.insert(points.end(), pieces[i].contour.begin(), pieces[i].contour.end());
            area += pieces[i].area;
        }
        const cv::RotatedRect box = cv::minAreaRect(points);
        const double height = shortSide(box), length = longSide(box);
        if (height < kMinimumLineHeight || height > tallest || length < kMinimumElongation * height)
            continue;
        if (area < kMinimumFill * length * height)
            continue;
        const double density = densityInside(edges, box);
        if (density < kMinimumEdgeDensity || density > kMaximumEdgeDensity)
            continue;
        lines.push_back({ box, length * height * density });
    }
    return lines;
}

bool moreLineLike(const Region &a, const Region &b)
{
    return a.score > b.score;
}

double overlap(const cv::Rect &a, const cv::Rect &b)
{
    const double shared = (a & b).area();
    return shared / double(a.area() + b.area() - shared);
}

} // namespace

std::vector<Region> findTextRegions(const cv::Mat &grey)
{
    std::vector<Region> found;
    if (grey.empty())
        return found;
    cv::Mat gradient;
    cv::morphologyEx(grey, gradient, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_ELLIPSE, { 3, 3 }));
    cv::Mat edges;
    if (cv::threshold(gradient, edges, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU) < kMinimumEdge)
        cv::threshold(gradient, edges, kMinimumEdge, 255, cv::THRESH_BINARY);
    std::vector<Region> all = linesClosed(edges, /*across=*/true);
    for (const Region &sideways : linesClosed(edges, /*across=*/false))
        all.push_back(sideways);
    std::stable_sort(all.begin(), all.end(), moreLineLike);
    // A line found both ways (a short word's box) is read once.
    for (const Region &region : all) {
        const cv::Rect bounds = region.box.boundingRect();
        const bool seen = std::any_of(found.cbegin(), found.cend(),
            [&](const Region &kept) { return overlap(bounds, kept.box.boundingRect()) > 0.6; });
        if (!seen)
            found.push_back(region);
        if (found.size() == size_t(kMaximumRegions))
            break;
    }
    return found;
}

cv::Mat lineImage(const cv::Mat &grey, const cv::RotatedRect &box)
{
    float angle = box.angle;
    cv::Size2f size = box.size;
    if (size.width < size.height) {
        angle += 90;
        std::swap(size.width, size.height);
    }
    while (angle > 90)
        angle -= 180;
    while (angle <= -90)
        angle += 180;
    const float margin = size.height * 0.25f + 4;
    size.width += 2 * margin;
    size.height += 2 * margin;
    cv::Mat turn = cv::getRotationMatrix2D(box.center, angle, 1.0);
    turn.at<double>(0, 2) += size.width / 2 - box.center.x;
    turn.at<double>(1, 2) += size.height / 2 - box.center.y;
    cv::Mat line;
    cv::warpAffine(grey, line, turn, cv::Size(std::max(1, int(size.width)), std::max(1, int(size.height))), cv::INTER_CUBIC,
        cv::BORDER_REPLICATE);
    const double scale = std::clamp(kReadHeight / line.rows, kSmallestScale, kLargestScale);
    if (std::abs(scale - 1) > 0.05)
        cv::resize(line, line, cv::Size(), scale, scale, scale > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
    cv::Mat ink;
    cv::threshold(line, ink, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    // In the line's middle the letters are the smaller part, whatever surrounds the sign.
    const cv::Mat middle = ink(cv::Rect(ink.cols / 10, ink.rows / 4, std::max(1, ink.cols * 8 / 10), std::max(1, ink.rows / 2)));
    const int light = cv::countNonZero(middle);
    if (int(middle.total()) - light > light)
        cv::bitwise_not(ink, ink);
    // What touches the cut's edge is a frame or the scene, never a letter inside the margin.
    for (int x = 0; x < ink.cols; ++x) {
        for (const int y : { 0, ink.rows - 1 }) {
            if (ink.at<uchar>(y, x) == 0)
                cv::floodFill(ink, cv::Point(x, y), 255);
        }
    }
    for (int y = 0; y < ink.rows; ++y) {
        for (const int x : { 0, ink.cols - 1 }) {
            if (ink.at<uchar>(y, x) == 0)
                cv::floodFill(ink, cv::Point(x, y), 255);
        }
    }
    cv::copyMakeBorder(ink, ink, 10, 10, 10, 10, cv::BORDER_CONSTANT, 255);
    return ink;
}

} // namespace fq::textregions
