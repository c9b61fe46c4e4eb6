// A file the record kit could not read: the system's error number and a text naming the path.
#pragma once

#include <QtCore/QString>

namespace fq {

struct TWFileError {
    int errorNumber = 0;
    QString message;

    // The failing call's errno, as text that names the path.
    static TWFileError fromErrno(int errorNumber, const QString &path);
};

} // namespace fq
