// The folder of files the program ships beside its binary (lookup tables, colour profiles).
#pragma once

#include <QtCore/QString>

namespace fq {

class ApplicationData
{
public:
    // The first existing of "<binary folder>/../share/fenquill" and "<binary folder>/data";
    // empty when neither exists.
    static QString directory();
    // Points directory() at a folder of the test's own; an empty path restores the default.
    static void setDirectoryForTesting(const QString &path);
};

} // namespace fq
