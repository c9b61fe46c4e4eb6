// The language model the search field asks: a .gguf instruct model the user puts in the models
// folder, run on the CPU by llama.cpp. Its answer is held to ModelSearchQuery's schema by a grammar
// the sampler follows, so it is always one JSON object with the eighteen fields in order.
#pragma once

#include "search/ModelSessionBox.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <memory>
#include <mutex>
#include <string>

namespace fq {

// Any thread. The model is loaded when the first session needs it, once for every session, and
// again when the folder offers another file; a file that fails to load is not tried again until
// it changes. A session keeps one llama.cpp context, whose evaluated tokens the next session with
// the same instructions starts from.
class OnDeviceLanguageModel final : public LanguageModel, public std::enable_shared_from_this<OnDeviceLanguageModel>
{
public:
    struct Options {
        // Threads llama.cpp computes on.
        int threads = defaultThreads();
        // Most tokens of instructions, search text and answer together (less when the model was
        // trained on fewer).
        int contextSize = 4096;
    };

    explicit OnDeviceLanguageModel(QString folder);
    OnDeviceLanguageModel(QString folder, Options options);
    ~OnDeviceLanguageModel() override;
    // The program's model, in onDeviceModelsFolder().
    static const std::shared_ptr<OnDeviceLanguageModel> &shared();
    static int defaultThreads();

    // The model file the folder offers: its first ".gguf" file by name; empty when none.
    QString modelFile() const;
    // modelNotReady without a model file or with one that failed to load, deviceNotEligible when
    // llama.cpp found no CPU backend it can run here.
    ModelSearchAvailability availability() const override;
    std::optional<QString> availabilityMessage() const override;
    std::shared_ptr<LanguageModelSession> makeSession(const QString &instructions) override;

    // ModelSearchQuery's schema as llama.cpp's grammar; made once.
    static const std::string &grammar();

    // What the last request of any session took, in tokens (for benchmarks).
    struct Figures {
        int promptTokens = 0;
        // Of those, the ones evaluated anew (the rest were already in the context).
        int evaluatedTokens = 0;
        int answerTokens = 0;
    };
    Figures lastFigures() const;

    struct Loaded;
    struct Context;

private:
    friend class OnDeviceSession;
    struct FileIdentity {
        QString path;
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const FileIdentity &) const = default;
    };
    FileIdentity currentFile() const;
    // The loaded model of the current file, or its load error.
    std::shared_ptr<Loaded> load(QString &error);
    // A context of the loaded model: the spare one when it belongs to it, else a new one.
    std::unique_ptr<Context> takeContext(const std::shared_ptr<Loaded> &model, QString &error);
    void giveBackContext(std::unique_ptr<Context> context);
    void recordFigures(const Figures &figures);

    const QString m_folder;
    const Options m_options;
    std::mutex m_loadMutex;
    mutable std::mutex m_mutex;
    std::shared_ptr<Loaded> m_loaded;
    FileIdentity m_failedFile;
    QString m_failure;
    std::unique_ptr<Context> m_spare;
    Figures m_figures;
};

} // namespace fq
