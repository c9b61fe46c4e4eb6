// The installed image classifier; see InstalledImageClassifier.h.
#include "search/InstalledImageClassifier.h"

#include "search/ModelFileChecks.h"
#include "search/OnDeviceModels.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QtEndian>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace fq {

namespace {

// A labels file is text; anything larger is not one.
constexpr qint64 kLargestLabelsFile = 16 * 1024 * 1024;

void logClassifier(const QString &line)
{
    BufferedLogger::shared().log(line);
}

// What the exception being handled says.
QString exceptionText()
{
    // Rethrowing is how the current exception is reached without being passed in. Called outside a
    // catch block, this would end the program.
    try {
        throw;
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what()).trimmed();
    } catch (...) {
        return QStringLiteral("an unknown error");
    }
}

// Name, size and time stand for the content, as in "labels.txt:9000:1700000000000;". A missing
// file gives an empty text, so adding it later changes the joined signature too.
QString fileSignature(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    return QStringLiteral("%1:%2:%3;").arg(info.fileName()).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
}

// A protocol-buffer message read field by field, every length checked against what is left.
class ProtoReader
{
public:
    // Only the pointers are kept, so the bytes must outlive the reader and the views it hands out.
    explicit ProtoReader(QByteArrayView bytes)
        : m_at(reinterpret_cast<const quint8 *>(bytes.data()))
        , m_end(m_at + bytes.size())
    { }

    bool atEnd() const { return m_at == m_end; }

    // The next field: its number and either its integer or its bytes. False at the end or on bytes
    // that are no message.
    bool next(quint64 &field, quint64 &number, QByteArrayView &bytes)
    {
        quint64 key = 0;
        if (atEnd() || !varint(key))
            return false;
        // The low three bits are the wire type and the rest is the field number: 0x3A is 58, so
        // field 7 of type 2, a run of bytes.
        field = key >> 3;
        switch (key & 7) {
        case 0:
            return varint(number);
        // Fixed-width values are stepped over without being handed out.
        case 1:
            return skip(8);
        case 2: {
            quint64 length = 0;
            // The length is compared as an unsigned 64-bit number before any cast, so a huge one
            // cannot wrap round and pass.
            if (!varint(length) || length > quint64(m_end - m_at))
                return false;
            bytes = QByteArrayView(reinterpret_cast<const char *>(m_at), qsizetype(length));
            m_at += length;
            return true;
        }
        case 5:
            return skip(4);
        // Other wire types, the old group markers among them, end the reading as a failure.
        default:
            return false;
        }
    }

private:
    // Seven bits a byte, the lowest first, with the high bit set while more follow: 0xAC 0x02 is
    // 44 + (2 << 7) = 300. It gives up when the bytes run out or after ten of them.
    bool varint(quint64 &value)
    {
        value = 0;
        for (int shift = 0; shift < 64 && m_at < m_end; shift += 7) {
            const quint8 byte = *m_at++;
            value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return false;
    }
    bool skip(qsizetype count)
    {
        if (m_end - m_at < count)
            return false;
        m_at += count;
        return true;
    }

    const quint8 *m_at;
    const quint8 *m_end;
};

// The fields of one number in a message: its integers or its bytes, in order.
QList<QByteArrayView> messageFields(QByteArrayView message, quint64 wanted, bool *ok = nullptr)
{
    QList<QByteArrayView> found;
    ProtoReader reader(message);
    quint64 field = 0, number = 0;
    QByteArrayView bytes;
    while (!reader.atEnd()) {
        // next leaves the view alone for an integer field, so without this reset the previous
        // field's bytes would be taken for it.
        bytes = {};
        if (!reader.next(field, number, bytes)) {
            if (ok)
                *ok = false;
            // What was found before the damage is dropped as well. The result is then the same
            // empty list as for an absent field, and ok tells the two apart.
            return {};
        }
        if (field == wanted)
            found.append(bytes);
    }
    if (ok)
        *ok = true;
    return found;
}

std::optional<quint64> integerField(QByteArrayView message, quint64 wanted)
{
    ProtoReader reader(message);
    quint64 field = 0, number = 0;
    QByteArrayView bytes;
    while (!reader.atEnd()) {
        if (!reader.next(field, number, bytes))
            return std::nullopt;
        // A null view marks an integer. A byte field of length 0 still points into the message, so
        // it is not null and is passed over.
        if (field == wanted && bytes.isNull())
            return number;
        bytes = {};
    }
    return std::nullopt;
}

// The values a Darknet weights file holds past its header, or nothing when the header is short.
std::optional<qint64> darknetWeightCount(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(12);
    if (head.size() < 12)
        return std::nullopt;
    // Version 0.2 gives 0 * 10 + 2 = 2 and so a header of 20 bytes, while 0.1 gives one of 16. A
    // file of 4020 bytes with version 0.2 then holds 4000 / 4 = 1000 values.
    const qint32 major = qFromLittleEndian<qint32>(head.constData());
    const qint32 minor = qFromLittleEndian<qint32>(head.constData() + 4);
    // Darknet's "images seen" counter grew to 64 bits with version 0.2.
    const qint64 header = 12 + ((qint64(major) * 10 + minor >= 2) ? 8 : 4);
    const qint64 rest = file.size() - header;
    // A file shorter than its header, or one that ends within a 4-byte value, has no valid count.
    if (rest < 0 || rest % 4)
        return std::nullopt;
    return rest / 4;
}

} // namespace

