// The on-device engines' files, made by the tests: a tiny Darknet classifier whose probabilities on
// a picture of one colour are worked out by hand, and bilingual dictionaries compiled with lt-comp
// in a modes folder laid out as Apertium's packages lay theirs.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <array>

namespace fq::test {

// One 1×1 convolution over the RGB input (one filter a label), global average pooling and softmax:
// on a picture of one colour (r, g, b in 0…1) label k scores softmax(weights[k] · rgb + biases[k]).
struct TinyClassifier {
    QStringList labelLines; // the lines of labels.txt
    QList<std::array<float, 3>> weights;
    QList<float> biases;
    int inputEdge = 8;
};

// classifier.cfg, classifier.weights and labels.txt in the folder (made when missing).
void writeTinyDarknetClassifier(const QString &folder, const TinyClassifier &classifier);

// Four labels whose scores on pure red are 0.6, 0.2, 0.15 and 0.05: "dog", "sports_car, sports
// car" (a label of two words, its synonyms after a comma), "Beach" and "noise".
TinyClassifier redPictureClassifier();

// Bilingual dictionaries and their modes in a folder of their own.
class ApertiumDictionaries
{
public:
    ApertiumDictionaries();
    QString modes() const;
    // Compiles the dictionary text into <package>/<name>.autobil.bin with lt-comp and names it in
    // the mode "<name>.mode"; returns the compiled file.
    QString install(const QString &package, const QString &name, const QByteArray &dix);
    void writeMode(const QString &mode, const QString &pipeline);

    // A dictionary of these entries ("<e><p><l>dog<s n=\"n\"/></l>…"), with the tags n, adj, m, f and GD.
    static QByteArray withEntries(const char *entries);
    // English→Spanish: dog, station (two senses), christmas tree, outdoor (an adjective), beach.
    static QByteArray englishSpanish();
    // Spanish→Italian: perro, estación, exterior, playa.
    static QByteArray spanishItalian();

private:
    QTemporaryDir m_dir;
};

} // namespace fq::test
