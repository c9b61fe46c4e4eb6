// Text regions of a thumbnail; see TextRegions.h.
#include "search/TextRegions.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace fq::textregions {

namespace {

// The weakest edge that counts is a multiple of the picture's own grain (the edge strength half
// its pixels reach: JPEG blocks, plaster, sensor noise), never below the least a letter shows.
constexpr double kLeastEdge = 10;
constexpr double kGrainShare = 0.5;
constexpr double kEdgesOverGrain = 3;
// Faint lettering next to strong edges elsewhere: the picture's edges are also taken at this
// share of the threshold that splits strong from weak.
constexpr double kFaintShare = 0.45;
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
// Letters cross a line drawn through their middle often: strokes every fraction of the line's
// height. Mortar, planks and the edges of a course of bricks cross it seldom.
constexpr double kLeastStrokesPerHeight = 0.5;
constexpr double kTextLikeStrokesPerHeight = 2.0;
// The fewest edges a line through a word's middle crosses: a word of the shortest kept (three
// letters) has more than two strokes; a window, or two side by side, fewer.
constexpr double kLeastCrossings = 5;
// Straight edges longer than this share of the picture's long side are mortar, planks, frames and
// kerbs, never part of a letter: left in, they weld the letters on a wall into its courses.
constexpr double kLongEdgeShare = 0.125;
// Looked at again without its long edges when they are this share of a picture's edges and more.
constexpr double kLongEdgesShare = 0.9;
// A line as long as the picture is a texture's, read only when no other line, of any pass, is left.
constexpr double kTextureShare = 0.9;
constexpr double kTexturePenalty = 0.01;
// A row of three and more pieces all of one size within this ratio, each filling its box like a
// rectangle, is a pattern (a building's windows, a wall's joints, tiles), not a line of letters.
constexpr size_t kLeastRepeats = 3;
constexpr double kRepeatSizeRatio = 1.15;
constexpr double kRectangularFill = 0.85;
// Lines thinner than the picture's long side over this are thin: a brick wall's mortar, grain.
constexpr int kThinLineShare = 200;
// A line's far end shorter than its near one by this share and more is seen from the side.
constexpr double kLeastForeshortening = 0.15;
// The fitted edges of a line may stray from its points by this share of its height on average.
constexpr double kMostOutlineStraying = 0.08;
// The share of the outline's height on each side left out where ink and ground are told apart
// again, when the first split left less than this share of ink or of ground inside it.
constexpr double kOutlineInset = 0.1;
constexpr double kLeastInkShare = 0.03;
// The line height the reader is given, and the limits of scaling to it.
constexpr double kReadHeight = 64;
constexpr double kSmallestScale = 0.5;
constexpr double kLargestScale = 4;
// A band of light letters is a block of ink filling this share of its box, whose letter holes
// are this share of its height and more; a hole larger than this share of the box is a plate.
constexpr double kBandFill = 0.8;
constexpr double kLetterHoleHeight = 0.4;
constexpr double kLargestLetterShare = 0.35;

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

// The turn that lays the box's long side flat, the least way, and its size laid flat.
std::pair<float, cv::Size2f> flatTurn(const cv::RotatedRect &box)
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
    return { angle, size };
}

// How often a line through the middle of the box, along it, crosses into an edge (the mean of three
// such lines a little apart).
double crossingsAlong(const cv::Mat &edges, const cv::RotatedRect &box)
{
    const auto [angle, size] = flatTurn(box);
    const double radians = angle * CV_PI / 180;
    const cv::Point2d along(std::cos(radians), std::sin(radians)), across(-along.y, along.x);
    const int length = int(size.width);
    if (length < 2 || size.height < 1)
        return 0;
    int crossings = 0;
    for (const double at : { -0.15, 0.0, 0.15 }) {
        bool inside = false;
        for (int step = 0; step < length; ++step) {
            const double t = step - length / 2.0;
            const cv::Point2d point = cv::Point2d(box.center) + along * t + across * (at * size.height);
            const int x = cvRound(point.x), y = cvRound(point.y);
            const bool edge = x >= 0 && y >= 0 && x < edges.cols && y < edges.rows && edges.at<uchar>(y, x) != 0;
            crossings += edge && !inside;
            inside = edge;
        }
    }
    return crossings / 3.0;
}