// What the folder held at one moment. status, ensureLoaded and openNetwork work from such a
// snapshot, and its signature decides whether an earlier load or failure still applies.
struct InstalledImageClassifier::Files {
    enum class Format { None, Onnx, Darknet };
    Format format = Format::None;
    QString network;
    QString config;
    // The path is filled in even when the file is missing; hasLabels tells whether it is there.
    QString labels;
    bool hasLabels = false;
    QString signature;
    // The network first: the files a check is remembered for.
    QList<ModelFileState> states;
};

// A network ready to run, with what classify needs to shape its input and name its outputs. It is
// used only under m_lock.
struct InstalledImageClassifier::Network {
    cv::dnn::Net net;
    QStringList labels;
    int width = kDefaultInputEdge;
    int height = kDefaultInputEdge;
    // Set for ONNX networks only; Darknet ones get plain values from 0 to 1.
    bool imagenetNormalised = false;
    // Keeps the log to one line per loaded network when picture after picture fails.
    bool failedImageLogged = false;
};

const std::shared_ptr<InstalledImageClassifier> &InstalledImageClassifier::shared()
{
    // The pointer is never deleted, so the classifier is not destroyed at exit while another
    // thread may still be using it.
    static const auto *classifier = new std::shared_ptr<InstalledImageClassifier>(
        std::make_shared<InstalledImageClassifier>(onDeviceModelsFolder()));
    return *classifier;
}

InstalledImageClassifier::InstalledImageClassifier(QString folder, std::chrono::milliseconds checkLimit)
    : m_folder(std::move(folder))
    , m_checkLimit(checkLimit)
    , m_checks(ModelFileChecks::shared())
{
    OnDeviceImageAnalyzer::keepOpenCVSerial();
}

InstalledImageClassifier::~InstalledImageClassifier() = default;

// Reads the folder anew on each call, so files added or replaced while the program runs are
// noticed. An ONNX file wins when both kinds are there, and Darknet counts only with its
// configuration and weights together.
InstalledImageClassifier::Files InstalledImageClassifier::files() const
{
    const QDir dir(m_folder);
    Files files;
    files.labels = dir.filePath(QLatin1String(kLabelsFile));
    files.hasLabels = QFileInfo(files.labels).isFile();
    const QString onnx = dir.filePath(QLatin1String(kOnnxFile));
    const QString config = dir.filePath(QLatin1String(kDarknetConfigFile));
    const QString weights = dir.filePath(QLatin1String(kDarknetWeightsFile));
    if (QFileInfo(onnx).isFile()) {
        files.format = Files::Format::Onnx;
        files.network = onnx;
    } else if (QFileInfo(config).isFile() && QFileInfo(weights).isFile()) {
        files.format = Files::Format::Darknet;
        files.network = weights;
        files.config = config;
    } else {
        // Without a network the signature stays empty, so callers test the format before they
        // compare signatures.
        return files;
    }
    files.signature = fileSignature(files.network) + fileSignature(files.config) + fileSignature(files.labels);
    // The order matters, since the remembered checks expect the network first. An ONNX network has
    // no configuration, so that empty path is skipped.
    for (const QString &path : { files.network, files.config, files.labels }) {
        if (!path.isEmpty())
            files.states.append(ModelFileState::of(path));
    }
    return files;
}

