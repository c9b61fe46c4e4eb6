// fenquill-model-check: opens a model or dictionary file the user installed exactly as the program
// does, in a process of its own, so that a loader that throws, aborts or never returns on a damaged
// file takes only this process down (ModelFileChecks.h). The program starts it; it is no tool for
// people.
//
//   fenquill-model-check classifier FOLDER            the classifier's network, with one forward pass
//   fenquill-model-check language-model FILE CONTEXT  the language model, and a context of it
//   fenquill-model-check translate FILE...            the dictionaries, and the lookups of the labels
//                                                     read from the input, one a line
//
// Exit status 0: loaded (translate writes its answer); 2: refused, the reason written; anything
// else, a signal included: the reader took this process down.
#include "search/DictionaryTranslation.h"
#include "search/InstalledImageClassifier.h"
#include "search/ModelFileChecks.h"
#include "search/OnDeviceLanguageModel.h"

#include <QtCore/QStringList>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

using namespace fq;

namespace {

// At once: a line written before a reader's crash must reach the program.
void writeOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Without the exit handlers of the libraries loaded: what they would tidy up dies with the
// process, and none of them may turn a verdict into another.
[[noreturn]] void finish(int status)
{
    std::fflush(stdout);
    _exit(status);
}

[[noreturn]] void refuse(const QString &reason)
{
    writeOut(reason.toUtf8() + '\n');
    finish(modelcheck::kRefused);
}

QStringList inputLines()
{
    QByteArray input;
    char buffer[16384];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
        input.append(buffer, qsizetype(n));
    QStringList lines;
    for (const QByteArray &line : input.split('\n')) {
        if (!line.isEmpty())
            lines.append(QString::fromUtf8(line));
    }
    return lines;
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// A reader's crash ends this process by its signal, as it does without the sanitizer (which would
// otherwise report it and exit), so the program is told the same in the tests.
extern "C" const char *__asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:detect_leaks=0";
}
#endif

int main(int argc, char **argv)
{
    // An abort of llama.cpp's would attach a debugger to this process for its backtrace first.
    setenv("GGML_NO_BACKTRACE", "1", 1);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    const QString command = arguments.value(0);
    if (command == QLatin1String(modelcheck::kClassifier) && arguments.size() == 2) {
        if (const std::optional<QString> problem = InstalledImageClassifier::openHere(arguments[1]))
            refuse(*problem);
        finish(modelcheck::kLoaded);
    }
    if (command == QLatin1String(modelcheck::kLanguageModel) && arguments.size() == 3) {
        if (const std::optional<QString> problem = OnDeviceLanguageModel::openHere(arguments[1], arguments[2].toInt()))
            refuse(*problem);
        finish(modelcheck::kLoaded);
    }
    if (command == QLatin1String(modelcheck::kTranslate) && arguments.size() >= 2)
        finish(dictionaries::translateHere(arguments.mid(1), inputLines(), &writeOut));
    std::fprintf(stderr,
        "usage: fenquill-model-check classifier FOLDER | language-model FILE CONTEXT | translate FILE... < labels\n");
    return 64;
}
