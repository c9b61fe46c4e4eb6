// Small file helpers for the offline shadow's tests.
#pragma once

#include "platform/files/FilePath.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace fq::test {

// Reads and writes whole files for tests; readAll gives empty bytes for a file that cannot be
// opened, just as for an empty one.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    // Before "::" the name path means the namespace, not the parameter.
    QDir().mkpath(path::deletingLastComponent(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace fq::test
