// The language model the search field asks: a .gguf instruct model the user puts in the models
// folder, run on the CPU by llama.cpp. Its answer is held to ModelSearchQuery's schema by a grammar
// the sampler follows, so it is always one JSON object with the eighteen fields in order.
#pragma once

#include "search/ModelFileChecks.h"
#include "search/ModelSessionBox.h"

#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace fq {

// Any thread. The model is loaded when the first session needs it, once for every session, and
// again when the folder offers another file; a file not read before is opened apart first
// (ModelFileChecks.h), since llama.cpp aborts on some damaged files, and one that fails is not
// tried again until it changes, in this run or a later one. A session keeps one llama.cpp context,
// whose evaluated tokens the next session with the same instructions starts from; a session whose
// model file was replaced starts from the new model.
class OnDeviceLanguageModel final : public LanguageModel, public std::enable_shared_from_this<OnDeviceLanguageModel>
{
public:
    // The longest a model file may take to open apart.
    static constexpr std::chrono::seconds kCheckLimit { 120 };
    struct Options {
        // Threads llama.cpp computes on; 0: as many as threadsFor() gives at each request.
        int threads = 0;
        // Most tokens of instructions, search text and answer together (less when the model was
        // trained on fewer).
        int contextSize = 4096;
        std::chrono::milliseconds checkLimit = kCheckLimit;
    };

    explicit OnDeviceLanguageModel(QString folder);
    OnDeviceLanguageModel(QString folder, Options options);
    ~OnDeviceLanguageModel() override;
    // The program's model, in onDeviceModelsFolder().
    static const std::shared_ptr<OnDeviceLanguageModel> &shared();
    // The most threads a reading takes; it takes half the cores at most too, so the grid and the
    // indexer go on meanwhile.
    static constexpr int kMostThreads = 4;
    // The threads for a reading on `cores` cores while `running` threads of the computer run or are
    // ready to (this one among them): llama.cpp's threads wait for one another at every step, so one
    // that has to wait for a core holds up all the others, and on a busy computer fewer threads
    // read faster. Half the cores at most, no more than are free, at least one.
    static int threadsFor(int cores, int running);
    // threadsFor() of this computer now.
    static int threadsNow();
    // Loads the model here as the program does and makes a context of `contextSize` tokens:
    // nothing when both succeed, else why not. For fenquill-model-check.
    static std::optional<QString> openHere(const QString &path, int contextSize);

    QString folder() const { return m_folder; }
    // The model file the folder offers: its first ".gguf" file by name; empty when none.
    QString modelFile() const;
    // modelNotReady without a model file or with one that failed to load, deviceNotEligible when
    // llama.cpp found no CPU backend it can run here.
    ModelSearchAvailability availability() const override;
    std::optional<QString> availabilityMessage() const override;
    // Why the folder's model file is not used when it failed to load, in this run or an earlier
    // one; nothing otherwise (no file too).
    std::optional<QString> failedFileMessage() const;
    std::shared_ptr<LanguageModelSession> makeSession(const QString &instructions) override;

    // ModelSearchQuery's schema as llama.cpp's grammar; made once.
    static const std::string &grammar();

    // What the last request of any session took, in tokens (for benchmarks).
    struct Figures {
        int promptTokens = 0;
        // Of those, the ones evaluated anew (the rest were already in the context).
        int evaluatedTokens = 0;
        int answerTokens = 0;
        // The threads it was read on.
        int threads = 0;
    };
    Figures lastFigures() const;

    struct Loaded;
    struct Context;

private:
    friend class OnDeviceSession;
    using FileIdentity = ModelFileState;
    FileIdentity currentFile() const;
    // The reason the file failed, in this run or an earlier one; nothing when it did not.
    std::optional<QString> failure(const FileIdentity &file) const;
    // The loaded model of the current file, or its load error.
    std::shared_ptr<Loaded> load(QString &error);
    // A context of the loaded model: the spare one when it belongs to it, else a new one.
    std::unique_ptr<Context> takeContext(const std::shared_ptr<Loaded> &model, QString &error);
    void giveBackContext(std::unique_ptr<Context> context);
    void recordFigures(const Figures &figures);
    int threadsForReading() const;

    const QString m_folder;
    const Options m_options;
    ModelFileChecks &m_checks;
    std::mutex m_loadMutex;
    FileIdentity m_uncheckedLogged; // guarded by m_loadMutex
    mutable std::mutex m_mutex;
    std::shared_ptr<Loaded> m_loaded;
    FileIdentity m_failedFile;
    QString m_failure;
    std::unique_ptr<Context> m_spare;
    Figures m_figures;
};

} // namespace fq
