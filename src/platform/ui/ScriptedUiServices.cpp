// The scripted UI services of tests; see ScriptedUiServices.h.
#include "platform/ui/ScriptedUiServices.h"

namespace fq {

// Replaces the shared UiServices while it lives and answers requests synchronously. Alerts,
// prompts and folder choosers go through record(), which stores the request and takes the next
// scripted answer; the callback then runs before the method returns. Progress sheets instead write
// into a Progress record shared with the test.
ScriptedUiServices::ScriptedUiServices()
{
    UiServices::setSharedForTesting(this);
}

ScriptedUiServices::~ScriptedUiServices()
{
    UiServices::setSharedForTesting(nullptr);
}

namespace {

// Records the request and takes the next scripted answer, or the fallback when none is left.
template <class Request, class Answer>
Answer record(std::mutex &mutex, std::vector<Request> &requests, const Request &request,
    std::deque<Answer> &answers, Answer fallback)
{
    // One lock covers both steps, so requests from two threads get answers in the order they are
    // recorded. It is released on return, before any callback runs.
    std::lock_guard lock(mutex);
    requests.push_back(request);
    if (answers.empty())
        return fallback;
    Answer answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

} // namespace

void ScriptedUiServices::showAlert(const AlertRequest &request, QWidget *,
    std::function<void(AlertAnswer)> done)
{
    AlertAnswer answer = record(m_mutex, alerts, request, alertAnswers, AlertAnswer{});
    std::size_t recorded = 0;
    {
        std::lock_guard lock(m_mutex);
        recorded = alerts.size() - 1;
    }
    // Without pop-up items the index is -1, whatever the script says.
    if (request.popUpItems.isEmpty()) {
        answer.popUpIndex = -1;
    } else if (answer.popUpIndex < 0 || answer.popUpIndex >= request.popUpItems.size()) {
        // A choice out of range, such as 5 among 3 items, becomes the request's own index, and
        // popUpChanged is not called.
        answer.popUpIndex = request.popUpIndex;
    } else if (answer.popUpIndex != request.popUpIndex && request.popUpChanged) {
        // Runs without the lock, because the mutex is not recursive and the callback may use these
        // services again.
        const QString note = request.popUpChanged(answer.popUpIndex);
        std::lock_guard lock(m_mutex);
        alerts[recorded].popUpIndex = answer.popUpIndex;
        alerts[recorded].popUpNote = note;
    }
    if (done)
        done(answer);
}

void ScriptedUiServices::promptText(const TextPromptRequest &request, QWidget *,
    std::function<void(std::optional<QString>)> done)
{
    std::optional<QString> answer =
        record(m_mutex, prompts, request, promptAnswers, std::optional<QString>());
    if (done)
        done(std::move(answer));
}

void ScriptedUiServices::chooseFolders(const FolderPickerRequest &request, QWidget *,
    std::function<void(QStringList)> done)
{
    const QStringList answer = record(m_mutex, folderRequests, request, folderAnswers, QStringList());
    if (done)
        done(answer);
}

void ScriptedUiServices::beep()
{
    std::lock_guard lock(m_mutex);
    ++beeps;
}

namespace {

// Sheets live on the main thread, as do the tests that read them: no lock.
class ScriptedProgressSheet final : public ProgressSheet
{
public:
    explicit ScriptedProgressSheet(std::shared_ptr<ScriptedUiServices::Progress> progress)
        : m_progress(std::move(progress))
    { }
    ~ScriptedProgressSheet() override { dismiss(); }
    void setProgress(int done, int total) override { m_progress->updates.emplace_back(done, total); }
    void dismiss() override { m_progress->dismissed = true; }

private:
    // Shared with progressSheets, so the updates can still be read after the sheet is destroyed.
    std::shared_ptr<ScriptedUiServices::Progress> m_progress;
};

} // namespace

std::unique_ptr<ProgressSheet> ScriptedUiServices::presentProgress(const QString &title, int total, QWidget *)
{
    auto progress = std::make_shared<Progress>();
    progress->title = title;
    // The opening state counts as an update: a total of 10 followed by setProgress(3, 10) leaves
    // (0, 10) and (3, 10).
    progress->updates.emplace_back(0, total);
    progressSheets.push_back(progress);
    return std::make_unique<ScriptedProgressSheet>(progress);
}

} // namespace fq
