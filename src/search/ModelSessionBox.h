// The conversation with the language model: the model and its sessions behind one interface, the
// one session the program keeps with the rule for reusing it, a request under a time limit, the
// instructions text with its five-minute cache, prewarming, and the whole reading of a search text.
#pragma once

#include "search/SearchModelInterpretation.h"
#include "search/SearchModelQuery.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace fq {

class LanguageModelSession;

// A language model as the search asks it.
class LanguageModel
{
public:
    // The model ran but gave no answer; `name` as the log writes it ("context window", "decoding
    // failure", …).
    struct GenerationError {
        QString name;
    };
    struct OtherError {
        QString description;
    };
    using Answer = std::variant<ModelSearchQuery, GenerationError, OtherError>;

    virtual ~LanguageModel() = default;
    // Read afresh at every call, from any thread; cheap.
    virtual ModelSearchAvailability availability() const = 0;
    // Why the model cannot be used and what the user can do; nothing when it can.
    virtual std::optional<QString> availabilityMessage() const
    {
        return modelSearchAvailabilityMessage(availability());
    }
    // A new session told `instructions`; a model that cannot load answers its error at the request.
    virtual std::shared_ptr<LanguageModelSession> makeSession(const QString &instructions) = 0;

    // A model that is never available (deviceNotEligible).
    static std::shared_ptr<LanguageModel> unavailable();
};

// One conversation with the model. Its requests may come from several threads at once; the
// session runs them one after another.
class LanguageModelSession
{
public:
    virtual ~LanguageModelSession() = default;
    // Blocks until the model has answered with a ModelSearchQuery; once `cancelled` is set it ends
    // soon with an error.
    virtual LanguageModel::Answer respond(const QString &prompt, const std::atomic_bool &cancelled) = 0;
    // Reads the instructions ahead of the first request; blocks meanwhile. Nothing is reported.
    virtual void prewarm() { }
};

// The one session the program keeps for its model. Its bookkeeping takes a lock of its own, never
// held while the model works, so a second request or a prewarm can run meanwhile.
class ModelSessionBox
{
public:
    // A held session serves requests while this many or fewer were made on it.
    static constexpr int reuseTurnLimit = 3;

    explicit ModelSessionBox(std::shared_ptr<LanguageModel> model);
    // The program's box, over OnDeviceLanguageModel::shared(); made on first use.
    static const std::shared_ptr<ModelSessionBox> &shared();

    const std::shared_ptr<LanguageModel> &model() const { return m_model; }

    // The held session while its instructions are these (same text) and it has served at most
    // reuseTurnLimit requests; otherwise a new one, held in its place.
    std::shared_ptr<LanguageModelSession> session(const QString &instructions);
    // Asks the session for the instructions to read `text`, waiting at most `limit` on the Clock.
    // Nothing when the limit ran out: the request is cancelled and waited for, and the session let
    // go, as after an answer. An error leaves the session held for the next request.
    std::optional<LanguageModel::Answer> respond(
        const QString &text, const QString &instructions, std::chrono::milliseconds limit);
    // The session for the instructions, read ahead. Blocks while the model works.
    void prewarm(const QString &instructions);

    bool holdsSession() const;

private:
    void release();

    const std::shared_ptr<LanguageModel> m_model;
    mutable std::mutex m_mutex;
    std::shared_ptr<LanguageModelSession> m_session;
    QString m_currentInstructions;
    int m_turns = 0;
};

// The instructions of the library a source describes, built again once they are five minutes old.
// Any thread; the lock is held only to read or store the text, never while the source is asked.
class ModelInstructions
{
public:
    static constexpr std::chrono::seconds lifetime { 300 };

    explicit ModelInstructions(std::function<ModelLibrary()> library);
    // Over the shared search index: never called on the index's queue.
    static ModelInstructions &shared();

    // Today's date, the time zone and the language from the Clock and the current locale.
    QString text();

private:
    const std::function<ModelLibrary()> m_library;
    std::mutex m_mutex;
    QString m_text;
    std::optional<std::chrono::steady_clock::time_point> m_builtAt;
};

// The shared instructions' text.
QString makeModelInstructions();
// The current locale's language as the instructions name it: its own name for itself, "English"
// for a locale without a language.
QString modelInstructionsLanguageName();

// Reads the program's instructions into the program's session ahead of the first search: the
// search field calls it when it takes the focus. Blocks; does nothing while the switch is off or
// the model unavailable.
void prewarmSearchModel();

// The whole reading: asks, checks and logs one line per outcome; nothing when the model cannot or
// did not help.
struct ModelReading {
    std::shared_ptr<ModelSessionBox> box;
    std::function<QString()> instructions;
    std::function<QStringList()> equipment;
    std::chrono::milliseconds limit { 3000 };

    // The program's box and instructions, and the 3 s limit.
    static ModelReading program();
};
std::optional<SearchQuery> interpretWithModel(const QString &text, const ModelReading &reading);

} // namespace fq
