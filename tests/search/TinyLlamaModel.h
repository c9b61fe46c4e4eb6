// A llama model small enough to write in a test: random weights, with a designed part that makes
// its greedy answer under the query grammar known in advance. The residual stream of a token is
// mostly its own embedding (the blocks write back very little), so the next token follows from the
// current one: a fixed ranking of pieces (a quote before a bracket before a comma…) and two pieces
// that change it (after the opening of "terms" the chosen word, after an opening bracket the
// closing one). The answer is then {"terms":["<word>"]} with every other field empty, -1 or false.
#pragma once

#include <QtCore/QString>

#include <string>
#include <vector>

namespace fq::test {

struct TinyLlamaModel {
    enum class Behaviour {
        // The first term is `word`, every other field asks for nothing.
        answers,
        // The first term never ends.
        neverStops,
    };
    Behaviour behaviour = Behaviour::answers;
    std::string word = "dog";
    // Two layers of width 64 unless a benchmark asks for a real model's shape.
    int embedding = 64;
    int layers = 2;
    int heads = 2;
    int kvHeads = 2;
    int feedForward = 128;
    int contextLength = 8192;
    // Tokens in all: bytes, characters and the designed pieces, the schema's words and these with
    // their prefixes as a real vocabulary would hold them, then fillers up to the count (0: none).
    int vocabulary = 0;
    std::vector<std::string> words;
    // Matrices in 8-bit blocks, as models are usually shared.
    bool quantized = false;
    unsigned seed = 1;

    // The words of a text (the instructions), for `words`.
    static std::vector<std::string> wordsOf(const QString &text);

    // Writes the GGUF file; false when it could not.
    bool write(const QString &path) const;
};

} // namespace fq::test
