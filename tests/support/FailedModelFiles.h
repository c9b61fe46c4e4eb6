// A classifier and a language model that took their reader down in an earlier run: their files,
// damaged, in the program's models folders, and the verdicts that run left. The files go with it.
// Header only: the suites that use it link the search module.
#pragma once

#include "search/InstalledImageClassifier.h"
#include "search/ModelFileChecks.h"
#include "search/OnDeviceLanguageModel.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

namespace fq::test {

class FailedModelFiles
{
public:
    // What the settings and the search index tab say of them.
    static constexpr const char *kClassifierReason
        = "the network does not load: its reader ended the process that opened it (Segmentation fault).";
    static constexpr const char *kModelReason
        = "The language model reader.gguf could not be loaded: its reader ended the process that opened it (Aborted).";

    FailedModelFiles()
    {
        const QString classifier = InstalledImageClassifier::shared()->folder();
        m_files = { classifier + QStringLiteral("/classifier.onnx"), classifier + QStringLiteral("/labels.txt"),
            OnDeviceLanguageModel::shared()->folder() + QStringLiteral("/reader.gguf") };
        for (const QString &file : m_files) {
            QDir().mkpath(QFileInfo(file).absolutePath());
            QFile written(file);
            EXPECT_TRUE(written.open(QIODevice::WriteOnly)) << file.toStdString();
            written.write("damaged\n");
        }
        ModelFileChecks::shared().remember({ ModelFileState::of(m_files[0]), ModelFileState::of(m_files[1]) },
            { false, false, QStringLiteral("its reader ended the process that opened it (Segmentation fault)"), {} });
        ModelFileChecks::shared().remember({ ModelFileState::of(m_files[2]) },
            { false, false, QStringLiteral("its reader ended the process that opened it (Aborted)"), {} });
    }
    ~FailedModelFiles()
    {
        for (const QString &file : m_files)
            QFile::remove(file);
    }
    FailedModelFiles(const FailedModelFiles &) = delete;
    FailedModelFiles &operator=(const FailedModelFiles &) = delete;

private:
    QStringList m_files;
};

} // namespace fq::test
