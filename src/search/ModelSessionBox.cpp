// The conversation with the language model; see ModelSessionBox.h.
#include "search/ModelSessionBox.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "search/OnDeviceLanguageModel.h"
#include "search/SearchEngine.h"
#include "search/SearchIndex.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QLocale>
#include <QtCore/QTimeZone>

namespace fq {

namespace {

// Turns a typed search into a SearchQuery by asking a language model, under a time limit.
// interpretWithModel() checks that the model can be used, obtains the instructions text and passes
// both texts to ModelSessionBox::respond(), which runs the request on a worker queue and waits. A
// valid answer becomes a query; a timeout, an error or an answer that fails validation yields
// nothing. The box keeps a session keyed by its exact instructions text, so prewarming helps a
// later search only while ModelInstructions still returns that same text.
class UnavailableModel final : public LanguageModel
{
public:
    ModelSearchAvailability availability() const override { return ModelSearchAvailability::deviceNotEligible; }
    std::shared_ptr<LanguageModelSession> makeSession(const QString &) override;
};

class UnavailableSession final : public LanguageModelSession
{
public:
    LanguageModel::Answer respond(const QString &, const std::atomic_bool &) override
    {
        return LanguageModel::OtherError { QCoreApplication::translate(
            "SearchModel", "This computer has no on-device language model.") };
    }
};

std::shared_ptr<LanguageModelSession> UnavailableModel::makeSession(const QString &)
{
    return std::make_shared<UnavailableSession>();
}

} // namespace

std::shared_ptr<LanguageModel> LanguageModel::unavailable()
{
    // One instance serves every caller, since the class holds no state.
    static const std::shared_ptr<LanguageModel> model = std::make_shared<UnavailableModel>();
    return model;
}

ModelSessionBox::ModelSessionBox(std::shared_ptr<LanguageModel> model)
    : m_model(std::move(model))
{
}

const std::shared_ptr<ModelSessionBox> &ModelSessionBox::shared()
{
    // Never destroyed, like the model whose sessions it holds.
    static const auto *box
        = new std::shared_ptr<ModelSessionBox>(std::make_shared<ModelSessionBox>(OnDeviceLanguageModel::shared()));
    return *box;
}

std::shared_ptr<LanguageModelSession> ModelSessionBox::session(const QString &instructions)
{
    std::lock_guard lock(m_mutex);
    // The count is compared before the coming request is added: counts 0 to 3 reuse the session,
    // so it can take four requests, and with the count at 4 the next call makes a new one.
    if (m_session && m_currentInstructions == instructions && m_turns <= reuseTurnLimit)
        return m_session;
    // The session a request still uses lives on in that request.
    m_session = m_model->makeSession(instructions);
    m_currentInstructions = instructions;
    m_turns = 0;
    return m_session;
}

bool ModelSessionBox::holdsSession() const
{
    std::lock_guard lock(m_mutex);
    return m_session != nullptr;
}

void ModelSessionBox::release()
{
    std::lock_guard lock(m_mutex);
    // Drops only the box's reference; a request or prewarm still running holds its own. The turn
    // count can stay as it is, because session() zeroes it when it makes the next session.
    m_session.reset();
    m_currentInstructions.clear();
}

std::optional<LanguageModel::Answer> ModelSessionBox::respond(
    const QString &text, const QString &instructions, std::chrono::milliseconds limit)
{
    std::shared_ptr<LanguageModelSession> session = this->session(instructions);
    {
        std::lock_guard lock(m_mutex);
        // Another thread may have replaced or released the session since the lock was let go; the
        // turn then must not be charged to its successor.
        if (session == m_session)
            ++m_turns;
    }
    struct Request {
        DispatchSemaphore done;
        std::atomic_bool cancelled { false };
        std::mutex mutex;
        std::optional<LanguageModel::Answer> answer;
    };
    const auto request = std::make_shared<Request>();
    // The task owns its copies of request, session and text, so none depends on this stack frame
    // or on the box still holding the session.
    DispatchQueue::global(QoS::UserInitiated).async([request, session, text] {
        LanguageModel::Answer answer = session->respond(text, request->cancelled);
        {
            std::lock_guard lock(request->mutex);
            request->answer = std::move(answer);
        }
        request->done.signal();
    });
    if (!request->done.wait(std::chrono::duration_cast<Clock::Duration>(limit))) {
        // From here the call can outlast the limit by as long as the model takes to stop. An
        // answer that arrives in that time is discarded.
        request->cancelled = true;
        // The model stops within a step once told; the session is let go only after it has.
        request->done.wait();
        release();
        return std::nullopt;
    }
    std::lock_guard lock(request->mutex);
    // The worker stores the answer before it signals, so the optional holds a value here. As a
    // successful reading releases the session, turns add up only over errors or overlapping
    // requests.
    if (std::holds_alternative<ModelSearchQuery>(*request->answer))
        release();
    return std::move(request->answer);
}

void ModelSessionBox::prewarm(const QString &instructions)
{
    // Adds no turn, so the first real request still starts from zero. The returned pointer keeps
    // the session alive during the read-ahead even if the box lets go of it.
    session(instructions)->prewarm();
}

ModelInstructions::ModelInstructions(std::function<ModelLibrary()> library)
    : m_library(std::move(library))
{
}

ModelInstructions &ModelInstructions::shared()
{
    static ModelInstructions instructions([] { return ModelLibrary::of(SearchIndex::shared()); });
    return instructions;
}

QString ModelInstructions::text()
{
    {
        std::lock_guard lock(m_mutex);
        // A text 299 seconds old is returned; at 300 seconds it is built again.
        if (!m_text.isEmpty() && m_builtAt && Clock::now() - *m_builtAt < lifetime)
            return m_text;
    }
    // Built outside the lock, so two threads finding the text stale may both build it; the last to
    // store wins and each returns its own. The wall clock gives the date, Clock::now() the age.
    const QDateTime now = Clock::wallNow();
    const QString text = makeModelInstructions(m_library(), now.date(),
        QString::fromUtf8(QTimeZone::systemTimeZoneId()), modelInstructionsLanguageName());
    std::lock_guard lock(m_mutex);
    m_text = text;
    m_builtAt = Clock::now();
    return text;
}

QString makeModelInstructions()
{
    return ModelInstructions::shared().text();
}

QString modelInstructionsLanguageName()
{
    const QLocale locale;
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return QStringLiteral("English");
    const QString name = locale.nativeLanguageName();
    return name.isEmpty() ? QStringLiteral("English") : name;
}

void prewarmSearchModel()
{
    const std::shared_ptr<ModelSessionBox> &box = ModelSessionBox::shared();
    if (!isModelInterpretationEnabled() || box->model()->availability() != ModelSearchAvailability::available)
        return;
    box->prewarm(makeModelInstructions());
}

ModelReading ModelReading::program()
{
    return { ModelSessionBox::shared(), [] { return makeModelInstructions(); }, {}, std::chrono::milliseconds(3000) };
}

std::optional<SearchQuery> interpretWithModel(const QString &text, const ModelReading &reading)
{
    if (!reading.box || !isModelInterpretationEnabled()
        || reading.box->model()->availability() != ModelSearchAvailability::available)
        return std::nullopt;
    const auto log = [](const QString &line) { BufferedLogger::shared().log(line); };
    const QString quoted = QStringLiteral("🔮 Search AI: «") + loggable(text);
    QElapsedTimer timer;
    // Started before the instructions are fetched, so the logged time includes building them,
    // whereas the limit covers only respond().
    timer.start();
    const QString instructions = reading.instructions ? reading.instructions() : QString();
    const std::optional<LanguageModel::Answer> answer = reading.box->respond(text, instructions, reading.limit);
    if (!answer) {
        log(quoted + QStringLiteral("» oltre i %1 ms, resta la grammatica").arg(reading.limit.count()));
        return std::nullopt;
    }
    // This check and the next rule out both error types, leaving ModelSearchQuery as the only
    // alternative std::get can meet below.
    if (const auto *error = std::get_if<LanguageModel::GenerationError>(&*answer)) {
        log(quoted + QStringLiteral("» rifiutata dal modello — ") + loggable(error->name));
        return std::nullopt;
    }
    if (const auto *error = std::get_if<LanguageModel::OtherError>(&*answer)) {
        log(quoted + QStringLiteral("» non interpretata — ") + loggable(error->description));
        return std::nullopt;
    }
    const qint64 elapsed = timer.elapsed();
    // A reading without an equipment source, as program() returns, passes an empty list.
    std::optional<SearchQuery> query = searchQueryFromModel(std::get<ModelSearchQuery>(*answer), text,
        reading.equipment ? reading.equipment() : QStringList(), SearchCalendar::current());
    if (!query) {
        log(quoted + QStringLiteral("» → struct vuota dopo la validazione (%1 ms), resta la grammatica").arg(elapsed));
        return std::nullopt;
    }
    query->interpretedByModel = true;
    log(quoted + QStringLiteral("» → ") + loggable(query->summary()) + QStringLiteral(" in %1 ms").arg(elapsed));
    return query;
}

} // namespace fq
