// A journal beside the photos of a folder: the record of work on several files that a crash must
// not leave halfway. Written whole and flushed before the work changes anything, held (flock) while
// the work lives, removed when it is done; one nobody holds was left by a process that died, and
// the next look at the folder finishes or undoes its work.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QLatin1StringView>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace fq::folderjournal {

class Journal
{
public:
    // ".<stemPrefix><name of beside>.XXXXXX" in the folder of `beside`, holding `contents`, flushed
    // with its folder. None when it cannot be written.
    static std::optional<Journal> create(const QString &beside, QLatin1StringView stemPrefix, const QByteArray &contents);

    Journal(Journal &&other) noexcept;
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;
    // A journal given up without discard() stays on disk for the next look at the folder.
    ~Journal();

    void discard();

private:
    Journal(int fd, QString path);

    int m_fd;
    QString m_path;
};

// A journal whose process died, claimed (flock) so that no other process handles it at once.
class Abandoned
{
public:
    // None while its work is under way, or when it is gone.
    static std::optional<Abandoned> claim(const QString &path);
    Abandoned(Abandoned &&other) noexcept;
    Abandoned(const Abandoned &) = delete;
    Abandoned &operator=(const Abandoned &) = delete;
    ~Abandoned();

    // Whether the name still leads to the journal claimed (another process may have handled and
    // removed it while this one waited for the photo's lock).
    bool stillNamed() const;
    // Its work is done (or undone): the journal goes.
    void remove();
    const QString &path() const { return m_path; }

private:
    Abandoned(int fd, QString path);

    int m_fd;
    QString m_path;
};

enum class Outcome { handled, left, unreadable };
// Calls `handle` with the path and contents of each journal of the folder with the stem prefix. A
// journal that does not read, or that `handle` cannot read (being written for an instant, or
// damaged), is removed once nobody holds it and it is old enough to be whole. Answers how many
// `handle` handled.
// `kind` names the work in the log ("turn").
int forEach(const QString &folder, QLatin1StringView stemPrefix, const QString &kind,
    const std::function<Outcome(const QString &path, const QByteArray &contents)> &handle);

// Whether a name names a file of the folder itself.
bool isPlainName(const QString &name);

void flushFolder(const QString &folder);

} // namespace fq::folderjournal
