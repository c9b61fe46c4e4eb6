// The classifier the user installs, on networks written here: a Darknet network and an ONNX one
// whose scores on a picture of one colour are worked out by hand, the labels the analysis keeps of
// them, and the damaged or mismatched files that leave the analysis without labels.
#include "search/InstalledImageClassifier.h"

#include "search/ModelFileChecks.h"
#include "search/OnDeviceModels.h"
#include "support/OnDeviceModelFiles.h"
#include "support/TestEnvironment.h"
#include "utils/LogCapture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>
#include <QtGui/QImage>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace fq {
namespace {

// An image of 64 by 48 pixels in OpenCV's channel order, blue first: pure red is Scalar(0, 0,
// 255).
cv::Mat solid(cv::Scalar bgr)
{
    return cv::Mat(48, 64, CV_8UC3, bgr);
}

// The same red as a QImage, for the tests that go through the whole analysis and not straight to
// the classifier.
QImage redPicture()
{
    QImage image(96, 64, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    return image;
}

// Replaces the whole file but does not create its folder. A failed assertion ends only this helper
// and marks the test as failed; the caller goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that cannot be opened reads as empty, without failing the test.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Protocol-buffer fields, for an ONNX model written by hand.
QByteArray varint(quint64 value)
{
    // Seven bits go in each byte, the lowest first, and the top bit says that more follow. 300
    // gives 0xac and 0x02: its low seven bits are 0x2c with the top bit added, and what remains is
    // 2. The loop tests at its end so that 0 still writes one byte.
    QByteArray bytes;
    do {
        bytes.append(char((value & 0x7f) | (value > 0x7f ? 0x80 : 0)));
        value >>= 7;
    } while (value);
    return bytes;
}
QByteArray number(int field, quint64 value)
{
    // The key is the field's number shifted by three with the wire type in the low bits, here 0
    // for a varint. number(1, 7) gives the bytes 08 07.
    return varint(quint64(field) << 3) + varint(value);
}
QByteArray bytesField(int field, const QByteArray &bytes)
{
    // Wire type 2: the key, the length, then the bytes. Texts, raw data and nested messages are
    // all written this way. bytesField(2, "g") gives 12 01 and the letter, a pattern that a later
    // test looks for in order to damage it.
    return varint((quint64(field) << 3) | 2) + varint(quint64(bytes.size())) + bytes;
}

// Describes an input or output by name, element type and shape. It is built from the inside out,
// because each message is preceded by its length and so must be complete before it is wrapped.
QByteArray tensorInfo(const QByteArray &name, const QList<quint64> &dims)
{
    QByteArray shape;
    for (const quint64 dim : dims)
        shape += bytesField(1, number(1, dim));
    const QByteArray tensorType = number(1, /*FLOAT*/ 1) + bytesField(2, shape);
    return bytesField(1, name) + bytesField(2, bytesField(1, tensorType));
}

QByteArray floats(const QList<float> &values)
{
    QByteArray raw;
    for (const float value : values) {
        char bytes[4];
        // ONNX keeps raw tensor data little-endian, so the bytes are put in that order whatever
        // the machine's own is.
        qToLittleEndian(value, bytes);
        raw.append(bytes, 4);
    }
    return raw;
}

// The values go in as raw bytes, and nothing here compares their number with the dimensions. The
// caller must see that they agree: 4×3×1×1 needs 12 weights and a single dimension of 4 needs 4
// biases.
QByteArray initializer(const QByteArray &name, const QList<quint64> &dims, const QList<float> &values)
{
    QByteArray tensor;
    for (const quint64 dim : dims)
        tensor += number(1, dim);
    return tensor + number(2, /*FLOAT*/ 1) + bytesField(8, name) + bytesField(9, floats(values));
}

// The inputs are known by their position, so their order counts: a convolution takes the image,
// then the weights, then the biases. The attributes must come already encoded, as they are only
// appended.
QByteArray node(const QList<QByteArray> &inputs, const QByteArray &output, const QByteArray &op, const QByteArray &attributes = {})
{
    QByteArray message;
    for (const QByteArray &input : inputs)
        message += bytesField(1, input);
    return message + bytesField(2, output) + bytesField(4, op) + attributes;
}

// An ONNX classifier of a 1×1 convolution (weights W, bias B, four outputs), global average
// pooling and a flattening, reading 32 × 48 pixels: its outputs are logits.
QByteArray onnxClassifier(const QList<float> &weights, const QList<float> &biases)
{
    // The kernel's shape as a list of two ones, a repeated field written once for each value.
    const QByteArray kernel = bytesField(5, bytesField(1, "kernel_shape") + number(8, 1) + number(8, 1) + number(20, /*INTS*/ 7));
    // The names join the steps: "x" goes through the convolution to "c", the pooling to "p" and
    // the flattening to "y". The shapes go from 1×3×32×48 to 1×4×32×48, 1×4×1×1 and 1×4. On a
    // picture of one colour the average equals the value at any pixel, so each output is just
    // weights times colour plus bias.
    QByteArray graph = bytesField(1, node({ "x", "W", "B" }, "c", "Conv", kernel)) + bytesField(1, node({ "c" }, "p", "GlobalAveragePool"))
        + bytesField(1, node({ "p" }, "y", "Flatten")) + bytesField(2, "g")
        + bytesField(5, initializer("W", { 4, 3, 1, 1 }, weights)) + bytesField(5, initializer("B", { 4 }, biases))
        + bytesField(11, tensorInfo("x", { 1, 3, 32, 48 })) + bytesField(12, tensorInfo("y", { 1, 4 }));
    // The outer message: format version 7, operator set 11, and the graph.
    return number(1, 7) + bytesField(8, number(2, 11)) + bytesField(7, graph);
}

// Each test gets a fresh temporary directory, removed with the fixture, so the files of one test
// are not seen by another.
class InstalledImageClassifierTest : public ::testing::Test
{
protected:
    // When the directory cannot be made, the assertion fails here and the test's body does not
    // run.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // The folder itself is not created. A test thus begins with no models at all, and one that
    // writes files by hand has to make the folder first.
    QString folder() const { return m_dir.filePath(QStringLiteral("models")); }
    QString file(const char *name) const { return folder() + u'/' + QString::fromUtf8(name); }

    QTemporaryDir m_dir;
};

TEST_F(InstalledImageClassifierTest, ADarknetNetworkGivesTheAnalysisItsLabels)
{
    auto classifier = std::make_shared<InstalledImageClassifier>(folder());
    // No folder is a state of its own and not a failure; the explanation then tells the user where
    // to put which files.
    EXPECT_EQ(classifier->status().state, InstalledImageClassifier::State::None);
    EXPECT_FALSE(classifier->isAvailable());
    const QString where = InstalledImageClassifier::explanation(classifier->status(), folder());
    EXPECT_TRUE(where.contains(folder()) && where.contains(QStringLiteral("classifier.onnx")) && where.contains(QStringLiteral("labels.txt")))
        << where.toStdString();

    test::writeTinyDarknetClassifier(folder(), test::redPictureClassifier());
    // The same object sees the files that have just appeared, so the status is not fixed when the
    // classifier is made.
    EXPECT_EQ(classifier->status().state, InstalledImageClassifier::State::Installed);
    EXPECT_TRUE(classifier->isAvailable());
    EXPECT_TRUE(InstalledImageClassifier::explanation(classifier->status(), folder()).isEmpty());

    const QList<SearchLabel> scores = classifier->classify(solid(cv::Scalar(0, 0, 255)));
    ASSERT_EQ(scores.size(), 4);
    // One score for each output, in all 1. The analysis below keeps three of the four, because
    // 0.05 is under its threshold of 0.1.
    const QList<double> expected { 0.6, 0.2, 0.15, 0.05 };
    for (qsizetype i = 0; i < scores.size(); ++i)
        EXPECT_NEAR(scores[i].confidence, expected[i], 1e-5) << scores[i].label.toStdString();
    EXPECT_EQ(scores[1].label, QStringLiteral("sports_car")) << "the text before the comma";

    // The analysis keeps what scores 0.1 or more, cleaned, most confident first.
    OnDeviceImageAnalyzer analyzer(classifier);
    EXPECT_TRUE(analyzer.classifiesImages());
    const std::optional<SearchVisionRecord> record = analyzer.analyze(redPicture());
    ASSERT_TRUE(record);
    ASSERT_EQ(record->tags.size(), 3);
    EXPECT_EQ(record->tags[0].label, QStringLiteral("dog"));
    // The classifier gives "sports_car" with its underscore; it is the analysis that turns it into
    // a space.
    EXPECT_EQ(record->tags[1].label, QStringLiteral("sports car"));
    EXPECT_EQ(record->tags[2].label, QStringLiteral("beach"));
    EXPECT_NEAR(record->tags[2].confidence, 0.15, 1e-5);
    EXPECT_TRUE(record->featurePrint) << "the feature print is the descriptor's still";
}

TEST_F(InstalledImageClassifierTest, AnOnnxNetworkIsReadAtItsOwnSizeNormalisedAndItsLogitsSoftmaxed)
{
    // Three weights for each output, one per channel. The first three outputs pass on red, green
    // and blue, and the fourth takes half of their sum, so a channel swapped on the way in would
    // change the scores.
    const QList<float> weights { 1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 0.5f, 0.5f };
    const QList<float> biases { 0, 0.5f, -0.5f, 1 };
    const QByteArray model = onnxClassifier(weights, biases);
    // The size is read from the shape the file declares for its input, 1×3×32×48, and comes in
    // that order.
    EXPECT_EQ(classifiermodel::onnxInputSize(model), std::pair(32, 48));
    QDir().mkpath(folder());
    writeFile(file(InstalledImageClassifier::kOnnxFile), model);
    writeFile(file(InstalledImageClassifier::kLabelsFile), "red\ngreen\nblue\ngrey\n");
    // A Darknet network beside it is not read.
    writeFile(file(InstalledImageClassifier::kDarknetConfigFile), "not a network");
    // Both Darknet files are useless, so a classifier that turned to them would fail. The scores
    // below can only come from the ONNX network.
    writeFile(file(InstalledImageClassifier::kDarknetWeightsFile), "");

    InstalledImageClassifier classifier(folder());
    const QList<SearchLabel> scores = classifier.classify(solid(cv::Scalar(0, 0, 255)));
    ASSERT_EQ(scores.size(), 4);
    // Pure red, normalised with ImageNet's mean and deviation.
    const double r = (1 - 0.485) / 0.229, g = (0 - 0.456) / 0.224, b = (0 - 0.406) / 0.225;
    // The weights and biases applied by hand to the normalised red. The logits come to about 2.25,
    // -1.54, -2.30 and 0.20.
    const double logits[] = { r, g + 0.5, b - 0.5, 0.5 * (r + g + b) + 1 };
    // The softmax: each logit's exponential over the sum of all four. Red gets about 0.86 and grey
    // about 0.11.
    double sum = 0;
    for (const double logit : logits)
        sum += std::exp(logit);
    // The scores come in the order of the outputs, not sorted: grey is the second highest and
    // still stands last. Sorting is left to the analysis.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(scores[i].confidence, std::exp(logits[i]) / sum, 1e-4) << scores[i].label.toStdString();
}

TEST_F(InstalledImageClassifierTest, FilesThatDoNotServeLeaveTheAnalysisWithoutLabels)
{
    // Written once up front so that sound weights and a sound configuration can be read back and
    // the damaged variants made from them.
    test::writeTinyDarknetClassifier(folder(), test::redPictureClassifier());
    const QByteArray weights = readFile(file(InstalledImageClassifier::kDarknetWeightsFile));
    const QByteArray config = readFile(file(InstalledImageClassifier::kDarknetConfigFile));
    // Each case damages one file. A weight takes four bytes, so cutting 8 bytes from the 16 values
    // leaves 14 and adding 4 bytes makes 17. Mismatches like these have exact messages, while for
    // the damaged network only the start is given, since the rest is what the network's reader
    // says.
    const struct {
        const char *name;
        const char *file;
        QByteArray bytes;
        const char *reason;
    } cases[] = {
        { "too few labels", InstalledImageClassifier::kLabelsFile, "dog\ncat\nbeach\n",
            "labels.txt has 3 labels where the network gives 4 outputs." },
        { "short weights", InstalledImageClassifier::kDarknetWeightsFile, weights.left(weights.size() - 8),
            "classifier.weights holds 14 values where the network needs 16." },
        { "long weights", InstalledImageClassifier::kDarknetWeightsFile, weights + QByteArray(4, '\0'),
            "classifier.weights holds 17 values where the network needs 16." },
        { "no size", InstalledImageClassifier::kDarknetConfigFile, QByteArray(config).replace("width=8\n", ""),
            "classifier.cfg gives no width and height in its [net] section." },
        { "damaged network", InstalledImageClassifier::kDarknetConfigFile, QByteArray(config).replace("size=1", "size"),
            "the network does not load: " },
        { "empty labels", InstalledImageClassifier::kLabelsFile, "\n\n", "labels.txt holds no labels." },
    };
    // One classifier and one analyzer go through all the cases, so each rewrite of the files has
    // to be noticed and a failure must not outlast the files that caused it.
    auto classifier = std::make_shared<InstalledImageClassifier>(folder());
    OnDeviceImageAnalyzer analyzer(classifier);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts all the files back in order before one is damaged; otherwise the damage of the last
        // case would still be there and could give the reason instead.
        test::writeTinyDarknetClassifier(folder(), test::redPictureClassifier());
        writeFile(file(c.file), c.bytes);
        // A new capture for each case, so the count of warnings starts from zero.
        const test::LogCapture log;
        const std::optional<SearchVisionRecord> record = analyzer.analyze(redPicture());
        // A classifier that fails costs the picture its tags and nothing else: the record is still
        // made, with its feature print.
        ASSERT_TRUE(record) << "the analysis goes on";
        EXPECT_TRUE(record->tags.isEmpty());
        EXPECT_TRUE(record->featurePrint);
        const InstalledImageClassifier::Status status = classifier->status();
        EXPECT_EQ(status.state, InstalledImageClassifier::State::Failed);
        EXPECT_TRUE(status.message.startsWith(QString::fromUtf8(c.reason))) << status.message.toStdString();
        EXPECT_FALSE(analyzer.classifiesImages());
        EXPECT_TRUE(InstalledImageClassifier::explanation(status, folder()).contains(status.message));
        EXPECT_EQ(log.text().count(QStringLiteral("⚠️ ImageClassifier: ")), 1) << log.text().toStdString();
        // The files have not changed since the first analysis, so the failure is known and no
        // second warning is written.
        analyzer.analyze(redPicture());
        EXPECT_EQ(log.text().count(QStringLiteral("⚠️ ImageClassifier: ")), 1) << "told once for the same files";
    }

    // Without its labels the network is not even tried.
    QFile::remove(file(InstalledImageClassifier::kLabelsFile));
    // Asked straight after the file is removed, without an analysis in between: the status itself
    // notices the missing labels.
    EXPECT_EQ(classifier->status().message, QStringLiteral("labels.txt is missing beside the network."));

    // Mended, the files are read again.
    test::writeTinyDarknetClassifier(folder(), test::redPictureClassifier());
    EXPECT_TRUE(classifier->isAvailable());
    // The three tags of the sound network are back, from the same analyzer that failed in each
    // case before.
    EXPECT_EQ(analyzer.analyze(redPicture())->tags.size(), 3);
}

// Damages that take OpenCV's readers past their own exceptions, and a network too slow to open: the
// files are opened apart first, the program goes on without labels, says why, and does not open
// them again, in this run or the next, until they change.
TEST_F(InstalledImageClassifierTest, ANetworkThatTakesItsReaderDownIsNotLoadedAgainUntilItChanges)
{
    // Well formed, with 12 weights and 4 biases, so each failure below comes from the one byte
    // that is changed or from the time limit.
    const QByteArray model = onnxClassifier(QList<float>(12, 0.5f), QList<float>(4, 0.f));
    // The input's shape said to be empty: OpenCV's reader asks a vector for more than it can hold
    // and throws the standard library's exception, not its own.
    QByteArray noShape = model;
    // The pattern starts with the key of the input's shape and its length, 0x10: four dimensions
    // of four bytes each. The output has two dimensions and another length, so it does not match.
    // The length becomes 0 and the 16 bytes stay behind it.
    noShape[noShape.indexOf(QByteArray("\x12\x10\x0a\x02\x08\x01", 6)) + 1] = 0;
    // The graph's name ("g") said to be 127 bytes long: OpenCV's reader reads past the file.
    QByteArray longName = model;
    // The pattern is the key, the length 1 and the letter of the graph's name; the nodes' outputs
    // have the same key and length but other letters. Only the length changes, so the name claims
    // far more than its one byte.
    longName[longName.indexOf(QByteArray("\x12\x01g", 3)) + 1] = char(0x7f);
    // The last case has nothing wrong in its file: the sound model is given a single millisecond,
    // which must end as a failure with a reason like the others.
    const struct {
        const char *name;
        QByteArray onnx;
        std::chrono::milliseconds limit;
        const char *reason;
    } cases[] = {
        { "a shape of no dimensions", noShape, InstalledImageClassifier::kCheckLimit,
            "the network does not load: cannot create std::vector larger than max_size()" },
        { "a name past the end", longName, InstalledImageClassifier::kCheckLimit,
            "the network does not load: its reader ended the process that opened it (Segmentation fault)." },
        { "too slow to open", model, std::chrono::milliseconds(1),
            "the network does not load: its reader did not finish within 0.001 s." },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an empty folder, so each case has only its own two files.
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        writeFile(file(InstalledImageClassifier::kOnnxFile), c.onnx);
        writeFile(file(InstalledImageClassifier::kLabelsFile), "red\ngreen\nblue\ngrey\n");
        auto classifier = std::make_shared<InstalledImageClassifier>(folder(), c.limit);
        OnDeviceImageAnalyzer analyzer(classifier);
        // The count is shared by the whole program, so only its growth is compared: one more after
        // the first analysis, and still one more after the next start.
        const int runs = ModelFileChecks::shared().runs();
        const test::LogCapture log;
        const std::optional<SearchVisionRecord> record = analyzer.analyze(redPicture());
        ASSERT_TRUE(record) << "the analysis goes on";
        EXPECT_TRUE(record->tags.isEmpty());
        EXPECT_EQ(ModelFileChecks::shared().runs(), runs + 1);
        EXPECT_EQ(classifier->status().message, QString::fromUtf8(c.reason));
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.reason))) << log.text().toStdString();

        // The next start knows why before the first image, and never opens the files.
        test::reopenSettingsAsAtNextStart();
        // This one is made without the case's limit. The slow network is refused all the same,
        // because the kept verdict counts until the file changes.
        auto next = std::make_shared<InstalledImageClassifier>(folder());
        // Failed already before any picture is analysed, so the state comes from what the settings
        // kept.
        EXPECT_EQ(next->status().state, InstalledImageClassifier::State::Failed);
        EXPECT_EQ(next->status().message, QString::fromUtf8(c.reason));
        EXPECT_TRUE(InstalledImageClassifier::explanation(next->status(), folder()).contains(next->status().message));
        EXPECT_TRUE(OnDeviceImageAnalyzer(next).analyze(redPicture())->tags.isEmpty());
        EXPECT_EQ(ModelFileChecks::shared().runs(), runs + 1) << "not opened again";
    }

    // Replaced by a network that loads, it serves.
    writeFile(file(InstalledImageClassifier::kOnnxFile), model);
    // The bytes are the same as in the slow case just before. Writing the file again is enough to
    // have it opened afresh, now without the short limit.
    auto mended = std::make_shared<InstalledImageClassifier>(folder());
    EXPECT_TRUE(mended->isAvailable());
    EXPECT_EQ(mended->classify(solid(cv::Scalar(0, 0, 255))).size(), 4);
}

