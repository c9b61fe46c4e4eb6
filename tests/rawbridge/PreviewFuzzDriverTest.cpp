// Runs the preview extractor's fuzz target over a fixed-seed corpus of mutated fixtures, so the
// sanitiser build exercises hostile input on every test run. The libFuzzer binary built with clang
// (target rawbridge_preview_fuzzer) explores further.
#include "support/DngWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

Bytes toBytes(const QByteArray &a)
{
    return Bytes(a.begin(), a.end());
}

std::vector<Bytes> seedCorpus()
{
    using namespace fq::test;
    std::vector<Bytes> corpus;
    const QByteArray jpeg = makeJpeg(48, 32, 80, 7);
    corpus.push_back(toBytes(jpeg));

    DngSpec spec;
    spec.width = 24;
    spec.height = 22;
    corpus.push_back(toBytes(buildDng(spec)));
    spec.previewJpeg = jpeg;
    spec.previewPlacement = DngPreviewPlacement::Ifd0;
    corpus.push_back(toBytes(buildDng(spec)));
    spec.previewPlacement = DngPreviewPlacement::SubIfd;
    spec.bigEndian = true;
    corpus.push_back(toBytes(buildDng(spec)));

    // Chains, loops and many SubIFD slots.
    TiffBuilder t;
    const auto a = t.addIfd();
    const auto b = t.addIfd();
    const auto blob = t.addBlob(jpeg);
    t.setNext(a, b);
    t.setNext(b, a);
    t.addOffsets(a, 330, { a, b, a, b, a, b, a, b, a, b });
    t.addShorts(b, 259, { 7 });
    t.addOffsets(b, 273, { blob });
    t.addLongs(b, 279, { uint32_t(jpeg.size()) });
    t.addOffsets(a, 513, { blob });
    t.addLongs(a, 514, { uint32_t(jpeg.size()) });
    corpus.push_back(toBytes(t.build()));
    return corpus;
}

void mutate(Bytes &data, std::mt19937 &random)
{
    static const uint8_t interesting[]
        = { 0x00, 0xFF, 0xD8, 0xD9, 0xDA, 0xC0, 0xC3, 0x01, 0x2A, 0x7F, 0x80 };
    const int steps = 1 + int(random() % 8);
    for (int s = 0; s < steps; ++s) {
        if (data.empty()) {
            data.push_back(uint8_t(random()));
            continue;
        }
        const size_t at = random() % data.size();
        switch (random() % 7) {
        case 0:
            data[at] ^= uint8_t(1u << (random() % 8));
            break;
        case 1:
            data[at] = interesting[random() % sizeof interesting];
            break;
        case 2: { // a 32-bit field set to a value near the end, past it, or huge
            const uint32_t choices[] = { uint32_t(data.size()), uint32_t(data.size() - 1),
                uint32_t(data.size() + 4), 0xFFFFFFFFu, 0xFFFFFFF0u, 8u, 0u, uint32_t(random()) };
            const uint32_t v = choices[random() % 8];
            for (size_t i = 0; i < 4 && at + i < data.size(); ++i)
                data[at + i] = uint8_t(v >> (8 * i));
            break;
        }
        case 3:
            data.resize(at);
            break;
        case 4:
            data.insert(data.begin() + std::ptrdiff_t(at), uint8_t(random()));
            break;
        case 5: { // copy a block over another place
            const size_t from = random() % data.size();
            const size_t length
                = std::min<size_t>(random() % 64, std::min(data.size() - from, data.size() - at));
            std::copy_n(
                data.begin() + std::ptrdiff_t(from), length, data.begin() + std::ptrdiff_t(at));
            break;
        }
        default:
            data.erase(data.begin() + std::ptrdiff_t(at));
            break;
        }
    }
}

} // namespace

TEST(PreviewFuzzDriver, MutatedFixturesNeverMisbehave)
{
    const std::vector<Bytes> corpus = seedCorpus();
    std::mt19937 random(20240517);
    constexpr int kIterations = 40000;
    for (int i = 0; i < kIterations; ++i) {
        Bytes input = corpus[size_t(i) % corpus.size()];
        mutate(input, random);
        // A copy of exactly the input's size, so the sanitiser sees any read past its end.
        std::vector<uint8_t> exact(input);
        exact.shrink_to_fit();
        ASSERT_EQ(LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size()), 0);
    }
    for (const Bytes &seed : corpus)
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
}
