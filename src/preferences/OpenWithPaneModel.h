// The Open With pane's state and decisions: the applications offered per family, what each
// family's menu label shows, and a choice stored through OpenWithPreferences.
#pragma once

#include "commands/OpenWithPreferences.h"

#include <QtCore/QHash>
#include <QtCore/QObject>

#include <functional>

namespace fq {

// Main thread. Made afresh each time the pane is shown, so the applications are searched once per
// visit.
class OpenWithPaneModel : public QObject
{
    Q_OBJECT
public:
    using Candidates = QHash<OpenWithFamily, QList<OpenWithPreferences::Candidate>>;
    // Searches every family's applications; slow (it reads every desktop entry), runs on a worker.
    using CandidateSearch = std::function<Candidates()>;

    explicit OpenWithPaneModel(
        CandidateSearch search = &searchAllFamilies, QObject *parent = nullptr);

    static Candidates searchAllFamilies();

    // Starts the search unless the candidates are known or being searched; candidatesChanged()
    // follows on the main thread.
    void loadCandidates();
    bool isLoading() const { return m_loading; }
    QList<OpenWithPreferences::Candidate> candidates(OpenWithFamily family) const
    {
        return m_candidates.value(family);
    }

    // Stores the choice and raises the revision.
    void choose(OpenWithFamily family, const OpenWithChoice &choice);
    void chooseCandidate(OpenWithFamily family, const OpenWithPreferences::Candidate &candidate);
    // An application picked with "Other…" (its desktop file): stored, and added to the family's
    // candidates in name order unless it is listed already.
    void chooseOther(OpenWithFamily family, const QString &desktopFile);
    int revision() const { return m_revision; }

    // What a family's menu label shows.
    struct Label {
        enum class Kind { ownEditor, systemDefault, application, notInstalled };
        Kind kind = Kind::systemDefault;
        QString text;
        QString applicationURL; // the desktop file, for `application`
        bool operator==(const Label &) const = default;
    };
    static Label label(OpenWithFamily family);

Q_SIGNALS:
    void candidatesChanged();
    void revisionChanged();

private:
    CandidateSearch m_search;
    Candidates m_candidates;
    bool m_loaded = false;
    bool m_loading = false;
    int m_revision = 0;
};

} // namespace fq
