// Another program saving a sidecar while this program writes the same sidecar continuously: how
// many of the other program's edits are lost (written over by ours), and how many of ours the other
// program writes over (it takes no lock of ours, and nothing can stop it). The other program is
// this binary started again: each edit reads the sidecar, adds a keyword to its text and saves it,
// either as a new file renamed over it (as scripts and exiftool save) or written into it.
// Counters: theirs_lost and ours_lost, in per cent of each side's saves, and our writes refused (told
// to the caller: the sidecar kept changing through every attempt); a 2 MB sidecar too.
#include "xmp/XMPParser.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>

namespace {

constexpr char otherProgramVariable[] = "FQ_BENCH_OTHER_PROGRAM"; // "<rename|inplace> <edits> <path>"

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The other program: read, add "tN" to the keywords' bag as text, save; a short pause between.
int runOtherProgram(const QByteArray &spec)
{
    const QList<QByteArray> parts = spec.split(' ');
    const bool rename = parts.value(0) == "rename";
    const int edits = parts.value(1).toInt();
    const QString path = QString::fromUtf8(parts.value(2));
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".other"));
    for (int index = 0; index < edits; ++index) {
        QByteArray text = readWhole(path);
        const qsizetype bag = text.indexOf("</rdf:Bag>", text.indexOf("dc:subject"));
        if (bag < 0) {
            ::usleep(200);
            --index; // caught another writer's save halfway, as any reader may: read again
            continue;
        }
        text.insert(bag, "<rdf:li>t" + QByteArray::number(index) + "</rdf:li>");
        if (rename) {
            QFile out(QFile::decodeName(temporary));
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return 1;
            out.write(text);
            out.close();
            ::rename(temporary.constData(), QFile::encodeName(path).constData());
        } else {
            QFile out(path);
            if (!out.open(QIODevice::ReadWrite))
                return 1;
            out.write(text);
            out.resize(text.size());
        }
        ::usleep(2000);
    }
    return 0;
}

void BM_OtherProgramSavesDuringOurs(benchmark::State &state)
{
    const bool rename = state.range(0) == 0;
    const bool large = state.range(1) != 0;
    const int edits = large ? 150 : 600;
    double theirsLost = 0, oursLost = 0, ourSaves = 0, ourRefusals = 0;
    for (auto _ : state) {
        QTemporaryDir folder;
        const QString image = folder.filePath(QStringLiteral("IMG_1.CR2"));
        QFile(image).open(QIODevice::WriteOnly);
        QStringList seed { QStringLiteral("seed") };
        // About 2 MB of keywords.
        for (int index = 0; large && index < 60000; ++index)
            seed.append(QStringLiteral("filler keyword %1").arg(index));
        fq::XMPWriter::writeSubjectKeywords(seed, image);
        const QString sidecar = folder.filePath(QStringLiteral("IMG_1.xmp"));

        QProcess other;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(otherProgramVariable),
            QStringLiteral("%1 %2 %3").arg(rename ? QStringLiteral("rename") : QStringLiteral("inplace")).arg(edits).arg(sidecar));
        other.setProcessEnvironment(environment);
        other.start(QCoreApplication::applicationFilePath(), {});
        other.waitForStarted();
        QStringList saved;
        for (int index = 0; other.state() != QProcess::NotRunning; ++index) {
            const QString keyword = QStringLiteral("o%1").arg(index);
            if (fq::XMPWriter::writeSubjectKeywords({ keyword }, image))
                saved.append(keyword);
            else
                ++ourRefusals; // said so to the caller, unlike a loss
            other.waitForFinished(0);
        }
        other.waitForFinished(-1);

        const std::optional<fq::XMPMetadata> parsed = fq::XMPParser().parse(QString::fromUtf8(readWhole(sidecar)));
        const QStringList kept = parsed && parsed->dublinCore ? parsed->dublinCore->subject.value_or(QStringList()) : QStringList();
        const QSet<QString> present(kept.cbegin(), kept.cend());
        int theirsMissing = 0, oursMissing = 0;
        for (int index = 0; index < edits; ++index)
            theirsMissing += !present.contains(QStringLiteral("t%1").arg(index));
        for (const QString &keyword : saved)
            oursMissing += !present.contains(keyword);
        theirsLost += 100.0 * theirsMissing / edits;
        oursLost += saved.isEmpty() ? 0 : 100.0 * oursMissing / saved.size();
        ourSaves += saved.size();
    }
    state.counters["theirs_lost_pct"] = theirsLost / double(state.iterations());
    state.counters["ours_lost_pct"] = oursLost / double(state.iterations());
    state.counters["our_saves"] = ourSaves / double(state.iterations());
    state.counters["our_refusals"] = ourRefusals / double(state.iterations());
    state.SetLabel(std::string(rename ? "renamed over" : "written into") + (large ? ", 2 MB sidecar" : ""));
}
BENCHMARK(BM_OtherProgramSavesDuringOurs)
    ->Args({ 0, 0 })
    ->Args({ 1, 0 })
    ->Args({ 0, 1 })
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (const QByteArray spec = qgetenv(otherProgramVariable); !spec.isEmpty())
        return runOtherProgram(spec);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