// The line's outline as its top and bottom edges run, fitted to the points of its pieces: a sign
// seen from the side is a trapezoid, not a rectangle. The box's corners when the fit fails.
std::array<cv::Point2f, 4> outlineOf(const std::vector<cv::Point> &points, const cv::RotatedRect &box)
{
    const auto [angle, size] = flatTurn(box);
    const cv::Mat turn = cv::getRotationMatrix2D(box.center, angle, 1.0);
    cv::Mat back;
    cv::invertAffineTransform(turn, back);
    const auto apply = [](const cv::Mat &m, cv::Point2f p) {
        return cv::Point2f(float(m.at<double>(0, 0) * p.x + m.at<double>(0, 1) * p.y + m.at<double>(0, 2)),
            float(m.at<double>(1, 0) * p.x + m.at<double>(1, 1) * p.y + m.at<double>(1, 2)));
    };
    const float left = box.center.x - size.width / 2, right = box.center.x + size.width / 2;
    const float top = box.center.y - size.height / 2, bottom = box.center.y + size.height / 2;
    std::array<cv::Point2f, 4> outline { cv::Point2f(left, top), cv::Point2f(right, top), cv::Point2f(right, bottom),
        cv::Point2f(left, bottom) };
    const auto unturned = [&] {
        for (cv::Point2f &corner : outline)
            corner = apply(back, corner);
        return outline;
    };
    // Each stretch of a third of the height along the line gives its highest and lowest point.
    const double bin = std::max(2.0, size.height / 3.0);
    std::map<int, std::pair<cv::Point2f, cv::Point2f>> extremes;
    for (const cv::Point &point : points) {
        const cv::Point2f flat = apply(turn, cv::Point2f(point));
        const int at = int(std::floor((flat.x - left) / bin));
        auto [it, made] = extremes.try_emplace(at, flat, flat);
        if (!made) {
            if (flat.y < it->second.first.y)
                it->second.first = flat;
            if (flat.y > it->second.second.y)
                it->second.second = flat;
        }
    }
    if (extremes.size() < 4)
        return unturned();
    std::vector<cv::Point2f> tops, bottoms;
    for (const auto &[at, highLow] : extremes) {
        tops.push_back(highLow.first);
        bottoms.push_back(highLow.second);
    }
    cv::Vec4f topLine, bottomLine;
    cv::fitLine(tops, topLine, cv::DIST_HUBER, 0, 0.01, 0.01);
    cv::fitLine(bottoms, bottomLine, cv::DIST_HUBER, 0, 0.01, 0.01);
    const auto yAt = [](const cv::Vec4f &line, float x) {
        return line[3] + (x - line[2]) * line[1] / line[0];
    };
    if (std::abs(topLine[0]) < 0.9f || std::abs(bottomLine[0]) < 0.9f)
        return unturned(); // steeper than some 25°: not the edges of one line
    // The edges keep their slant but hold every point: capitals and ascenders stand above the
    // line the small letters make, and a cut through them loses them.
    float above = 0, below = 0;
    for (size_t i = 0; i < tops.size(); ++i) {
        above = std::max(above, yAt(topLine, tops[i].x) - tops[i].y);
        below = std::max(below, bottoms[i].y - yAt(bottomLine, bottoms[i].x));
    }
    const float topLeft = yAt(topLine, left) - above, topRight = yAt(topLine, right) - above;
    const float bottomLeft = yAt(bottomLine, left) + below, bottomRight = yAt(bottomLine, right) + below;
    const float leftHeight = bottomLeft - topLeft, rightHeight = bottomRight - topRight;
    if (std::min(leftHeight, rightHeight) < 0.4f * size.height || std::max(leftHeight, rightHeight) > 1.3f * size.height)
        return unturned();
    // Ends of much the same height: a line seen head on, whose box is its outline.
    if (std::abs(leftHeight - rightHeight) < kLeastForeshortening * std::max(leftHeight, rightHeight))
        return unturned();
    // Edges that are not straight (a line bent round a curve, letters of many heights) are no
    // trapezoid: the box reads them better.
    double off = 0;
    for (size_t i = 0; i < tops.size(); ++i)
        off += std::abs(tops[i].y - yAt(topLine, tops[i].x)) + std::abs(bottoms[i].y - yAt(bottomLine, bottoms[i].x));
    if (off / double(2 * tops.size()) > kMostOutlineStraying * size.height)
        return unturned();
    outline = { cv::Point2f(left, topLeft), cv::Point2f(right, topRight), cv::Point2f(right, bottomRight),
        cv::Point2f(left, bottomLeft) };
    return unturned();
}

