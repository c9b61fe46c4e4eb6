// New files that appear whole under a name no other file held: written as a hidden temporary
// beside their destination, then renamed without replacing anything.
#pragma once

#include "platform/Expected.h"

#include <QtCore/QString>

#include <functional>

namespace fq {

// Renames from to to unless something exists at to (renameat2 with RENAME_NOREPLACE): 0, or the
// errno of the failure (EEXIST when to is taken; EINVAL or ENOSYS where the filesystem or kernel
// cannot rename without replacing).
int renameNoReplace(const QString &from, const QString &to);

// A hidden temporary file that becomes a new file. Movable, not copyable; it is removed when it
// is dropped unpublished, so a failed write leaves nothing behind. Any thread; one owner.
class NewFile
{
public:
    // Creates an empty ".<destination's name>.<8 hex digits>" in the destination's folder with the
    // permissions of an ordinary new file (0666 less the umask); the errno on failure.
    static Expected<NewFile, int> createBeside(const QString &destination);

    NewFile(NewFile &&other) noexcept;
    NewFile &operator=(NewFile &&other) noexcept;
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    ~NewFile();

    // Where the contents are to be written (by path: the writers open it themselves).
    const QString &temporaryPath() const { return m_temporaryPath; }

    // Flushes the written file to disk and gives it the first of names(0), names(1), … that no
    // file holds, never replacing one (at most maxNames tries). The final path, or the errno.
    Expected<QString, int> publish(
        const std::function<QString(int index)> &names, int maxNames = 10000);

private:
    explicit NewFile(QString temporaryPath);
    void discard();

    QString m_temporaryPath;
};

} // namespace fq
