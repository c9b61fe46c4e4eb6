// The language model the search field asks; see OnDeviceLanguageModel.h.
#include "search/OnDeviceLanguageModel.h"

#include "platform/threads/AvailableCores.h"
#include "search/OnDeviceModels.h"
#include "search/SearchEngine.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>

#include <common/json-schema-to-grammar.h>
#include <ggml-backend.h>
#include <llama.h>

#include <link.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace fq {

namespace {

QString trLanguageModel(const char *source)
{
    return QCoreApplication::translate("SearchModel", source);
}

void logLanguageModel(const QString &line)
{
    BufferedLogger::shared().log(QStringLiteral("🔮 Search AI: ") + line);
}

// llama.cpp talks a lot on its own log; only the errors of a load are kept, as the load's reason.
thread_local std::string *llamaErrors = nullptr;
thread_local bool llamaLastWasError = false;

void llamaLog(ggml_log_level level, const char *text, void *)
{
    const bool error = level == GGML_LOG_LEVEL_ERROR || (level == GGML_LOG_LEVEL_CONT && llamaLastWasError);
    if (level != GGML_LOG_LEVEL_CONT)
        llamaLastWasError = error;
    if (error && llamaErrors && text)
        llamaErrors->append(text);
}

// The folder llama.cpp's own library was loaded from: its CPU backends lie beside it.
QString llamaLibraryFolder()
{
    QString folder;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            const QFileInfo file(QString::fromLocal8Bit(info->dlpi_name ? info->dlpi_name : ""));
            if (!file.fileName().startsWith(QStringLiteral("libllama.")))
                return 0;
            *static_cast<QString *>(data) = file.absolutePath();
            return 1;
        },
        &folder);
    return folder;
}

struct Backend {
    bool ready = false;
    QString problem;
};

// Once for the process.
const Backend &llamaBackend()
{
    static const Backend backend = [] {
        llama_log_set(&llamaLog, nullptr);
        llama_backend_init();
        const QString folder = llamaLibraryFolder();
        ggml_backend_load_all_from_path(folder.toLocal8Bit().constData());
        if (ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU))
            return Backend { true, {} };
        return Backend { false, trLanguageModel("llama.cpp found no CPU backend it can run in %1").arg(folder) };
    }();
    return backend;
}

// A context as every session makes it.
llama_context_params contextParameters(const llama_model *model, int contextSize, int threads)
{
    llama_context_params params = llama_context_default_params();
    const int trained = llama_model_n_ctx_train(model);
    params.n_ctx = uint32_t(trained > 0 ? std::min(contextSize, trained) : contextSize);
    params.n_batch = params.n_ubatch = 512;
    params.n_seq_max = 1;
    params.n_threads = params.n_threads_batch = threads;
    params.no_perf = true;
    return params;
}

