// The on-device engines' test files; see OnDeviceModelFiles.h.
#include "support/OnDeviceModelFiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QtEndian>

#include <gtest/gtest.h>

#include <cmath>

namespace fq::test {

namespace {

// The assertion leaves only this helper: a caller goes on after a file that could not be opened,
// with the failure recorded.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// T fixes how many bytes are written, so callers name it: a plain 0 would be an int of four bytes
// where the header needs a quint64 of eight.
template<typename T>
void append(QByteArray &bytes, T value)
{
    char raw[sizeof(T)];
    qToLittleEndian(value, raw);
    bytes.append(raw, sizeof(T));
}

// The entries go in as raw XML, so they must be well formed and use the tags declared here.
QByteArray dictionary(const char *entries)
{
    return QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>
<dictionary><alphabet/>
<sdefs><sdef n="n"/><sdef n="adj"/><sdef n="m"/><sdef n="f"/><sdef n="GD"/></sdefs>
<section id="main" type="standard">
)") + entries + "</section></dictionary>\n";
}

} // namespace

void writeTinyDarknetClassifier(const QString &folder, const TinyClassifier &classifier)
{
    QDir().mkpath(folder);
    // The filter count comes from the weights alone, so there must be as many biases and label
    // lines as filters.
    const qsizetype filters = classifier.weights.size();
    writeFile(folder + QStringLiteral("/classifier.cfg"),
        QStringLiteral("[net]\nwidth=%1\nheight=%1\nchannels=3\n\n[convolutional]\nfilters=%2\nsize=1\nstride=1\npad=0\n"
                       "activation=linear\n\n[avgpool]\n\n[softmax]\ngroups=1\n")
            .arg(classifier.inputEdge)
            .arg(filters)
            .toUtf8());
    // Darknet's header (major, minor, revision, then the images seen as 64 bits from version
    // 0.2), then the convolution's biases and its weights filter by filter.
    QByteArray weights;
    // The header takes 4 + 4 + 4 + 8 = 20 bytes. With the four filters of redPictureClassifier, 16
    // bytes of biases and 48 of weights follow: 84 in all.
    append<qint32>(weights, 0);
    append<qint32>(weights, 2);
    append<qint32>(weights, 0);
    append<quint64>(weights, 0);
    for (const float bias : classifier.biases)
        append<float>(weights, bias);
    for (const std::array<float, 3> &filter : classifier.weights) {
        for (const float w : filter)
            append<float>(weights, w);
    }
    writeFile(folder + QStringLiteral("/classifier.weights"), weights);
    writeFile(folder + QStringLiteral("/labels.txt"), classifier.labelLines.join(u'\n').toUtf8() + "\n");
}

TinyClassifier redPictureClassifier()
{
    TinyClassifier classifier;
    classifier.labelLines = { QStringLiteral("dog"), QStringLiteral("sports_car, sports car"), QStringLiteral("Beach"),
        QStringLiteral("noise") };
    // The logarithms of the scores wanted: softmax gives them back on red (r = 1).
    for (const float p : { 0.6f, 0.2f, 0.15f, 0.05f }) {
        // The four scores sum to 1, so softmax divides by 1 and "dog" gets exp(log 0.6) = 0.6.
        // Green and blue weigh nothing; on black all four sums are 0 and each label gets 0.25.
        classifier.weights.append({ std::log(p), 0.f, 0.f });
        classifier.biases.append(0.f);
    }
    return classifier;
}

// The modes folder is made here because writeMode opens its file without creating folders.
ApertiumDictionaries::ApertiumDictionaries()
{
    EXPECT_TRUE(m_dir.isValid());
    QDir(m_dir.path()).mkpath(QStringLiteral("modes"));
}

QString ApertiumDictionaries::modes() const
{
    return m_dir.filePath(QStringLiteral("modes"));
}

// Failures of lt-comp are recorded but do not stop the function: the mode is still written and the
// path returned.
QString ApertiumDictionaries::install(const QString &package, const QString &name, const QByteArray &dix)
{
    QDir(m_dir.path()).mkpath(package);
    const QString source = m_dir.filePath(package + u'/' + name + QStringLiteral(".dix"));
    const QString binary = m_dir.filePath(package + u'/' + name + QStringLiteral(".autobil.bin"));
    writeFile(source, dix);
    QProcess compile;
    // "lr" compiles for lookups from the left side to the right, so "dog" finds "perro" and not
    // the other way round.
    compile.start(QStringLiteral("lt-comp"), { QStringLiteral("lr"), source, binary });
    EXPECT_TRUE(compile.waitForFinished(-1)) << "lt-comp (package lttoolbox) runs";
    EXPECT_EQ(compile.exitCode(), 0) << compile.readAllStandardError().toStdString();
    // Both paths are filled in by one arg call, so a percent sign in the first is not taken for a
    // placeholder. $1 is left as it stands, for whoever runs the pipeline.
    writeMode(name + QStringLiteral(".mode"), QStringLiteral("lt-proc -b '%1' | lt-proc $1 '%2'").arg(binary, binary + QStringLiteral(".gen")));
    return binary;
}

void ApertiumDictionaries::writeMode(const QString &mode, const QString &pipeline)
{
    writeFile(QDir(modes()).filePath(mode), pipeline.toUtf8());
}

QByteArray ApertiumDictionaries::withEntries(const char *entries)
{
    return dictionary(entries);
}

// "station" has two entries with the same left side, so one lookup yields both estación and
// emisora. In the tree's entry <b/> is a space between words, and <g> encloses the words that
// follow the inflected one.
QByteArray ApertiumDictionaries::englishSpanish()
{
    return dictionary(R"(<e><p><l>dog<s n="n"/></l><r>perro<s n="n"/><s n="GD"/></r></p></e>
<e><p><l>station<s n="n"/></l><r>estación<s n="n"/><s n="f"/></r></p></e>
<e><p><l>station<s n="n"/></l><r>emisora<s n="n"/><s n="f"/></r></p></e>
<e><p><l>christmas<b/>tree<s n="n"/></l><r>árbol<g><b/>de<b/>Navidad</g><s n="n"/><s n="m"/></r></p></e>
<e><p><l>outdoor<s n="adj"/></l><r>exterior<s n="adj"/></r></p></e>
<e><p><l>beach<s n="n"/></l><r>playa<s n="n"/><s n="f"/></r></p></e>
)");
}

// The left sides repeat Spanish words of englishSpanish, so the two can be chained: station,
// estación, stazione. "emisora" and "árbol de Navidad" have no entry here, so a chain through them
// finds no Italian word.
QByteArray ApertiumDictionaries::spanishItalian()
{
    return dictionary(R"(<e><p><l>perro<s n="n"/></l><r>cane<s n="n"/><s n="m"/></r></p></e>
<e><p><l>estación<s n="n"/></l><r>stazione<s n="n"/><s n="f"/></r></p></e>
<e><p><l>exterior<s n="adj"/></l><r>esterno<s n="adj"/></r></p></e>
<e><p><l>playa<s n="n"/></l><r>spiaggia<s n="n"/><s n="f"/></r></p></e>
)");
}

} // namespace fq::test
