// libFuzzer entry point for the embedded preview extractor. Built into the test suite (driven over
// a fixed corpus of mutated fixtures) and, optionally, into a real libFuzzer binary with clang.
#include "develop/rawbridge/PreviewExtractor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fq::rawbridge;
    const auto preview = findEmbeddedPreview(data, size);
    if (preview) {
        // The range handed back must lie inside the input and start a JPEG stream.
        if (preview->length == 0 || preview->offset > size
            || preview->length > size - preview->offset)
            std::abort();
        if (data[preview->offset] != 0xFF || data[preview->offset + 1] != 0xD8)
            std::abort();
    }
    if (size > 0) {
        // Arbitrary start positions and limits, including ones past the end.
        const uint64_t pos = data[0] % (size + 8);
        const uint64_t len = size > 1 ? uint64_t(data[1]) * 977 : UINT64_MAX;
        const JpegCheck check = embedded_jpeg_is_valid(data, size, pos, len);
        if (check.valid && (check.length < 4 || check.length > size - pos))
            std::abort();
    }
    return 0;
}