// The first error llama.cpp gave, which names the cause (the later ones only say that the load
// failed), without the name of its function; a general reason when it gave none.
QString loadProblem(const std::string &errors)
{
    const QStringList lines = QString::fromStdString(errors).split(u'\n', Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return trLanguageModel("not a model llama.cpp can read");
    static const QRegularExpression function(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*: "));
    return lines.first().trimmed().remove(function);
}

bool abortWhenCancelled(void *data);

// The most likely token the grammar allows (greedy sampling under the grammar), told to the grammar;
// LLAMA_TOKEN_NULL when it allows none. The most likely tokens of all are tried first, best first:
// a model that has learnt JSON mostly picks an allowed one among them, and checking every token of
// a large vocabulary against the grammar at each step costs more than the model's own step.
llama_token nextToken(llama_sampler *grammar, const float *logits, std::vector<llama_token_data> &candidates)
{
    constexpr size_t likeliest = 32;
    const size_t count = candidates.size();
    for (size_t token = 0; token < count; ++token)
        candidates[token] = { llama_token(token), logits[token], 0.f };
    const auto moreLikely = [](const llama_token_data &a, const llama_token_data &b) { return a.logit > b.logit; };
    const size_t first = std::min(likeliest, count);
    std::partial_sort(candidates.begin(), candidates.begin() + qsizetype(first), candidates.end(), moreLikely);
    std::vector<llama_token_data> head(candidates.begin(), candidates.begin() + qsizetype(first));
    llama_token_data_array few { head.data(), head.size(), -1, true };
    llama_sampler_apply(grammar, &few);
    // The grammar only ever lowers a logit to minus infinity: the first finite one is the best.
    auto chosen = std::find_if(few.data, few.data + few.size, [](const llama_token_data &d) { return std::isfinite(d.logit); });
    if (chosen == few.data + few.size) {
        llama_token_data_array all { candidates.data(), candidates.size(), -1, false };
        llama_sampler_apply(grammar, &all);
        chosen = std::max_element(all.data, all.data + all.size,
            [](const llama_token_data &a, const llama_token_data &b) { return a.logit < b.logit; });
        if (chosen == all.data + all.size || !std::isfinite(chosen->logit))
            return LLAMA_TOKEN_NULL;
    }
    const llama_token best = chosen->id;
    llama_sampler_accept(grammar, best);
    return best;
}

} // namespace

struct OnDeviceLanguageModel::Loaded {
    FileIdentity file;
    llama_model *model = nullptr;
    const llama_vocab *vocab = nullptr;

    ~Loaded() { llama_model_free(model); }
};

struct OnDeviceLanguageModel::Context {
    std::shared_ptr<Loaded> model;
    llama_context *context = nullptr;
    // The tokens the context's memory holds, in order, and how many of the last prompt's were
    // already there.
    std::vector<llama_token> evaluated;
    size_t reused = 0;
    // The flag of the request running on it, for the abort callback.
    std::atomic<const std::atomic_bool *> cancelled { nullptr };

    ~Context() { llama_free(context); }
};

namespace {

bool abortWhenCancelled(void *data)
{
    const auto *context = static_cast<const OnDeviceLanguageModel::Context *>(data);
    const std::atomic_bool *cancelled = context->cancelled.load();
    return cancelled && cancelled->load();
}

std::vector<llama_token> tokenize(const llama_vocab *vocab, const std::string &text)
{
    const int needed = -llama_tokenize(vocab, text.data(), int(text.size()), nullptr, 0, true, true);
    std::vector<llama_token> tokens(std::max(needed, 0));
    const int count = llama_tokenize(vocab, text.data(), int(text.size()), tokens.data(), int(tokens.size()), true, true);
    tokens.resize(std::max(count, 0));
    return tokens;
}

std::string piece(const llama_vocab *vocab, llama_token token)
{
    std::string text(64, '\0');
    int length = llama_token_to_piece(vocab, token, text.data(), int(text.size()), 0, false);
    if (length < 0) {
        text.resize(size_t(-length));
        length = llama_token_to_piece(vocab, token, text.data(), int(text.size()), 0, false);
    }
    text.resize(size_t(std::max(length, 0)));
    return text;
}

// The instructions with the schema as the system's message and the text as the user's, in the
// model's own chat form (ChatML when it names none this llama.cpp knows).
std::string renderChat(const llama_model *model, const QString &instructions, const QString &text)
{
    const std::string system = (instructions
        + QStringLiteral("\n\nAnswer with one JSON object that follows this JSON schema:\n")
        + QString::fromUtf8(ModelSearchQuery::jsonSchema())).toStdString();
    const std::string user = text.toStdString();
    const llama_chat_message messages[] = { { "system", system.c_str() }, { "user", user.c_str() } };
    const auto apply = [&](const char *form) {
        std::string out(system.size() * 2 + user.size() + 512, '\0');
        int length = llama_chat_apply_template(form, messages, 2, true, out.data(), int(out.size()));
        if (length > int(out.size())) {
            out.resize(size_t(length));
            length = llama_chat_apply_template(form, messages, 2, true, out.data(), int(out.size()));
        }
        out.resize(size_t(std::max(length, 0)));
        return length < 0 ? std::optional<std::string>() : std::optional(out);
    };
    if (const char *own = llama_model_chat_template(model, nullptr)) {
        if (auto rendered = apply(own))
            return *rendered;
    }
    return apply("chatml").value_or(system + "\n" + user + "\n");
}

} // namespace

// One conversation: a context of the loaded model, made when first needed and given back to the
// model at the end for the next session to start from.
class OnDeviceSession final : public LanguageModelSession
{
public:
    OnDeviceSession(std::shared_ptr<OnDeviceLanguageModel> owner, QString instructions)
        : m_owner(std::move(owner))
        , m_instructions(std::move(instructions))
    { }
    ~OnDeviceSession() override
    {
        if (m_context)
            m_owner->giveBackContext(std::move(m_context));
    }

    LanguageModel::Answer respond(const QString &prompt, const std::atomic_bool &cancelled) override;
    void prewarm() override;

private:
    using Context = OnDeviceLanguageModel::Context;
    // Under m_mutex. Nothing, with the reason, when the model does not load.
    Context *context(QString &error);
    // Brings the context's memory to `tokens`, from the longest prefix it already holds; the last
    // token's logits are then ready. An error's log name, or nothing.
    std::optional<LanguageModel::Answer> evaluate(Context &context, const std::vector<llama_token> &tokens);

    const std::shared_ptr<OnDeviceLanguageModel> m_owner;
    const QString m_instructions;
    std::mutex m_mutex;
    std::unique_ptr<Context> m_context;
    int m_threads = 0;
};

OnDeviceSession::Context *OnDeviceSession::context(QString &error)
{
    // A model file replaced since (a session held after an error lives on) is not answered from.
    if (m_context && !(m_context->model->file == m_owner->currentFile()))
        m_context.reset();
    if (!m_context) {
        const std::shared_ptr<OnDeviceLanguageModel::Loaded> model = m_owner->load(error);
        if (!model)
            return nullptr;
        m_context = m_owner->takeContext(model, error);
        if (!m_context)
            return nullptr;
    }
    // As many threads as there are free cores now.
    m_threads = m_owner->threadsForReading();
    llama_set_n_threads(m_context->context, m_threads, m_threads);
    return m_context.get();
}

std::optional<LanguageModel::Answer> OnDeviceSession::evaluate(Context &context, const std::vector<llama_token> &tokens)
{
    if (tokens.empty())
        return LanguageModel::OtherError { trLanguageModel("the prompt has no tokens") };
    if (tokens.size() >= llama_n_ctx(context.context))
        return LanguageModel::GenerationError { QStringLiteral("context window") };
    size_t kept = 0;
    while (kept < context.evaluated.size() && kept < tokens.size() && context.evaluated[kept] == tokens[kept])
        ++kept;
    // The last token is always evaluated again: its logits start the answer.
    kept = std::min(kept, tokens.size() - 1);
    llama_memory_t memory = llama_get_memory(context.context);
    llama_memory_seq_rm(memory, 0, llama_pos(kept), -1);
    context.evaluated.resize(kept);
    context.reused = kept;
    const size_t batch = llama_n_batch(context.context);
    for (size_t next = kept; next < tokens.size(); next += batch) {
        const int count = int(std::min(batch, tokens.size() - next));
        const int status
            = llama_decode(context.context, llama_batch_get_one(const_cast<llama_token *>(tokens.data() + next), count));
        if (status != 0) {
            // What a failed batch left in the memory is unknown: start again from nothing next time.
            llama_memory_clear(memory, true);
            context.evaluated.clear();
            if (status == 2)
                return LanguageModel::OtherError { trLanguageModel("cancelled") };
            return LanguageModel::OtherError { trLanguageModel("llama.cpp could not evaluate the prompt (%1)").arg(status) };
        }
        context.evaluated.insert(context.evaluated.end(), tokens.begin() + qsizetype(next), tokens.begin() + qsizetype(next) + count);
    }
    return std::nullopt;
}

void OnDeviceSession::prewarm()
{
    std::lock_guard lock(m_mutex);
    QString error;
    Context *context = this->context(error);
    if (!context)
        return;
    // The instructions and the start of an empty turn: every request shares this much.
    const std::atomic_bool never { false };
    context->cancelled = &never;
    evaluate(*context, tokenize(context->model->vocab, renderChat(context->model->model, m_instructions, QString())));
    context->cancelled = nullptr;
}

LanguageModel::Answer OnDeviceSession::respond(const QString &prompt, const std::atomic_bool &cancelled)
{
    std::lock_guard lock(m_mutex);
    QString error;
    Context *context = this->context(error);
    if (!context)
        return LanguageModel::OtherError { error };
    const llama_vocab *vocab = context->model->vocab;
    const std::string &grammarText = OnDeviceLanguageModel::grammar();
    const std::unique_ptr<llama_sampler, decltype(&llama_sampler_free)> grammar(
        grammarText.empty() ? nullptr : llama_sampler_init_grammar(vocab, grammarText.c_str(), "root"),
        &llama_sampler_free);
    if (!grammar)
        return LanguageModel::OtherError { trLanguageModel("llama.cpp refused the answer's grammar") };

    context->cancelled = &cancelled;
    struct Clear {
        Context *context;
        ~Clear() { context->cancelled = nullptr; }
    } clear { context };
    const std::vector<llama_token> tokens = tokenize(vocab, renderChat(context->model->model, m_instructions, prompt));
    if (auto failure = evaluate(*context, tokens))
        return *failure;
    OnDeviceLanguageModel::Figures figures;
    figures.promptTokens = int(tokens.size());
    figures.evaluatedTokens = int(tokens.size() - context->reused);
    figures.threads = m_threads;
    std::string answer;
    const size_t window = llama_n_ctx(context->context);
    const int vocabularySize = llama_vocab_n_tokens(vocab);
    std::vector<llama_token_data> candidates(size_t(std::max(vocabularySize, 0)));
    int answerTokens = 0;
    for (;;) {
        if (cancelled)
            return LanguageModel::OtherError { trLanguageModel("cancelled") };
        llama_token token = 0;
        try {
            token = nextToken(grammar.get(), llama_get_logits_ith(context->context, -1), candidates);
        } catch (const std::exception &) {
            token = LLAMA_TOKEN_NULL;
        }
        // The grammar found no token of this vocabulary to go on with.
        if (token == LLAMA_TOKEN_NULL)
            return LanguageModel::GenerationError { QStringLiteral("decoding failure") };
        if (llama_vocab_is_eog(vocab, token))
            break;
        const std::string text = piece(vocab, token);
        answer += text;
        ++answerTokens;
        // The object is whole at its last brace: nothing after it can change the answer.
        if (text.find('}') != std::string::npos && QJsonDocument::fromJson(QByteArray::fromStdString(answer)).isObject())
            break;
        if (context->evaluated.size() + 1 >= window)
            return LanguageModel::GenerationError { QStringLiteral("context window") };
        const int status = llama_decode(context->context, llama_batch_get_one(&token, 1));
        if (status != 0) {
            llama_memory_clear(llama_get_memory(context->context), true);
            context->evaluated.clear();
            if (status == 2)
                return LanguageModel::OtherError { trLanguageModel("cancelled") };
            return LanguageModel::OtherError { trLanguageModel("llama.cpp could not go on with the answer (%1)").arg(status) };
        }
        context->evaluated.push_back(token);
    }
    figures.answerTokens = answerTokens;
    m_owner->recordFigures(figures);
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(answer));
    std::optional<ModelSearchQuery> query
        = document.isObject() ? ModelSearchQuery::fromContent(document.object().toVariantMap()) : std::nullopt;
    if (!query)
        return LanguageModel::GenerationError { QStringLiteral("decoding failure") };
    return *query;
}