// Without the checking program nothing is known of the files: they are not loaded, and not held
// against them once it is back.
TEST_F(InstalledImageClassifierTest, WithoutTheCheckingProgramANetworkWaitsUnloaded)
{
    test::writeTinyDarknetClassifier(folder(), test::redPictureClassifier());
    // A path in the temporary directory where no file exists, so the check cannot even start.
    ModelFileChecks::setProgramForTesting(m_dir.filePath(QStringLiteral("no-such-program")));
    auto classifier = std::make_shared<InstalledImageClassifier>(folder());
    EXPECT_TRUE(classifier->classify(solid(cv::Scalar(0, 0, 255))).isEmpty());
    // Still installed and not failed: a check that could not run says nothing about the files, so
    // no verdict is kept.
    EXPECT_EQ(classifier->status().state, InstalledImageClassifier::State::Installed);
    // The program is set for the whole process, so it has to be put back, for the next line as
    // well as for the tests that follow.
    ModelFileChecks::setProgramForTesting(std::nullopt);
    // The same classifier now works though its files have not changed, which shows that the failed
    // attempt was not remembered.
    EXPECT_EQ(classifier->classify(solid(cv::Scalar(0, 0, 255))).size(), 4);
}

TEST_F(InstalledImageClassifierTest, LabelsSizesAndModelsAreReadFromTheirText)
{
    // A label's place is its output's number. Dropping the blank third line would give "zebra" to
    // the third output instead of the fourth, so it stays as an empty label; blank lines at the
    // end stand for no output and go. Text after a comma and spaces around a label are cut.
    EXPECT_EQ(classifiermodel::parseLabels(QStringLiteral("tench, Tinca tinca\n golden_retriever \n\nzebra\n\n\n")),
        QStringList({ "tench", "golden_retriever", "", "zebra" }))
        << "a blank line inside keeps its output's place";
    // Only the [net] section counts, so the width of 3 under [convolutional] does not replace 256.
    // Spaces around the equals sign and at a line's end are allowed, and the pair gives the width
    // first though the height is written first.
    EXPECT_EQ(classifiermodel::darknetInputSize(QStringLiteral("[net]\n# a comment\nheight=224 \nwidth = 256\n[convolutional]\nwidth=3\n")),
        std::pair(256, 224));
    EXPECT_FALSE(classifiermodel::darknetInputSize(QStringLiteral("[convolutional]\nwidth=3\nheight=3\n")));
    const QByteArray model = onnxClassifier(QList<float>(12, 0.f), QList<float>(4, 0.f));
    // Half a model has lengths that run past its end, and eleven bytes of 0xff are a number that
    // does not finish within the ten bytes a 64-bit varint may take. Both must give no size, as
    // must an empty file, without reading beyond the data.
    for (const QByteArray &damaged : { model.left(model.size() / 2), QByteArray("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"), QByteArray() })
        EXPECT_FALSE(classifiermodel::onnxInputSize(damaged));
}

TEST_F(InstalledImageClassifierTest, TheSharedClassifierReadsTheModelsFolder)
{
    // The shared instance is the one not given a folder by the test, so this ties it to the folder
    // the other on-device models use.
    EXPECT_EQ(InstalledImageClassifier::shared()->folder(), onDeviceModelsFolder());
}

} // namespace
} // namespace fq
