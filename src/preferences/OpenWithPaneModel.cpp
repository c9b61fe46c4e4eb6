// The Open With pane's model; see OpenWithPaneModel.h.
#include "preferences/OpenWithPaneModel.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"

#include <QtCore/QCollator>
#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>

#include <algorithm>

namespace fq {

namespace {

// Keeps the applications offered for each file family and passes the user's choices on to the
// stored preferences. One background search fills the candidates; its result returns to the main
// thread, is merged with picks made meanwhile and is announced by a signal. Choices are written
// first and announced afterwards, so a listener that calls label() reads the new state. Labels
// come from the stored choice alone and do not wait for the search.
QString desktopID(const QString &desktopFile)
{
    QString id = path::lastComponent(desktopFile);
    // The suffix is eight characters long, so "viewer.desktop" becomes "viewer". A name without
    // the suffix is returned whole.
    if (id.endsWith(QLatin1String(".desktop")))
        id.chop(8);
    return id;
}

} // namespace

OpenWithPaneModel::OpenWithPaneModel(CandidateSearch search, QObject *parent)
    : QObject(parent)
    , m_search(std::move(search))
{ }

// Uses no member of the model, so it can run on the worker. Each family gets an entry, even when
// its list is empty.
OpenWithPaneModel::Candidates OpenWithPaneModel::searchAllFamilies()
{
    Candidates all;
    for (OpenWithFamily family : openwith::allFamilies())
        all.insert(family, OpenWithPreferences::candidates(family));
    return all;
}

void OpenWithPaneModel::loadCandidates()
{
    if (m_loaded || m_loading)
        return;
    m_loading = true;
    // The worker gets a copy of the search and a guarded pointer that it only passes along. The
    // pointer is tested on the main thread, so closing the pane during a search just drops the
    // result.
    QPointer<OpenWithPaneModel> self(this);
    DispatchQueue::global(QoS::UserInitiated).async([self, search = m_search] {
        Candidates found = search();
        DispatchQueue::main().async([self, found = std::move(found)] {
            if (!self)
                return;
            // Both flags change before the signal, because listeners ask isLoading() to decide
            // whether the list is complete.
            self->m_loading = false;
            self->m_loaded = true;
            // Applications picked with "Other…" while the search ran stay listed.
            Candidates merged = found;
            for (auto family = self->m_candidates.cbegin(); family != self->m_candidates.cend();
                 ++family) {
                for (const OpenWithPreferences::Candidate &picked : family.value()) {
                    QList<OpenWithPreferences::Candidate> &list = merged[family.key()];
                    // If the search found A and B while the user picked B and C, the result is A,
                    // B, C, provided both B entries compare equal.
                    if (!list.contains(picked))
                        list.append(picked);
                }
            }
            self->m_candidates = merged;
            Q_EMIT self->candidatesChanged();
        });
    });
}

void OpenWithPaneModel::choose(OpenWithFamily family, const OpenWithChoice &choice)
{
    OpenWithPreferences::setChoice(choice, family);
    ++m_revision;
    Q_EMIT revisionChanged();
}

void OpenWithPaneModel::chooseCandidate(
    OpenWithFamily family, const OpenWithPreferences::Candidate &candidate)
{
    choose(family, { OpenWithChoice::Kind::application, candidate.bundleID, candidate.url });
}

void OpenWithPaneModel::chooseOther(OpenWithFamily family, const QString &desktopFile)
{
    const QString file = path::standardized(desktopFile);
    // An entry of the application folders is known by its id; any other file only by its path.
    const QString id = desktopID(file);
    const std::optional<QString> found = OpenWithPreferences::desktopFileForID(id);
    // Suppose the user picks "viewer.desktop" from a download folder while the id "viewer" leads
    // to an entry in an application folder. The paths differ, so no id is stored and the choice
    // keeps pointing at the picked file.
    const std::optional<QString> bundleID
        = found && path::standardized(*found) == file ? std::optional(id) : std::nullopt;
    // Stored before the list is examined, so picking an application that is already listed still
    // changes the choice.
    choose(family, { OpenWithChoice::Kind::application, bundleID, file });

    QList<OpenWithPreferences::Candidate> list = m_candidates.value(family);
    // Compared by standardized path alone, so a different name or id does not make the same file a
    // second entry.
    const bool listed
        = std::any_of(list.cbegin(), list.cend(), [&](const OpenWithPreferences::Candidate &each) {
              return path::standardized(each.url) == file;
          });
    if (listed)
        return;
    list.append({ file, bundleID, OpenWithPreferences::applicationName(file) });
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names are ordered by the user's locale, ignoring case. Entries with equal names keep their
    // order.
    std::stable_sort(list.begin(), list.end(),
        [&](const auto &a, const auto &b) { return collator.compare(a.name, b.name) < 0; });
    m_candidates.insert(family, list);
    Q_EMIT candidatesChanged();
}

OpenWithPaneModel::Label OpenWithPaneModel::label(OpenWithFamily family)
{
    const auto text
        = [](const char *source) { return QCoreApplication::translate("OpenWith", source); };
    const OpenWithChoice choice = OpenWithPreferences::storedChoice(family);
    switch (choice.kind) {
    case OpenWithChoice::Kind::hollinmere:
        return { Label::Kind::ownEditor, QStringLiteral("Fenquill"), {} };
    case OpenWithChoice::Kind::systemDefault:
        return { Label::Kind::systemDefault, text("System Default"), {} };
    case OpenWithChoice::Kind::application:
        break;
    }
    // The chosen application is looked up on every call. If it is gone the label says so, but the
    // stored choice stays and takes effect again once the application is back.
    if (const auto application = OpenWithPreferences::chosenApplicationURL(family))
        return { Label::Kind::application, OpenWithPreferences::applicationName(*application),
            *application };
    return { Label::Kind::notInstalled, text("Not installed"), {} };
}

} // namespace fq
