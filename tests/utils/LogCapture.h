// Reads what the program log received during a test: the log file's new text since construction,
// after the buffered log has been flushed.
#pragma once

#include "utils/BufferedLogger.h"
#include "utils/FileLogger.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QString>

namespace fq::test {

class LogCapture
{
public:
    LogCapture()
    {
        BufferedLogger::shared().flushSync();
        m_start = QFileInfo(FileLogger::shared().logFileURL()).size();
    }

    QString text() const
    {
        BufferedLogger::shared().flushSync();
        QFile file(FileLogger::shared().logFileURL());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_start))
            return {};
        return QString::fromUtf8(file.readAll());
    }

    bool contains(const QString &fragment) const { return text().contains(fragment); }

private:
    qint64 m_start = 0;
};

} // namespace fq::test
