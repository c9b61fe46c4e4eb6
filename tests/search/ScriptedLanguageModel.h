// A language model whose sessions answer what the test says, counting the sessions it makes, their
// prewarms and their requests.
#pragma once

#include "search/ModelSessionBox.h"

#include <atomic>
#include <functional>

namespace fq::test {

// A session keeps a reference to the model that made it, runs the model's script and adds to the
// model's counters, so the model must outlive its sessions and its numbers sum over all of them.
class ScriptedLanguageModel final : public LanguageModel
{
public:
    using Respond = std::function<Answer(const QString &prompt, const std::atomic_bool &cancelled)>;

    explicit ScriptedLanguageModel(Respond respond)
        : m_respond(std::move(respond))
    { }
    // The answer is copied into a script that ignores both the prompt and the cancel flag, so
    // repeated requests get the same answer.
    explicit ScriptedLanguageModel(Answer answer)
        : ScriptedLanguageModel([answer](const QString &, const std::atomic_bool &) { return answer; })
    { }

    ModelSearchAvailability availability() const override { return m_availability; }
    std::shared_ptr<LanguageModelSession> makeSession(const QString &instructions) override
    {
        ++sessionsMade;
        // Unlike the counters this string is not atomic, so it must not be read while another
        // thread makes a session.
        lastInstructions = instructions;
        return std::make_shared<Session>(*this);
    }

    ModelSearchAvailability m_availability = ModelSearchAvailability::available;
    std::atomic_int sessionsMade { 0 };
    std::atomic_int prewarms { 0 };
    std::atomic_int requests { 0 };
    QString lastInstructions;

private:
    class Session final : public LanguageModelSession
    {
    public:
        explicit Session(ScriptedLanguageModel &model)
            : m_model(model)
        { }
        Answer respond(const QString &prompt, const std::atomic_bool &cancelled) override
        {
            // Counted before the script runs, so a request still waiting inside it already shows.
            ++m_model.requests;
            return m_model.m_respond(prompt, cancelled);
        }
        void prewarm() override { ++m_model.prewarms; }

    private:
        ScriptedLanguageModel &m_model;
    };

    Respond m_respond;
};

} // namespace fq::test
