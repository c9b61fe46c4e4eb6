// Read-only file mapping for the raw bridge: raw files are read in place, never copied.
#include "develop/rawbridge/MappedFile.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fq::rawbridge {

// Validates a path as UTF-8 and maps a regular file read-only, with a single object owning each
// mapping. Opening checks the path first, then opens, inspects and maps, and closes the descriptor
// whether or not that succeeds. A move hands the mapping over and leaves the source empty, so the
// destructor unmaps it once.
bool isValidPath(const char *path)
{
    if (path == nullptr || path[0] == '\0')
        return false;
    const auto *s = reinterpret_cast<const unsigned char *>(path);
    while (*s != 0) {
        const unsigned char c = *s;
        if (c < 0x80) {
            ++s;
            continue;
        }
        int extra = 0;
        uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (int i = 1; i <= extra; ++i) {
            if ((s[i] & 0xC0) != 0x80)
                return false; // also stops at the terminating NUL
            cp = (cp << 6) | (s[i] & 0x3F);
        }
        // Indexed by the count of continuation bytes, this is the smallest code point that needs
        // that length. The bytes C0 AF decode to 0x2F, below 0x80, and are rejected as overlong.
        static constexpr uint32_t minimum[] = { 0, 0x80, 0x800, 0x10000 };
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        s += extra + 1;
    }
    return true;
}

std::optional<MappedFile> MappedFile::open(const char *path)
{
    if (!isValidPath(path))
        return std::nullopt;
    // Non-blocking open so that a FIFO named like a raw file cannot hang the caller.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return std::nullopt;
    }
    const auto size = static_cast<size_t>(st.st_size);
    // mmap refuses a zero length, so an empty file becomes a null view, which release() skips.
    if (size == 0) {
        ::close(fd);
        return MappedFile(nullptr, 0);
    }
    // The mapping outlives the descriptor, which can therefore be closed at once.
    void *p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED)
        return std::nullopt;
    return MappedFile(static_cast<const uint8_t *>(p), size);
}

MappedFile::MappedFile(MappedFile &&other) noexcept
    : m_data(other.m_data)
    , m_size(other.m_size)
{
    other.m_data = nullptr;
    other.m_size = 0;
}

MappedFile &MappedFile::operator=(MappedFile &&other) noexcept
{
    if (this != &other) {
        // The old mapping must go before its pointer is overwritten, or it would leak.
        release();
        m_data = other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

MappedFile::~MappedFile()
{
    release();
}

void MappedFile::release()
{
    if (m_data != nullptr)
        ::munmap(const_cast<uint8_t *>(m_data), m_size);
    // Clearing both fields makes a second call do nothing.
    m_data = nullptr;
    m_size = 0;
}

} // namespace fq::rawbridge
