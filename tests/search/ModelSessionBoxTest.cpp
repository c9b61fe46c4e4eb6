// The conversation with a scripted language model: when a session is reused and when it is let go,
// the time limit, the instructions' five-minute cache and the log line of each outcome.
#include "search/ModelSessionBox.h"

#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"

#include "ProgramLog.h"
#include "ScriptedLanguageModel.h"
#include "support/MainQueuePump.h"

#include <QtCore/QLocale>

#include <gtest/gtest.h>

namespace fq {
namespace {

using namespace std::chrono_literals;
using test::ScriptedLanguageModel;


// Drives ModelSessionBox and interpretWithModel with a scripted model that answers from a lambda
// or a fixed value and counts prewarms, sessions and requests. What the box did is read from those
// counters and from holdsSession; what a reading did is read from its result and the log. Log
// lines are compared with a count taken just before, because earlier readings may have written the
// same text. The setting and the default locale outlive a test, so the tests that change them put
// them back.
ModelSearchQuery dogs()
{
    ModelSearchQuery answer;
    answer.terms = { "dog" };
    return answer;
}

TEST(ModelSessionBoxTest, ASessionServesOneCompletedRequestAndSurvivesFailures)
{
    // One model serves the whole test, so sessionsMade adds up across both halves; this flag turns
    // its script from answers to refusals.
    std::atomic_bool fail { false };
    auto model = std::make_shared<ScriptedLanguageModel>([&](const QString &, const std::atomic_bool &) {
        return fail ? LanguageModel::Answer(LanguageModel::GenerationError { "refusal" }) : LanguageModel::Answer(dogs());
    });
    ModelSessionBox box(model);
    const QString rules = QStringLiteral("rules");

    box.prewarm(rules);
    EXPECT_EQ(model->prewarms, 1);
    ASSERT_TRUE(box.respond(QStringLiteral("a"), rules, 10s));
    EXPECT_EQ(model->sessionsMade, 1) << "the request uses the prewarmed session";
    EXPECT_FALSE(box.holdsSession()) << "and lets it go once it answered";
    ASSERT_TRUE(box.respond(QStringLiteral("b"), rules, 10s));
    EXPECT_EQ(model->sessionsMade, 2);

    fail = true;
    // Request "b" let session 2 go, so the first failure makes session 3 and the next three reuse
    // it. It is still held after the fourth: the limit of four turns takes effect when a fifth
    // request comes.
    for (int request = 1; request <= 4; ++request) {
        const auto answer = box.respond(QStringLiteral("c"), rules, 10s);
        ASSERT_TRUE(answer && std::holds_alternative<LanguageModel::GenerationError>(*answer));
        EXPECT_TRUE(box.holdsSession());
    }
    EXPECT_EQ(model->sessionsMade, 3) << "a failed request keeps its session for the next three";
    box.respond(QStringLiteral("c"), rules, 10s);
    EXPECT_EQ(model->sessionsMade, 4) << "past the turn limit a new one is made";
    // The session held here has served a single request, well below its limit, so the change of
    // instructions alone accounts for the new one.
    box.respond(QStringLiteral("c"), QStringLiteral("other rules"), 10s);
    EXPECT_EQ(model->sessionsMade, 5) << "other instructions, another session";
    EXPECT_EQ(model->lastInstructions, QStringLiteral("other rules"));
}

TEST(ModelSessionBoxTest, ARequestPastItsLimitIsCancelledAndItsSessionLetGo)
{
    std::atomic_bool sawCancel { false };
    auto model = std::make_shared<ScriptedLanguageModel>([&](const QString &, const std::atomic_bool &cancelled) {
        // A model that never answers on its own.
        while (!cancelled)
            std::this_thread::sleep_for(1ms);
        // Reached once the flag passed in is set, so the check after respond covers both the
        // cancelling and the wait for the script to end.
        sawCancel = true;
        return LanguageModel::Answer(LanguageModel::OtherError { "cancelled" });
    });
    auto box = std::make_shared<ModelSessionBox>(model);
    EXPECT_FALSE(box->respond(QStringLiteral("dogs"), QStringLiteral("rules"), 50ms));
    EXPECT_TRUE(sawCancel) << "the cancelled request has ended when the box answers";
    EXPECT_FALSE(box->holdsSession());

    const qsizetype before = test::timesLogged(QStringLiteral("🔮 Search AI: «dogs on the beach» oltre i 50 ms, resta la grammatica"));
    EXPECT_FALSE(interpretWithModel(QStringLiteral("dogs on the beach"), { box, {}, {}, 50ms }));
    EXPECT_EQ(test::timesLogged(QStringLiteral("🔮 Search AI: «dogs on the beach» oltre i 50 ms, resta la grammatica")), before + 1);
    // Session 1 came from the direct respond call, session 2 from interpretWithModel; a count of 1
    // would mean the cancelled session was used again.
    EXPECT_EQ(model->sessionsMade, 2) << "the next request makes a new session";
}

TEST(ModelSessionBoxTest, EachOutcomeOfAReadingIsOneLogLine)
{
    const QString text = QStringLiteral("dogs on the beach");
    // Each reading gets its own model and box, so no session or request count carries over between
    // outcomes.
    const auto reading = [](LanguageModel::Answer answer) {
        return ModelReading { std::make_shared<ModelSessionBox>(std::make_shared<ScriptedLanguageModel>(answer)), {}, {}, 10s };
    };
    const auto read = interpretWithModel(text, reading(dogs()));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->interpretedByModel);
    EXPECT_EQ(read->rawText, text);

