// The decoder's stream over a mapped file: what unpacking reads front to back is given back to
// the system behind it, and reads anywhere, before or after, still give the file's bytes.
#include "develop/rawbridge/CheckedStream.h"
#include "develop/rawbridge/MappedFile.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace fq::rawbridge;

namespace {

// The resident kilobytes of this process (VmRSS).
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

} // namespace

TEST(CheckedStream, ArmedReadsGiveBackWhatLiesBehindAndReadAgainIntact)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    constexpr size_t kSize = size_t(24) << 20;
    std::vector<uint8_t> bytes(kSize);
    for (size_t i = 0; i < kSize; ++i)
        bytes[i] = uint8_t((i * 2654435761u) >> 13);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(
            file.write(reinterpret_cast<const char *>(bytes.data()), qint64(kSize)), qint64(kSize));
    }
    const auto mapped = MappedFile::open(QFile::encodeName(path).constData());
    ASSERT_TRUE(mapped);
    CheckedStream stream(mapped->data(), mapped->size());
    stream.arm();
    const long before = residentKiB();
    std::vector<uint8_t> row(12000);
    for (size_t offset = 0; offset < kSize; offset += row.size()) {
        const size_t n = std::min(row.size(), kSize - offset);
        ASSERT_EQ(stream.read(row.data(), 1, n), int(n));
        ASSERT_EQ(std::memcmp(row.data(), bytes.data() + offset, n), 0) << offset;
    }
    // Read front to back, the file was never resident as a whole.
    EXPECT_LT(residentKiB() - before, long(kSize / 1024 / 2));
    EXPECT_FALSE(stream.overran(true));
    // A loader that goes back reads the file as it is.
    for (const size_t offset : { size_t(0), size_t(5) << 20, kSize - 4096 }) {
        ASSERT_EQ(stream.seek(INT64(offset), SEEK_SET), 0);
        ASSERT_EQ(stream.read(row.data(), 1, 4096), 4096);
        EXPECT_EQ(std::memcmp(row.data(), bytes.data() + offset, 4096), 0) << offset;
    }
}