OnDeviceLanguageModel::OnDeviceLanguageModel(QString folder)
    : OnDeviceLanguageModel(std::move(folder), Options {})
{
}

OnDeviceLanguageModel::OnDeviceLanguageModel(QString folder, Options options)
    : m_folder(std::move(folder))
    , m_options(options)
    , m_checks(ModelFileChecks::shared())
{
}

OnDeviceLanguageModel::~OnDeviceLanguageModel() = default;

const std::shared_ptr<OnDeviceLanguageModel> &OnDeviceLanguageModel::shared()
{
    // Never destroyed: llama.cpp's own statics may be gone by the end of the process.
    static const auto *model
        = new std::shared_ptr<OnDeviceLanguageModel>(std::make_shared<OnDeviceLanguageModel>(onDeviceModelsFolder()));
    return *model;
}

int OnDeviceLanguageModel::threadsFor(int cores, int running)
{
    const int free = cores - std::max(running - 1, 0);
    return std::clamp(std::min(cores / 2, free), 1, kMostThreads);
}

int OnDeviceLanguageModel::threadsNow()
{
    const int cores = threads::availableCores();
    // Unknown: as on a computer with nothing else to do.
    return threadsFor(cores, threads::runningThreads().value_or(1));
}

int OnDeviceLanguageModel::threadsForReading() const
{
    return m_options.threads > 0 ? m_options.threads : threadsNow();
}

