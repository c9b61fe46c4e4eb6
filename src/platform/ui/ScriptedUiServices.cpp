// The scripted UI services of tests; see ScriptedUiServices.h.
#include "platform/ui/ScriptedUiServices.h"

namespace fq {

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
    const AlertAnswer answer = record(m_mutex, alerts, request, alertAnswers, AlertAnswer{});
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

} // namespace fq