    const qsizetype refused = test::timesLogged(QStringLiteral("» rifiutata dal modello — refusal"));
    EXPECT_FALSE(interpretWithModel(text, reading(LanguageModel::GenerationError { "refusal" })));
    EXPECT_EQ(test::timesLogged(QStringLiteral("» rifiutata dal modello — refusal")), refused + 1);

    // An explanation gives the search nothing to look for, so a query holding just that is empty
    // after validation and yields no reading.
    ModelSearchQuery onlyWords;
    onlyWords.explanation = { "dog" };
    const qsizetype empty = test::timesLogged(QStringLiteral("» → struct vuota dopo la validazione ("));
    EXPECT_FALSE(interpretWithModel(text, reading(onlyWords)));
    EXPECT_EQ(test::timesLogged(QStringLiteral("» → struct vuota dopo la validazione (")), empty + 1);

    EXPECT_FALSE(interpretWithModel(text, { std::make_shared<ModelSessionBox>(LanguageModel::unavailable()), {}, {}, 10s }));
    Defaults::shared().setValue(QStringLiteral("TWSearchModelInterpretation"), false);
    const auto off = reading(dogs());
    EXPECT_FALSE(interpretWithModel(text, off)) << "switched off";
    // The check above is an EXPECT, which does not leave the test on failure, so the setting is
    // removed either way.
    Defaults::shared().remove(QStringLiteral("TWSearchModelInterpretation"));
    EXPECT_EQ(static_cast<ScriptedLanguageModel &>(*off.box->model()).requests, 0) << "never asked while off";
}

TEST(ModelSessionBoxTest, InstructionsAreBuiltAgainOnlyAfterFiveMinutes)
{
    ManualClock clock(QDateTime(QDate(2025, 6, 15), QTime(12, 0)));
    int built = 0;
    ModelInstructions instructions([&] {
        ModelLibrary library;
        // The tag carries the build number, so the text itself tells which build it came from.
        library.tags = { QStringLiteral("tag%1").arg(++built) };
        return library;
    });
    const QString first = instructions.text();
    EXPECT_TRUE(first.contains(QStringLiteral("TODAY IS 2025-06-15 and the user's time zone is ")));
    EXPECT_TRUE(first.endsWith(QStringLiteral("(use these words):\ntag1")));
    clock.advance(10s);
    EXPECT_EQ(instructions.text(), first) << "the index changed, the cached text stays";
    // 10 s and 291 s make 301 s since the first build, one second past the 300 s the text is kept.
    clock.advance(291s);
    EXPECT_TRUE(instructions.text().endsWith(QStringLiteral("\ntag2")));
    EXPECT_EQ(built, 2);
}

TEST(ModelSessionBoxTest, TheLanguageIsNamedInItsOwnWords)
{
    // A default-constructed QLocale copies the current default, which is process-wide; the last
    // line restores it from here.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    EXPECT_EQ(modelInstructionsLanguageName(), QStringLiteral("italiano"));
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(modelInstructionsLanguageName(), QStringLiteral("English")) << "a locale without a language";
    QLocale::setDefault(before);
}

} // namespace
} // namespace fq