// Answers from the files and from remembered failures without loading anything. It takes
// m_stateLock but not m_lock, so it need not wait for a classification in progress.
InstalledImageClassifier::Status InstalledImageClassifier::status() const
{
    const Files current = files();
    if (current.format == Files::Format::None)
        return {};
    if (!current.hasLabels)
        return { State::Failed, QCoreApplication::translate("InstalledImageClassifier", "%1 is missing beside the network.")
                                    .arg(QLatin1String(kLabelsFile)) };
    {
        const std::lock_guard state(m_stateLock);
        // The failure holds only for the files that caused it; replacing one changes the signature
        // and lifts it.
        if (current.signature == m_failedSignature)
            return { State::Failed, m_failure };
    }
    // Files that failed in an earlier run say why before the analysis reaches them.
    if (const std::optional<ModelCheckVerdict> verdict = m_checks.remembered(current.states); verdict && !verdict->loaded)
        return { State::Failed, failureMessage(*verdict) };
    // Means that no failure is known, not that the network has been loaded.
    return { State::Installed, {} };
}

bool InstalledImageClassifier::isAvailable() const
{
    return status().state == State::Installed;
}

QString InstalledImageClassifier::explanation(const Status &status, const QString &folder)
{
    const auto text = [](const char *source) { return QCoreApplication::translate("InstalledImageClassifier", source); };
    switch (status.state) {
    case State::Installed:
        return {};
    case State::Failed:
        return text("The image classifier in %1 is not used: %2").arg(QDir::toNativeSeparators(folder), status.message);
    case State::None:
        break;
    }
    return text("No image classifier is installed, so objects and scenes are not recognised. To add one, put an "
                "image-classification network in %1: \u201Cclassifier.onnx\u201D (ONNX), or \u201Cclassifier.cfg\u201D "
                "with \u201Cclassifier.weights\u201D (Darknet), beside \u201Clabels.txt\u201D, one label per line in "
                "the order of the network's outputs. Photos analysed before are read again by Rebuild AI Index.")
        .arg(QDir::toNativeSeparators(folder));
}

// Gives null with the reason in failure, or a network that has already run once. openHere and
// ensureLoaded both come through here, so the same tests apply when a network is only checked and
// when it is put to use.
std::unique_ptr<InstalledImageClassifier::Network> InstalledImageClassifier::openNetwork(const Files &current, QString &failure)
{
    const auto fail = [&](const QString &message) {
        failure = message;
        return nullptr;
    };
    const auto text = [](const char *source) { return QCoreApplication::translate("InstalledImageClassifier", source); };
    if (!current.hasLabels)
        return fail(text("%1 is missing beside the network.").arg(QLatin1String(kLabelsFile)));
    QFile labelsFile(current.labels);
    if (labelsFile.size() > kLargestLabelsFile || !labelsFile.open(QIODevice::ReadOnly))
        return fail(text("%1 cannot be read.").arg(QLatin1String(kLabelsFile)));
    auto network = std::make_unique<Network>();
    network->labels = classifiermodel::parseLabels(QString::fromUtf8(labelsFile.readAll()));
    if (network->labels.isEmpty())
        return fail(text("%1 holds no labels.").arg(QLatin1String(kLabelsFile)));

    try {
        if (current.format == Files::Format::Onnx) {
            QFile model(current.network);
            if (!model.open(QIODevice::ReadOnly))
                return fail(text("%1 cannot be read.").arg(QLatin1String(kOnnxFile)));
            // The input size and the network are both taken from these bytes, so they cannot come
            // from two states of the file.
            const QByteArray bytes = model.readAll();
            // A model without a fixed size leaves the default edges in place. The pair is height
            // first here, whereas darknetInputSize gives the width first.
            if (const auto size = classifiermodel::onnxInputSize(bytes)) {
                network->height = size->first;
                network->width = size->second;
            }
            network->imagenetNormalised = true;
            network->net = cv::dnn::readNetFromONNX(bytes.constData(), size_t(bytes.size()));
        } else {
            QFile config(current.config);
            if (!config.open(QIODevice::ReadOnly))
                return fail(text("%1 cannot be read.").arg(QLatin1String(kDarknetConfigFile)));
            const auto size = classifiermodel::darknetInputSize(QString::fromUtf8(config.read(kLargestLabelsFile)));
            if (!size)
                return fail(text("%1 gives no width and height in its [net] section.").arg(QLatin1String(kDarknetConfigFile)));
            network->width = size->first;
            network->height = size->second;
            network->net = cv::dnn::readNetFromDarknet(
                QFile::encodeName(current.config).toStdString(), QFile::encodeName(current.network).toStdString());
            // OpenCV reads a short weights file as zeros and ignores a long one's rest.
            qint64 needed = 0;
            for (const cv::String &name : network->net.getLayerNames()) {
                for (const cv::Mat &blob : network->net.getLayer(name)->blobs)
                    needed += qint64(blob.total());
            }
            const std::optional<qint64> held = darknetWeightCount(current.network);
            // The counts must match exactly, since OpenCV itself would accept either difference
            // and give wrong scores.
            if (!held || *held != needed)
                return fail(text("%1 holds %2 values where the network needs %3.")
                                .arg(QLatin1String(kDarknetWeightsFile))
                                .arg(held.value_or(0))
                                .arg(needed));
        }
        if (network->net.empty())
            return fail(text("the network holds no layers."));
        // The limits come before the trial run, which allocates an image of this size.
        if (network->width < 1 || network->height < 1 || network->width > 4096 || network->height > 4096)
            return fail(text("the network's input of %1 × %2 pixels is not an image size.").arg(network->width).arg(network->height));
        // A trial run on an even grey image finds networks that load but cannot run, and shows how
        // many outputs there are.
        network->net.setInput(cv::dnn::blobFromImage(cv::Mat(network->height, network->width, CV_32FC3, cv::Scalar::all(0.5))));
        const cv::Mat out = network->net.forward();
        // Labels and outputs are paired by position, so 1001 labels for 1000 outputs are refused
        // rather than shifted.
        if (qsizetype(out.total()) != network->labels.size())
            return fail(text("%1 has %2 labels where the network gives %3 outputs.")
                            .arg(QLatin1String(kLabelsFile))
                            .arg(network->labels.size())
                            .arg(out.total()));
    } catch (...) {
        // OpenCV's readers throw their own exceptions and the standard library's (a damaged size
        // asks a vector for more than it can hold).
        return fail(text("the network does not load: %1").arg(exceptionText()));
    }
    return network;
}

