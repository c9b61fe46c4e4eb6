// A lock on one file that other processes respect: photographers keep folders on shared disks and
// run other tools beside this program, so a read-merge-write of a file must not interleave with
// another process's.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>

namespace fq {

// A lock on a folder that other processes respect, held while a file of it that does not exist
// yet is made: with no file there is nothing else that every process writing it would lock.
// Within one process it is shared: the threads of a process that make files in one folder at once
// hold it together (they exclude each other on the files' own paths). Skipped where the folder
// cannot be locked. Any thread; one owner.
class FolderLock
{
public:
    explicit FolderLock(const QString &folder);
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // Whether other processes are kept out (not when the folder could not be locked).
    bool held() const;

    struct Holder;

private:
    QString m_folder;
    std::shared_ptr<Holder> m_holder;
};

// Holds, for as long as it lives, advisory locks (flock) that every process of this program takes
// in the same order:
// - when the file does not exist yet, one on its folder (a FolderLock), so that two processes that
//   would each make the file take turns and the second finds the first one's file;
// - one on a lock file named by the path in the user's runtime folder, so that processes of this
//   computer wait for each other whether the file exists yet or not;
// - one on the file itself when it exists, which processes of other computers sharing the disk
//   see too.
// Nothing is created or changed in the file's own folder, so no folder listing or watcher sees a
// lock. Each lock is checked, once taken, to be on the file that now has its name: a file replaced
// (renamed over) or removed while waiting is locked again under its name. Where a lock cannot be
// taken (no runtime folder, an unreadable file) it is skipped: whatever the caller then writes
// succeeds or fails on its own. A caller locking several files takes their folders' locks first.
//
// Not recursive: a second FileLock on the same path in the same thread waits for ever.
// Any thread; one owner.
class FileLock
{
public:
    explicit FileLock(const QString &path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Whether the lock between the processes of this computer is held.
    bool held() const { return m_runtimeFd >= 0; }

    // The runtime lock file of a path: the hex SHA-1 of its absolute, clean form, in
    // "fenquill-locks" of $XDG_RUNTIME_DIR (else of the temporary folder, per user).
    static QString runtimeLockPathFor(const QString &path);

private:
    std::unique_ptr<FolderLock> m_folderLock;
    QByteArray m_runtimeLockPath;
    int m_runtimeFd = -1;
    int m_fileFd = -1;
};

} // namespace fq