// Pieces repeated alike along the line: letters differ in width, windows and joints do not.
bool repeatedPattern(const std::vector<Piece> &pieces, const std::vector<size_t> &group)
{
    if (group.size() < kLeastRepeats)
        return false;
    double shortest = std::numeric_limits<double>::max(), longest = 0;
    double thinnest = std::numeric_limits<double>::max(), thickest = 0;
    for (const size_t i : group) {
        const Piece &piece = pieces[i];
        const double boxArea = double(piece.box.size.area());
        if (boxArea <= 0 || piece.area < kRectangularFill * boxArea)
            return false;
        shortest = std::min(shortest, longSide(piece.box));
        longest = std::max(longest, longSide(piece.box));
        thinnest = std::min(thinnest, shortSide(piece.box));
        thickest = std::max(thickest, shortSide(piece.box));
    }
    return longest <= kRepeatSizeRatio * shortest && thickest <= kRepeatSizeRatio * thinnest;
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
        if (group.empty() || repeatedPattern(pieces, group))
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
        const double crossings = crossingsAlong(edges, box);
        if (crossings < kLeastCrossings)
            continue; // a window, a pair of them: too few strokes for a word
        const double strokes = crossings / (length / height);
        if (strokes < kLeastStrokesPerHeight)
            continue; // mortar, planks, a course of bricks
        // The most text-like first, then the larger: a long plain band never outranks a word.
        const double textLike = std::clamp(strokes / kTextLikeStrokesPerHeight, 0.3, 1.0);
        const double span = across ? edges.cols : edges.rows;
        Region region;
        region.box = box;
        region.texture = length >= kTextureShare * span;
        region.score = length * height * density * textLike * (region.texture ? kTexturePenalty : 1);
        region.outline = outlineOf(points, box);
        lines.push_back(region);
    }
    return lines;
}

bool moreLineLike(const Region &a, const Region &b)
{
    return a.score > b.score;
}

// The same line twice: much the same box, or a piece of a line of its height (a line found at two
// thresholds, or both ways, whole and in pieces).
bool sameRegion(const Region &a, const Region &b)
{
    const cv::Rect aBounds = a.box.boundingRect(), bBounds = b.box.boundingRect();
    const double shared = (aBounds & bBounds).area();
    if (shared > 0.6 * double(aBounds.area() + bBounds.area() - shared))
        return true;
    const double lower = std::min(shortSide(a.box), shortSide(b.box)), taller = std::max(shortSide(a.box), shortSide(b.box));
    return taller < 1.5 * lower && shared > 0.8 * double(std::min(aBounds.area(), bBounds.area()));
}

// The edges without their long straight runs, across and along.
cv::Mat withoutLongEdges(const cv::Mat &edges)
{
    const int length = std::max(kMinimumLineHeight * 4, int(std::max(edges.cols, edges.rows) * kLongEdgeShare));
    cv::Mat kept = edges.clone();
    for (const cv::Size run : { cv::Size(length, 1), cv::Size(1, length) }) {
        cv::Mat straight;
        cv::morphologyEx(edges, straight, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, run));
        kept.setTo(0, straight);
    }
    return kept;
}

// The grey picture (or a cut of it) without its lines thinner than a broad letter's stroke, light or
// dark, for a picture of that long side: mortar, wood grain, wires.
cv::Mat withoutThinLines(const cv::Mat &grey, int pictureSide)
{
    const int size = std::max(3, pictureSide / kThinLineShare) | 1;
    const cv::Mat disc = cv::getStructuringElement(cv::MORPH_ELLIPSE, { size, size });
    cv::Mat broad;
    cv::morphologyEx(grey, broad, cv::MORPH_OPEN, disc);
    cv::morphologyEx(broad, broad, cv::MORPH_CLOSE, disc);
    return broad;
}