OnDeviceLanguageModel::Figures OnDeviceLanguageModel::lastFigures() const
{
    std::lock_guard lock(m_mutex);
    return m_figures;
}

void OnDeviceLanguageModel::recordFigures(const Figures &figures)
{
    std::lock_guard lock(m_mutex);
    m_figures = figures;
}

OnDeviceLanguageModel::FileIdentity OnDeviceLanguageModel::currentFile() const
{
    const QFileInfoList files
        = QDir(m_folder).entryInfoList({ QStringLiteral("*.gguf") }, QDir::Files | QDir::Readable, QDir::Name);
    if (files.isEmpty())
        return {};
    return ModelFileState::of(files.first().absoluteFilePath());
}

QString OnDeviceLanguageModel::modelFile() const
{
    return currentFile().path;
}

ModelSearchAvailability OnDeviceLanguageModel::availability() const
{
    const FileIdentity file = currentFile();
    if (file.path.isEmpty())
        return ModelSearchAvailability::modelNotReady;
    if (!llamaBackend().ready)
        return ModelSearchAvailability::deviceNotEligible;
    return failure(file) ? ModelSearchAvailability::modelNotReady : ModelSearchAvailability::available;
}

std::optional<QString> OnDeviceLanguageModel::failure(const FileIdentity &file) const
{
    {
        std::lock_guard lock(m_mutex);
        if (file == m_failedFile)
            return m_failure;
    }
    // A file that failed in an earlier run is not even prewarmed.
    if (const std::optional<ModelCheckVerdict> verdict = m_checks.remembered({ file }); verdict && !verdict->loaded)
        return verdict->reason;
    return std::nullopt;
}