QString InstalledImageClassifier::failureMessage(const ModelCheckVerdict &verdict)
{
    // A refusal already carries a full message, such as those openNetwork writes; any other reason
    // is put into a sentence first.
    return verdict.refused
        ? verdict.reason
        : QCoreApplication::translate("InstalledImageClassifier", "the network does not load: %1.").arg(verdict.reason);
}

// The result is the reason for a failure, so nothing means that the network opened. The network
// itself is dropped at once.
std::optional<QString> InstalledImageClassifier::openHere(const QString &folder)
{
    OnDeviceImageAnalyzer::keepOpenCVSerial();
    const InstalledImageClassifier classifier(folder);
    const Files current = classifier.files();
    if (current.format == Files::Format::None)
        return QCoreApplication::translate("InstalledImageClassifier", "no network in %1").arg(folder);
    QString failure;
    if (!openNetwork(current, failure))
        return failure;
    return std::nullopt;
}

// Called with m_lock held, which guards m_network and m_loadedSignature. It first settles the
// cheap cases, files already loaded or already failed, then has new files checked apart, and only
// then opens them here.
bool InstalledImageClassifier::ensureLoaded(const Files &current)
{
    if (current.signature == m_loadedSignature && m_network)
        return true;
    {
        const std::lock_guard state(m_stateLock);
        if (current.signature == m_failedSignature)
            return false;
    }
    // The old network goes before the new one is tried, so a failed replacement leaves none in use
    // and two are not held in memory at once.
    m_network.reset();
    m_loadedSignature.clear();
    const auto fail = [&](const QString &message) {
        {
            // The failure is written under m_stateLock because status reads it without m_lock. The
            // block ends the lock before the line is logged.
            const std::lock_guard state(m_stateLock);
            m_failedSignature = current.signature;
            m_failure = message;
        }
        logClassifier(QStringLiteral("⚠️ ImageClassifier: %1 — analisi senza etichette").arg(message));
        return false;
    };
    // A network not opened before is opened apart first, and loaded here only when it loaded there.
    QString error;
    const std::optional<ModelCheckVerdict> verdict = m_checks.check(
        current.states, { QLatin1String(modelcheck::kClassifier), m_folder }, m_checkLimit, &error);
    if (!verdict) {
        // Nothing is known of the files: they are not loaded, and not held against them either.
        if (m_uncheckedLogged != current.signature)
            logClassifier(QStringLiteral("⚠️ ImageClassifier: rete non aperta — %1").arg(error));
        m_uncheckedLogged = current.signature;
        return false;
    }
    if (!verdict->loaded)
        return fail(failureMessage(*verdict));
    QString failure;
    std::unique_ptr<Network> network = openNetwork(current, failure);
    if (!network) {
        // The files passed the check but failed here, so the verdict is replaced and the same
        // files are not taken for good ones again.
        m_checks.remember(current.states, { false, true, failure, {} });
        return fail(failure);
    }
    logClassifier(QStringLiteral("🧠 ImageClassifier: %1 etichette, ingresso %2×%3 — %4")
                      .arg(network->labels.size())
                      .arg(network->width)
                      .arg(network->height)
                      .arg(current.network));
    m_network = std::move(network);
    m_loadedSignature = current.signature;
    // m_lock already covers the two lines above; the failure fields need this second lock, as
    // status may be reading them.
    const std::lock_guard state(m_stateLock);
    m_failedSignature.clear();
    m_failure.clear();
    return true;
}