// The edge strength most pixels of the picture reach.
double grainOf(const cv::Mat &gradient)
{
    int histogram[256] = {};
    for (int y = 0; y < gradient.rows; ++y) {
        const uchar *row = gradient.ptr<uchar>(y);
        for (int x = 0; x < gradient.cols; ++x)
            ++histogram[row[x]];
    }
    const double wanted = kGrainShare * double(gradient.total());
    double seen = 0;
    for (int level = 0; level < 256; ++level) {
        seen += histogram[level];
        if (seen >= wanted)
            return level;
    }
    return 255;
}

} // namespace

std::vector<Region> findTextRegions(const cv::Mat &grey)
{
    std::vector<Region> found;
    if (grey.empty())
        return found;
    cv::Mat gradient;
    cv::morphologyEx(grey, gradient, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_ELLIPSE, { 3, 3 }));
    // The threshold adapts to the picture: Otsu's split of its edges, but never into its grain;
    // and where that split leaves faint edges out, they are looked at again on their own.
    const double floor = std::max(kLeastEdge, kEdgesOverGrain * grainOf(gradient));
    cv::Mat edges;
    const double otsu = cv::threshold(gradient, edges, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    const double strong = std::max(otsu, floor);
    std::vector<double> thresholds { strong };
    if (const double faint = std::max(floor, kFaintShare * strong); faint < 0.8 * strong)
        thresholds.push_back(faint);
    // The lines of strong edges come first, the faint ones fill what budget they leave: a busy
    // scene has many more faint lines than signs.
    std::vector<Region> all, textures;
    bool broad = false;
    const auto addLines = [&](const cv::Mat &closing) {
        std::vector<Region> lines = linesClosed(closing, /*across=*/true);
        for (const Region &sideways : linesClosed(closing, /*across=*/false))
            lines.push_back(sideways);
        std::stable_sort(lines.begin(), lines.end(), moreLineLike);
        for (Region &line : lines) {
            line.broadStrokes = broad;
            (line.texture ? textures : all).push_back(line);
        }
    };
    const auto addEdges = [&](const cv::Mat &strengths, double threshold) {
        cv::threshold(strengths, edges, threshold, 255, cv::THRESH_BINARY);
        addLines(edges);
        // Letters on a wall are welded into its courses by the mortar's long edges: looked at
        // again without them (not instead: a sign's own frame and lines help find its words).
        if (const cv::Mat plain = withoutLongEdges(edges); cv::countNonZero(plain) < cv::countNonZero(edges) * kLongEdgesShare)
            addLines(plain);
    };
    addEdges(gradient, strong);
    // Painted and carved letters on brick and wood touch its mortar and grain, which weld them
    // into the surface: the picture without its thin lines, light and dark, keeps the letters'
    // broader strokes apart from it.
    cv::Mat broadGradient;
    cv::morphologyEx(withoutThinLines(grey, std::max(grey.cols, grey.rows)), broadGradient, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_ELLIPSE, { 3, 3 }));
    const double broadFloor = std::max(kLeastEdge, kEdgesOverGrain * grainOf(broadGradient));
    cv::Mat unused;
    broad = true;
    addEdges(broadGradient, std::max(broadFloor, cv::threshold(broadGradient, unused, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU)));
    broad = false;
    for (size_t i = 1; i < thresholds.size(); ++i)
        addEdges(gradient, thresholds[i]);
    all.insert(all.end(), textures.begin(), textures.end());
    // A line found both ways (a short word's box), or at both thresholds, is read once.
    for (const Region &region : all) {
        const bool seen = std::any_of(found.cbegin(), found.cend(), [&](const Region &kept) { return sameRegion(region, kept); });
        if (!seen)
            found.push_back(region);
        if (found.size() == size_t(kMaximumRegions))
            break;
    }
    return found;
}