std::optional<QString> OnDeviceLanguageModel::availabilityMessage() const
{
    const FileIdentity file = currentFile();
    const QString grammarReads = trLanguageModel("The search grammar reads your phrases, as it always has.");
    if (!file.path.isEmpty() && !llamaBackend().ready)
        return trLanguageModel("This computer cannot run the language model: %1.").arg(llamaBackend().problem) + u' '
            + grammarReads;
    if (const std::optional<QString> failed = failedFileMessage())
        return *failed + u' ' + grammarReads;
    if (file.path.isEmpty())
        return modelNotInstalledMessage(m_folder);
    return LanguageModel::availabilityMessage();
}

std::optional<QString> OnDeviceLanguageModel::failedFileMessage() const
{
    const FileIdentity file = currentFile();
    if (file.path.isEmpty())
        return std::nullopt;
    const std::optional<QString> reason = failure(file);
    if (!reason)
        return std::nullopt;
    return trLanguageModel("The language model %1 could not be loaded: %2.").arg(QFileInfo(file.path).fileName(), *reason);
}

std::shared_ptr<LanguageModelSession> OnDeviceLanguageModel::makeSession(const QString &instructions)
{
    // The sessions share the model and hand their context back to it: they keep it alive.
    return std::make_shared<OnDeviceSession>(shared_from_this(), instructions);
}

