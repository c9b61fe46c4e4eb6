#include "platform/build/BuildIdentity.h"

#include <elf.h>
#include <link.h>

#include <cstring>

namespace fq::build {

namespace {

// Walks one loaded note segment; returns the build id's bytes, or an empty array.
QByteArray buildIDInNotes(const char *notes, size_t size, size_t alignment)
{
    const auto aligned = [alignment](size_t n) { return (n + alignment - 1) & ~(alignment - 1); };
    size_t offset = 0;
    while (offset + sizeof(ElfW(Nhdr)) <= size) {
        ElfW(Nhdr) header;
        std::memcpy(&header, notes + offset, sizeof header);
        const size_t name = offset + sizeof header;
        const size_t description = name + aligned(header.n_namesz);
        const size_t next = description + aligned(header.n_descsz);
        if (description > size || description + header.n_descsz > size || next <= offset)
            return {};
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp(notes + name, "GNU", 4) == 0)
            return QByteArray(notes + description, qsizetype(header.n_descsz));
        offset = next;
    }
    return {};
}

int readMainProgram(struct dl_phdr_info *info, size_t, void *found)
{
    // The first object the loader reports is the executable itself.
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_NOTE)
            continue;
        const auto *notes = reinterpret_cast<const char *>(info->dlpi_addr + segment.p_vaddr);
        // A linker may put 8-aligned property notes and the 4-aligned build id in one segment
        // (mold does): read it both ways.
        QByteArray id = buildIDInNotes(notes, segment.p_memsz, segment.p_align >= 8 ? 8 : 4);
        if (id.isEmpty())
            id = buildIDInNotes(notes, segment.p_memsz, 4);
        if (!id.isEmpty()) {
            *static_cast<QByteArray *>(found) = id;
            break;
        }
    }
    return 1;
}

} // namespace

QString executableBuildID()
{
    static const QString id = [] {
        QByteArray bytes;
        dl_iterate_phdr(readMainProgram, &bytes);
        return QString::fromLatin1(bytes.toHex());
    }();
    return id;
}

} // namespace fq::build
