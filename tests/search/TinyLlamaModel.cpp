// A llama model small enough to write in a test; see TinyLlamaModel.h.
#include "TinyLlamaModel.h"

#include "search/SearchModelQuery.h"

#include <QtCore/QRegularExpression>

#include <ggml.h>
#include <gguf.h>

#include <map>
#include <memory>
#include <random>
#include <set>

namespace fq::test {

namespace {

// SentencePiece's token kinds.
constexpr int32_t normalToken = 1, unknownToken = 2, controlToken = 3, byteToken = 6;

// Parallel arrays with the token's id as their common index, so they may only grow together,
// through add(). Texts, scores and types go into the model file; pieces stay here and decide the
// output weights.
struct Vocabulary {
    std::vector<std::string> texts;
    std::vector<float> scores;
    std::vector<int32_t> types;
    // What each token writes, for the ranking.
    std::vector<std::string> pieces;

    void add(const std::string &text, int32_t type, const std::string &piece)
    {
        texts.push_back(text);
        // The tokenizer merges the pair with the highest score first, so scoring by length in
        // bytes favours the longer token: "dog" with 3 goes before "do" with 2.
        scores.push_back(type == normalToken ? float(text.size()) : 0.f);
        types.push_back(type);
        pieces.push_back(piece);
    }
};

// The order fixes the ids: the three special tokens take 0 to 2, which write() records in the
// file's metadata, and the byte tokens follow from 3 to 258.
Vocabulary makeVocabulary(const TinyLlamaModel &model)
{
    Vocabulary v;
    v.add("<unk>", unknownToken, {});
    v.add("<s>", controlToken, {});
    v.add("</s>", controlToken, "</s>");
    char name[8];
    for (int byte = 0; byte < 256; ++byte) {
        std::snprintf(name, sizeof name, "<0x%02X>", byte);
        // The piece is the raw byte, so the byte token <0x22> ranks just like the normal token for
        // a quotation mark.
        v.add(name, byteToken, std::string(1, char(byte)));
    }
    std::set<std::string> seen(v.texts.begin(), v.texts.end());
    // The first token with a text wins. Repeated and empty texts are dropped, so callers may pass
    // overlapping lists.
    const auto addNormal = [&](const std::string &text) {
        if (!text.empty() && seen.insert(text).second) {
            std::string piece = text;
            // The tokenizer's three-byte space mark becomes a real space, since the ranking
            // compares what is written and not how it is stored.
            for (size_t at; (at = piece.find("\xE2\x96\x81")) != std::string::npos;)
                piece.replace(at, 3, " ");
            v.add(text, normalToken, piece);
        }
    };
    addNormal("{\"terms\":[\"");
    addNormal(model.word);
    // What a real vocabulary holds, so that the prompt takes about as many tokens as with a real
    // model: the printable characters, each key with its colon, and the words of the schema and of
    // the test's own with every prefix the merges pass through.
    for (char c = 33; c < 127; ++c)
        addNormal(std::string(1, c));
    for (const auto &property : ModelSearchQuery::schema())
        addNormal('"' + std::string(property.name) + "\":");
    std::vector<std::string> words = model.words;
    for (const QString &word : QString::fromUtf8(ModelSearchQuery::jsonSchema()).split(u' ', Qt::SkipEmptyParts))
        words.push_back(word.toStdString());
    for (const std::string &word : words) {
        const std::string spaced = "\xE2\x96\x81" + word;
        // Four bytes are the mark and the first byte of the word: "dog" adds the marked forms of
        // "d", "do" and "dog".
        for (size_t length = 4; length <= spaced.size(); ++length)
            addNormal(spaced.substr(0, length));
    }
    // Pads up to the wanted size; a vocabulary that is already larger is left as it is.
    for (int filler = 0; int(v.texts.size()) < model.vocabulary; ++filler)
        addNormal("<filler" + std::to_string(filler) + ">");
    return v;
}

// The ranking of what a token writes, where nothing changes it: a string ends at once, a list is
// closed, then the next field; numbers come out as -1 and Booleans as false.
float baseScore(const TinyLlamaModel &model, const std::string &piece, std::mt19937 &random)
{
    static const std::map<std::string, float> ranked { { "\"", 3.f }, { "]", 2.5f }, { ",", 2.f },
        { "}", 1.5f }, { "-", 1.f }, { "1", 0.5f }, { "f", 0.f } };
    // 3.5 beats the 3 of the closing quotation mark, so an open string goes on with one "a" after
    // another.
    if (model.behaviour == TinyLlamaModel::Behaviour::neverStops && piece == "a")
        return 3.5f;
    if ((piece.size() > 2 && piece.front() == '{') || (piece.size() > 3 && piece.front() == '"' && piece.back() == ':'))
        return 4.f; // the keys: only ever allowed where they are due
    // The end of text is never wanted: the answer ends at its closing brace.
    if (piece == "</s>")
        return -5.f;
    if (const auto it = ranked.find(piece); it != ranked.end())
        return it->second;
    // Below every ranked piece and above the end of text. The draw comes from the generator that
    // also fills the weights, so a change in the order of calls changes the file.
    return std::uniform_real_distribution<float>(-4.f, -1.f)(random);
}

} // namespace

// Splits at white space only: punctuation stays on its word and repeated words are kept, which
// addNormal later drops.
std::vector<std::string> TinyLlamaModel::wordsOf(const QString &text)
{
    std::vector<std::string> words;
    for (const QString &word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        words.push_back(word.toStdString());
    return words;
}

// Builds the answer into the weights. Embedding columns 0 to 2 act as signals: column 0 is on for
// every token, 1 for the opening of the terms list, 2 for "[". The output rows weigh these
// signals, while the layers between add only a little noise. The matrices are listed first because
// the memory must be sized before a tensor is made. Returns false when an allocation or the
// writing fails.
bool TinyLlamaModel::write(const QString &path) const
{
    const Vocabulary vocab = makeVocabulary(*this);
    const int64_t tokens = int64_t(vocab.texts.size());
    const int headSize = embedding / heads;
    // With an embedding of 64, 4 heads and 2 key-value heads, a head is 16 wide and the keys and
    // values 32.
    const int64_t kvWidth = int64_t(headSize) * kvHeads;
    // Q8_0 packs 32 values to a block, so a quantized model needs an embedding and a feed-forward
    // width that are multiples of 32.
    const ggml_type matrixType = quantized ? GGML_TYPE_Q8_0 : GGML_TYPE_F32;

    // Columns are the input width and rows the output width, in ggml's order of dimensions; this
    // is why ffn_down has them the other way round from ffn_up.
    struct Matrix {
        std::string name;
        int64_t columns, rows;
        ggml_type type;
    };
    std::vector<Matrix> matrices { { "token_embd.weight", embedding, tokens, matrixType },
        { "output_norm.weight", embedding, 1, GGML_TYPE_F32 }, { "output.weight", embedding, tokens, matrixType } };
    for (int layer = 0; layer < layers; ++layer) {
        const std::string block = "blk." + std::to_string(layer) + ".";
        matrices.insert(matrices.end(),
            { { block + "attn_norm.weight", embedding, 1, GGML_TYPE_F32 },
                { block + "attn_q.weight", embedding, embedding, matrixType },
                { block + "attn_k.weight", embedding, kvWidth, matrixType },
                { block + "attn_v.weight", embedding, kvWidth, matrixType },
                { block + "attn_output.weight", embedding, embedding, matrixType },
                { block + "ffn_norm.weight", embedding, 1, GGML_TYPE_F32 },
                { block + "ffn_gate.weight", embedding, feedForward, matrixType },
                { block + "ffn_up.weight", embedding, feedForward, matrixType },
                { block + "ffn_down.weight", feedForward, embedding, matrixType } });
    }
    // The context can't grow and holds the tensors' data as well as their headers; the 64 bytes
    // for each tensor leave room for alignment.
    size_t bytes = 0;
    for (const Matrix &m : matrices)
        bytes += ggml_row_size(m.type, m.columns) * size_t(m.rows) + ggml_tensor_overhead() + 64;
    const std::unique_ptr<ggml_context, decltype(&ggml_free)> tensors(
        ggml_init({ bytes, nullptr, false }), &ggml_free);
    // Refers to the data of the added tensors without owning it, so the tensor context has to live
    // until the file is written.
    const std::unique_ptr<gguf_context, decltype(&gguf_free)> file(gguf_init_empty(), &gguf_free);
    if (!tensors || !file)
        return false;

    gguf_context *g = file.get();
    gguf_set_val_str(g, "general.architecture", "llama");
    gguf_set_val_str(g, "general.name", "tiny test model");
    gguf_set_val_u32(g, "llama.context_length", uint32_t(contextLength));
    gguf_set_val_u32(g, "llama.embedding_length", uint32_t(embedding));
    gguf_set_val_u32(g, "llama.block_count", uint32_t(layers));
    gguf_set_val_u32(g, "llama.feed_forward_length", uint32_t(feedForward));
    gguf_set_val_u32(g, "llama.attention.head_count", uint32_t(heads));
    gguf_set_val_u32(g, "llama.attention.head_count_kv", uint32_t(kvHeads));
    gguf_set_val_u32(g, "llama.rope.dimension_count", uint32_t(headSize));
    gguf_set_val_f32(g, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_str(g, "tokenizer.ggml.model", "llama");
    std::vector<const char *> texts;
    for (const std::string &text : vocab.texts)
        texts.push_back(text.c_str());
    gguf_set_arr_str(g, "tokenizer.ggml.tokens", texts.data(), texts.size());
    gguf_set_arr_data(g, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, vocab.scores.data(), vocab.scores.size());
    gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocab.types.data(), vocab.types.size());
    // These three ids rest on the order in which makeVocabulary adds its first tokens.
    gguf_set_val_u32(g, "tokenizer.ggml.unknown_token_id", 0);
    gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id", 1);
    gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", 2);

    std::mt19937 random(seed);
    const auto uniform = [&](float scale) { return std::uniform_real_distribution<float>(-scale, scale)(random); };
    std::vector<float> values;
    for (const Matrix &m : matrices) {
        values.assign(size_t(m.columns * m.rows), 0.f);
        const std::string &name = m.name;
        // Norm weights of 1 leave the normalized values unscaled.
        const bool norm = name.find("norm") != std::string::npos;
        // What the blocks write back into the residual stream stays small beside the embedding,
        // however many layers add to it.
        const bool writesBack = name.find("attn_output") != std::string::npos || name.find("ffn_down") != std::string::npos;
        // Shared among the layers: with 4 of them each weight stays within 0.00025.
        const float writeBack = 0.001f / float(layers);
        for (float &value : values)
            value = norm ? 1.f : uniform(writesBack ? writeBack : name == "output.weight" || name == "token_embd.weight" ? 0.01f : 0.05f);
        // Overwrites the first three columns of the random fill, so the embedding must be at least
        // 3 wide.
        if (name == "token_embd.weight" || name == "output.weight") {
            for (int64_t token = 0; token < tokens; ++token) {
                float *row = values.data() + token * m.columns;
                const std::string &piece = vocab.pieces[size_t(token)];
                if (name == "token_embd.weight") {
                    row[0] = 1.f;
                    if (piece == "{\"terms\":[\"")
                        row[1] = 3.f;
                    if (piece == "[")
                        row[2] = 3.f;
                    continue;
                }
                // Column 0 is on for every token, so this score decides wherever no other signal
                // is set. The final norm scales all scores alike and keeps their ranking.
                row[0] = baseScore(*this, piece, random);
                // After the opening of the list the word gets 10 × 3 = 30 plus its base score, far
                // above the 3 of the quotation mark.
                if (piece == word && behaviour == Behaviour::answers)
                    row[1] = 10.f;
                // After "[" the closing bracket gets 30 + 2.5, so a list is closed empty.
                if (piece == "]")
                    row[2] = 10.f;
            }
        }
        ggml_tensor *tensor = m.rows == 1 ? ggml_new_tensor_1d(tensors.get(), m.type, m.columns)
                                          : ggml_new_tensor_2d(tensors.get(), m.type, m.columns, m.rows);
        if (!tensor)
            return false;
        // The name has to be set before gguf_add_tensor, which files the tensor under it.
        ggml_set_name(tensor, name.c_str());
        if (m.type == GGML_TYPE_F32)
            std::copy(values.begin(), values.end(), static_cast<float *>(tensor->data));
        else
            ggml_quantize_chunk(m.type, values.data(), tensor->data, 0, m.rows, m.columns, nullptr);
        gguf_add_tensor(g, tensor);
    }
    // The false asks for the tensor data too, not just the metadata.
    return gguf_write_to_file(g, path.toLocal8Bit().constData(), false);
}

} // namespace fq::test