std::shared_ptr<OnDeviceLanguageModel::Loaded> OnDeviceLanguageModel::load(QString &error)
{
    // One load at a time; the state lock is taken only to look and to store, so the availability
    // answers at once while a large file loads.
    std::lock_guard loading(m_loadMutex);
    const FileIdentity file = currentFile();
    if (file.path.isEmpty()) {
        error = trLanguageModel("no language model in %1").arg(m_folder);
        return nullptr;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_loaded && m_loaded->file == file)
            return m_loaded;
        if (file == m_failedFile) {
            error = m_failure;
            return nullptr;
        }
    }
    if (!llamaBackend().ready) {
        error = llamaBackend().problem;
        return nullptr;
    }
    const QString name = QFileInfo(file.path).fileName();
    const auto failed = [&](const QString &reason) -> std::shared_ptr<Loaded> {
        std::lock_guard lock(m_mutex);
        m_failedFile = file;
        m_failure = reason;
        error = m_failure;
        logLanguageModel(QStringLiteral("modello «%1» non caricato — %2").arg(loggable(name), loggable(m_failure)));
        return nullptr;
    };
    // llama.cpp aborts the process on some damaged files: one not read before is opened apart first.
    QString unchecked;
    const std::optional<ModelCheckVerdict> verdict = m_checks.check({ file },
        { QLatin1String(modelcheck::kLanguageModel), file.path, QString::number(m_options.contextSize) }, m_options.checkLimit,
        &unchecked);
    if (!verdict) {
        // Nothing is known of the file: it is not loaded, and not held against it either.
        error = trLanguageModel("%1 could not be opened apart: %2").arg(name, unchecked);
        if (!(m_uncheckedLogged == file))
            logLanguageModel(QStringLiteral("modello «%1» non aperto — %2").arg(loggable(name), loggable(unchecked)));
        m_uncheckedLogged = file;
        return nullptr;
    }
    if (!verdict->loaded)
        return failed(verdict->reason);
    QElapsedTimer timer;
    timer.start();
    std::string errors;
    llamaErrors = &errors;
    llama_model *model = nullptr;
    try {
        model = llama_model_load_from_file(file.path.toLocal8Bit().constData(), llama_model_default_params());
    } catch (...) {
        model = nullptr;
    }
    llamaErrors = nullptr;
    if (!model) {
        const QString reason = loadProblem(errors);
        m_checks.remember({ file }, { false, true, reason, {} });
        return failed(reason);
    }
    std::lock_guard lock(m_mutex);
    auto loaded = std::make_shared<Loaded>();
    loaded->file = file;
    loaded->model = model;
    loaded->vocab = llama_model_get_vocab(model);
    m_loaded = loaded;
    m_spare.reset();
    logLanguageModel(QStringLiteral("modello «%1» caricato in %2 ms").arg(loggable(name)).arg(timer.elapsed()));
    return loaded;
}

std::unique_ptr<OnDeviceLanguageModel::Context> OnDeviceLanguageModel::takeContext(
    const std::shared_ptr<Loaded> &model, QString &error)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_spare && m_spare->model == model)
            return std::move(m_spare);
    }
    auto context = std::make_unique<Context>();
    context->model = model;
    llama_context_params params = contextParameters(model->model, m_options.contextSize, threadsForReading());
    params.abort_callback = &abortWhenCancelled;
    params.abort_callback_data = context.get();
    try {
        context->context = llama_init_from_model(model->model, params);
    } catch (...) {
        context->context = nullptr;
    }
    if (!context->context) {
        error = trLanguageModel("llama.cpp could not make a context of %1 tokens").arg(params.n_ctx);
        return nullptr;
    }
    return context;
}

std::optional<QString> OnDeviceLanguageModel::openHere(const QString &path, int contextSize)
{
    if (!llamaBackend().ready)
        return llamaBackend().problem;
    std::string errors;
    llamaErrors = &errors;
    llama_model *model = llama_model_load_from_file(path.toLocal8Bit().constData(), llama_model_default_params());
    if (!model) {
        llamaErrors = nullptr;
        return loadProblem(errors);
    }
    const llama_context_params params = contextParameters(model, contextSize, 1);
    llama_context *context = llama_init_from_model(model, params);
    llamaErrors = nullptr;
    std::optional<QString> problem;
    if (!context)
        problem = trLanguageModel("llama.cpp could not make a context of %1 tokens").arg(params.n_ctx);
    llama_free(context);
    llama_model_free(model);
    return problem;
}

void OnDeviceLanguageModel::giveBackContext(std::unique_ptr<Context> context)
{
    std::lock_guard lock(m_mutex);
    // A context of a model since replaced is let go.
    if (context->model == m_loaded)
        m_spare = std::move(context);
}

const std::string &OnDeviceLanguageModel::grammar()
{
    static const std::string text = [] {
        try {
            return json_schema_to_grammar(common_json::parse(ModelSearchQuery::jsonSchema().toStdString()));
        } catch (const std::exception &e) {
            logLanguageModel(QStringLiteral("lo schema non diventa una grammatica — ") + QString::fromUtf8(e.what()));
            return std::string();
        }
    }();
    return text;
}

} // namespace fq