// Gives one label per output in the network's own order, neither sorted nor cut at a threshold. An
// empty list stands for no network, a failed load, a failed run or unusable scores.
QList<SearchLabel> InstalledImageClassifier::classify(const cv::Mat &bgr)
{
    OnDeviceImageAnalyzer::keepOpenCVSerial();
    if (bgr.empty())
        return {};
    const Files current = files();
    if (current.format == Files::Format::None)
        return {};
    // Held to the end of the run: the network keeps its input between setInput and forward, so two
    // pictures at once would mix, and a reload could replace it midway.
    const std::lock_guard guard(m_lock);
    if (!ensureLoaded(current))
        return {};
    Network &network = *m_network;
    cv::Mat out;
    try {
        cv::Mat rgb;
        // The picture is stretched to the input size without keeping its proportions, so nothing
        // is cropped away.
        cv::resize(bgr, rgb, cv::Size(network.width, network.height), 0, 0, cv::INTER_AREA);
        cv::cvtColor(rgb, rgb, cv::COLOR_BGR2RGB);
        rgb.convertTo(rgb, CV_32FC3, 1.0 / 255.0);
        if (network.imagenetNormalised) {
            // The usual ImageNet mean and deviation per channel, in RGB order, so the swap from
            // BGR must come first. A red of 1.0 becomes (1.0 - 0.485) / 0.229, about 2.25.
            cv::subtract(rgb, cv::Scalar(0.485, 0.456, 0.406), rgb);
            cv::divide(rgb, cv::Scalar(0.229, 0.224, 0.225), rgb);
        }
        network.net.setInput(cv::dnn::blobFromImage(rgb));
        // Whatever shape the output has, it becomes one row of single values; the conversion to
        // double below is what the iterators that read it rely on.
        out = network.net.forward().reshape(1, 1);
        out.convertTo(out, CV_64F);
    } catch (...) {
        if (!network.failedImageLogged)
            logClassifier(QStringLiteral("⚠️ ImageClassifier: classificazione fallita — ") + exceptionText());
        network.failedImageLogged = true;
        return {};
    }
    std::vector<double> scores(out.begin<double>(), out.end<double>());
    // One NaN or infinity would spread to every score through the sum, so the whole answer is
    // dropped.
    if (qsizetype(scores.size()) != network.labels.size()
        || !std::all_of(scores.cbegin(), scores.cend(), [](double s) { return std::isfinite(s); }))
        return {};
    // The lowest starts at 0 because only a negative score matters; the highest starts at the
    // first score, so that it is right when all are negative.
    double sum = 0, lowest = 0, highest = scores.empty() ? 0 : scores.front();
    for (const double s : scores) {
        sum += s;
        lowest = std::min(lowest, s);
        highest = std::max(highest, s);
    }
    // Scores that are not negative and sum to 1 are taken as probabilities already. Others are raw
    // outputs and go through a softmax.
    if (lowest < 0 || std::abs(sum - 1.0) > 1e-3) {
        sum = 0;
        for (double &s : scores) {
            // Taking off the highest keeps exp from overflowing: 1000 and 999 become 1 and 0.368,
            // then about 0.73 and 0.27. The sum is at least 1, so the division below is sound.
            s = std::exp(s - highest);
            sum += s;
        }
        for (double &s : scores)
            s /= sum;
    }
    QList<SearchLabel> labels;
    labels.reserve(qsizetype(scores.size()));
    for (size_t i = 0; i < scores.size(); ++i)
        labels.append({ network.labels[qsizetype(i)], scores[i] });
    return labels;
}

