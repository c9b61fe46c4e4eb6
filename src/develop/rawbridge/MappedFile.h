// Read-only memory mapping of a whole file, released when the object goes away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace fq::rawbridge {

// True when path is non-null, non-empty and valid UTF-8 (overlongs, surrogates and code points
// above U+10FFFF are rejected).
bool isValidPath(const char *path);

class MappedFile
{
public:
    // Maps a regular file; nullopt when it cannot be opened, is not a regular file or mmap fails.
    // An empty file maps to a zero-length view.
    static std::optional<MappedFile> open(const char *path);

    MappedFile(MappedFile &&other) noexcept;
    MappedFile &operator=(MappedFile &&other) noexcept;
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    ~MappedFile();

    const uint8_t *data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    MappedFile(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    { }
    void release();

    const uint8_t *m_data = nullptr;
    size_t m_size = 0;
};

} // namespace fq::rawbridge