namespace {

// What touches the cut's edge is a frame or the scene, never a letter inside the margin.
void clearWhatTouchesTheEdge(cv::Mat &ink)
{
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
}

// A block of ink holding three or more letter-high holes, none of them a plate: light letters on
// a dark band, turned dark on light inside the block's outline (their counters turned light).
void invertReversedBands(cv::Mat &ink)
{
    cv::Mat dark;
    cv::bitwise_not(ink, dark);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(dark, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    for (int outer = 0; outer >= 0 && outer < int(contours.size()); outer = hierarchy[outer][0]) {
        const cv::Rect box = cv::boundingRect(contours[outer]);
        const double boxArea = double(box.area());
        if (box.height < kMinimumLineHeight || cv::contourArea(contours[outer]) < kBandFill * boxArea)
            continue;
        int letters = 0;
        bool plate = false;
        for (int hole = hierarchy[outer][2]; hole >= 0; hole = hierarchy[hole][0]) {
            const cv::Rect holeBox = cv::boundingRect(contours[hole]);
            plate = plate || cv::contourArea(contours[hole]) > kLargestLetterShare * boxArea;
            letters += holeBox.height >= kLetterHoleHeight * box.height;
        }
        if (plate || letters < 3)
            continue;
        cv::Mat inside = cv::Mat::zeros(ink.size(), CV_8U);
        cv::drawContours(inside, contours, outer, 255, cv::FILLED);
        cv::Mat turned;
        cv::bitwise_not(ink, turned);
        turned.copyTo(ink, inside);
    }
}

} // namespace

cv::Mat lineImage(const cv::Mat &grey, const Region &region)
{
    const std::array<cv::Point2f, 4> &outline = region.outline;
    const double width = std::max(cv::norm(outline[1] - outline[0]), cv::norm(outline[2] - outline[3]));
    const double height = std::max(cv::norm(outline[3] - outline[0]), cv::norm(outline[2] - outline[1]));
    const float margin = float(height * 0.25 + 4);
    // The outline made a rectangle: a slanted or tilted line is read as if seen head on.
    const cv::Point2f level[4] { { margin, margin }, { float(margin + width), margin },
        { float(margin + width), float(margin + height) }, { margin, float(margin + height) } };
    const cv::Mat warp = cv::getPerspectiveTransform(outline.data(), level);
    cv::Mat line;
    cv::warpPerspective(grey, line, warp, cv::Size(std::max(1, int(width + 2 * margin)), std::max(1, int(height + 2 * margin))),
        cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    if (region.broadStrokes)
        line = withoutThinLines(line, std::max(grey.cols, grey.rows));
    const double scale = std::clamp(kReadHeight / line.rows, kSmallestScale, kLargestScale);
    if (std::abs(scale - 1) > 0.05)
        cv::resize(line, line, cv::Size(), scale, scale, scale > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
    cv::Mat ink;
    cv::threshold(line, ink, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    // A faded sign's plate against a bright wall: the split falls between the wall and the plate,
    // and the plate is one even patch. Its letters are then split from it inside the outline.
    const double scaled = line.rows / (height + 2 * margin);
    const cv::Rect inside = cv::Rect(int(margin * scaled), int((margin + height * kOutlineInset) * scaled),
                                int(width * scaled), int(height * (1 - 2 * kOutlineInset) * scaled))
        & cv::Rect(0, 0, line.cols, line.rows);
    if (inside.area() > 16) {
        const int light = cv::countNonZero(ink(inside));
        if (std::min(light, inside.area() - light) < kLeastInkShare * inside.area()) {
            cv::Mat unused;
            cv::threshold(line, ink, cv::threshold(line(inside), unused, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU), 255, cv::THRESH_BINARY);
        }
    }
    // In the line's middle the letters are the smaller part, whatever surrounds the sign.
    const cv::Mat middle = ink(cv::Rect(ink.cols / 10, ink.rows / 4, std::max(1, ink.cols * 8 / 10), std::max(1, ink.rows / 2)));
    const int light = cv::countNonZero(middle);
    if (int(middle.total()) - light > light)
        cv::bitwise_not(ink, ink);
    // Light letters on a dark band beside dark letters on a light plate, or a bold word that fills
    // more of the middle than its band: the band is then ink holding the letters as holes, and
    // would go with what touches the edge. Made ink on white first.
    invertReversedBands(ink);
    clearWhatTouchesTheEdge(ink);
    cv::copyMakeBorder(ink, ink, 10, 10, 10, 10, cv::BORDER_CONSTANT, 255);
    return ink;
}

} // namespace fq::textregions