namespace classifiermodel {

QStringList parseLabels(const QString &text)
{
    QStringList labels;
    for (const QString &line : text.split(u'\n')) {
        // Only the first of several names is kept, so "tabby, tabby cat" gives "tabby". Trimming
        // also removes the carriage return of Windows line ends.
        QString label = line.section(u',', 0, 0).trimmed();
        labels.append(label);
    }
    // Blank lines in the middle stay, as a label's position is its output's number; only those at
    // the end, such as the one after a final line break, are dropped.
    while (!labels.isEmpty() && labels.last().isEmpty())
        labels.removeLast();
    return labels;
}

std::optional<std::pair<int, int>> darknetInputSize(const QString &config)
{
    bool inNet = false;
    int width = 0, height = 0;
    for (QString line : config.split(u'\n')) {
        // Cutting at "#" lets "width = 416 # pixels" be read as 416.
        line = line.section(u'#', 0, 0).trimmed();
        if (line.startsWith(u'[')) {
            // The section that follows ends the search, so a width or height given for a later
            // layer is not mistaken for the input's.
            if (inNet)
                break;
            inNet = line == u"[net]" || line == u"[network]";
            continue;
        }
        if (!inNet)
            continue;
        const QString key = line.section(u'=', 0, 0).trimmed();
        // Text that is no number gives 0, which the test at the end turns into no size.
        const int value = line.section(u'=', 1).trimmed().toInt();
        if (key == u"width")
            width = value;
        else if (key == u"height")
            height = value;
    }
    if (width < 1 || height < 1)
        return std::nullopt;
    return std::pair { width, height };
}

std::optional<std::pair<int, int>> onnxInputSize(const QByteArray &model)
{
    // ModelProto.graph (7); GraphProto.initializer (5, whose name is 8) and input (11);
    // ValueInfoProto name (1), type (2); TypeProto.tensor_type (1); shape (2); dim (1); dim_value (1).
    bool ok = false;
    const QList<QByteArrayView> graphs = messageFields(model, 7, &ok);
    // Without exactly one readable graph no size is given, and openNetwork keeps its default
    // edges.
    if (!ok || graphs.size() != 1)
        return std::nullopt;
    // Some models list their weights among the inputs too, so the names of the weights are
    // gathered first and skipped below. The first input left is taken as the picture.
    QSet<QByteArray> weights;
    for (const QByteArrayView tensor : messageFields(graphs.front(), 5)) {
        const QList<QByteArrayView> names = messageFields(tensor, 8);
        if (!names.isEmpty())
            weights.insert(names.front().toByteArray());
    }
    for (const QByteArrayView input : messageFields(graphs.front(), 11)) {
        const QList<QByteArrayView> names = messageFields(input, 1);
        if (!names.isEmpty() && weights.contains(names.front().toByteArray()))
            continue;
        const QList<QByteArrayView> types = messageFields(input, 2);
        // Each step down goes on from an empty list when a level is absent, so a gap anywhere ends
        // as zero dimensions and no size.
        const QList<QByteArrayView> tensors = types.isEmpty() ? QList<QByteArrayView>() : messageFields(types.front(), 1);
        const QList<QByteArrayView> shapes = tensors.isEmpty() ? QList<QByteArrayView>() : messageFields(tensors.front(), 2);
        const QList<QByteArrayView> dims = shapes.isEmpty() ? QList<QByteArrayView>() : messageFields(shapes.front(), 1);
        // The picture is expected as batch, channels, height, width, so 1 × 3 × 224 × 224 gives
        // 224 and 224 from places 2 and 3.
        if (dims.size() != 4)
            return std::nullopt;
        // A dimension given by a name instead of a number has no such field and so yields no size.
        const std::optional<quint64> height = integerField(dims[2], 1);
        const std::optional<quint64> width = integerField(dims[3], 1);
        // The bounds are tested on the 64-bit values, before the casts to int could cut them.
        // openNetwork then applies its own lower limit of 4096.
        if (!height || !width || *height < 1 || *width < 1 || *height > 65536 || *width > 65536)
            return std::nullopt;
        return std::pair { int(*height), int(*width) };
    }
    return std::nullopt;
}

} // namespace classifiermodel

} // namespace fq
