// Images and develop settings the develop program's tests share, generated in the test.
#pragma once

#include "develop/core/DevelopInputs.h"
#include "develop/core/DevelopTables.h"
#include "develop/core/HalfFloat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace fq {

inline FQImage solidImage(int w, int h, float r, float g, float b)
{
    auto image = HalfImage::create(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint16_t *p = image->mutableRow(y) + std::size_t(x) * 4;
            p[0] = FQFloatToHalf(r);
            p[1] = FQFloatToHalf(g);
            p[2] = FQFloatToHalf(b);
            p[3] = kHalfOne;
        }
    }
    return image;
}

// A smooth colourful test image with values up to about 3 (highlight detail above white).
inline FQImage gradientImage(int w, int h)
{
    auto image = HalfImage::create(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float u = float(x) / float(w - 1), v = float(y) / float(h - 1);
            uint16_t *p = image->mutableRow(y) + std::size_t(x) * 4;
            p[0] = FQFloatToHalf(3.0f * u * u);
            p[1] = FQFloatToHalf(0.02f + 1.2f * v * (1 - 0.5f * u));
            p[2] = FQFloatToHalf(0.01f + 0.8f * (1 - u) * v + 0.1f * u);
            p[3] = kHalfOne;
        }
    }
    return image;
}

// An identity lattice times scale: node (r, g, b) holds (r, g, b)/(n − 1) · scale.
inline FQImage latticeAtlas(int n, float scale)
{
    auto atlas = HalfImage::create(n * n, n);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                uint16_t *p = atlas->mutableRow(g) + (std::size_t(b) * n + r) * 4;
                p[0] = FQFloatToHalf(scale * float(r) / float(n - 1));
                p[1] = FQFloatToHalf(scale * float(g) / float(n - 1));
                p[2] = FQFloatToHalf(scale * float(b) / float(n - 1));
                p[3] = kHalfOne;
            }
    return atlas;
}

// Every stage of the program switched on (grain aside: it differs between CPU and GPU).
inline FQAdjustValues everythingOn()
{
    FQAdjustValues v;
    const float adjust[12] = { 0.7f, 30, -20, 35, 25, -15, 20, 30, -40, 25, 30, 0 };
    std::copy(adjust, adjust + 12, v.adjust);
    v.preserveColors = true;
    v.printSim = true;
    const float xs[] = { 0, 0.3f, 0.7f, 1 }, ys[] = { 0.05f, 0.25f, 0.8f, 0.97f };
    v.curveImage = FQCurveLUTImage(xs, ys, 4);
    v.curveOn = true;
    const float wheels[19] = { 0.2f, -0.1f, 0.1f, 0.05f, -0.2f, 0.1f, 0.3f, 0, 0.1f, 0, -0.1f,
        0.05f, 1.2f, 1, 0.9f, 1.1f, 0.15f, 0.22f, 0.25f };
    FQColorWheelsFromArray(wheels, 19, v.wheels);
    const float hsl[] = { 3, 0.0f, 0.5f, 0.33f, 0.6f, 0.66f, 0.45f, 2, 0.2f, 0.7f, 0.8f, 0.4f };
    std::vector<float> samples(6 * 1024);
    EXPECT_TRUE(FQHSLCurveSamples(hsl, int(std::size(hsl)), samples.data()));
    v.hslImage = FQHSLCurvesLUTImage(samples.data());
    v.hslOn = true;
    v.lutImage = latticeAtlas(9, 0.95f);
    v.lutSize = 9;
    v.lutDomain = 1;
    return v;
}

} // namespace fq
