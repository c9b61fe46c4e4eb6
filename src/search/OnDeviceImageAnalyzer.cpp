// The image analyser; see OnDeviceImageAnalyzer.h.
#include "search/OnDeviceImageAnalyzer.h"

#include "search/FeaturePrint.h"
#include "utils/BufferedLogger.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <tesseract/baseapi.h>

#include <omp.h>

#include <algorithm>
#include <mutex>

namespace fq {

namespace {

void logAnalysis(const QString &line)
{
    BufferedLogger::shared().log(line);
}

// The analysis keeps to one core behind the user: Tesseract's network asks OpenMP for teams of four
// whatever omp_set_num_threads says, and those spin for many times the work on a busy machine. No
// nested level may be active on the calling thread, so every team it starts is the thread alone;
// the limit belongs to this thread's data environment, so the rest of the program keeps its teams.
void keepOpenMPToThisThread()
{
    omp_set_max_active_levels(0);
    omp_set_num_threads(1);
}

// The process's one text engine, made on first use and kept: each weighs some 25 MB, and the
// indexer reads one thumbnail at a time from whichever worker thread runs its queue, so an engine
// per thread only multiplied the memory. Never destroyed: it may be in use until the process ends.
struct TextEngine {
    std::mutex lock; // held for the whole of a reading
    std::unique_ptr<tesseract::TessBaseAPI> api;
    bool tried = false;
    int made = 0;
};

TextEngine &textEngine()
{
    static auto *engine = new TextEngine;
    return *engine;
}

// The engine, started if it was not yet; null when it cannot start. Called under its lock.
tesseract::TessBaseAPI *startedTextEngine(TextEngine &engine)
{
    if (!engine.tried) {
        engine.tried = true;
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        api->SetVariable("debug_file", "/dev/null");
        if (api->Init(nullptr, "ita+eng", tesseract::OEM_LSTM_ONLY) == 0) {
            engine.api = std::move(api);
            ++engine.made;
        } else {
            logAnalysis(QStringLiteral("⚠️ ImageAnalyzer: Tesseract non si avvia con ita+eng"));
        }
    }
    return engine.api.get();
}

// The image as 8-bit BGR, scaled down to the maximum edge; one copy of the pixels.
cv::Mat matOf(const QImage &image)
{
    if (image.isNull())
        return {};
    QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const int edge = std::max(rgb.width(), rgb.height());
    cv::Mat wrapped(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar *>(rgb.constBits()), size_t(rgb.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(wrapped, bgr, cv::COLOR_RGB2BGR);
    if (edge > OnDeviceImageAnalyzer::kMaximumEdge) {
        const double scale = double(OnDeviceImageAnalyzer::kMaximumEdge) / edge;
        cv::resize(bgr, bgr, cv::Size(), scale, scale, cv::INTER_AREA);
    }
    return bgr;
}

} // namespace

std::optional<QByteArray> DescriptorImageClassifier::featurePrint(const cv::Mat &bgr)
{
    const QList<float> descriptor = featureprint::describe(bgr);
    if (descriptor.isEmpty())
        return std::nullopt;
    return featureprint::encode(descriptor);
}

std::optional<float> DescriptorImageClassifier::distance(const QByteArray &a, const QByteArray &b) const
{
    return featureprint::distance(a, b);
}

struct OnDeviceImageAnalyzer::Cascade {
    std::once_flag once;
    cv::CascadeClassifier classifier;
    bool loaded = false;
};

OnDeviceImageAnalyzer::OnDeviceImageAnalyzer(std::unique_ptr<ImageClassifier> classifier, const QString &faceCascadePath)
    : m_classifier(classifier ? std::move(classifier) : std::make_unique<DescriptorImageClassifier>())
    , m_cascade(std::make_unique<Cascade>())
    , m_faceCascadePath(faceCascadePath)
{
    // OpenCV's pool would start a worker per core for the face search; only the analysis uses
    // OpenCV here, and it runs one image at a time behind the user.
    static std::once_flag serial;
    std::call_once(serial, [] { cv::setNumThreads(1); });
}

OnDeviceImageAnalyzer::~OnDeviceImageAnalyzer() = default;

bool OnDeviceImageAnalyzer::classifiesImages() const
{
    return m_classifier->isAvailable();
}

std::optional<float> OnDeviceImageAnalyzer::printDistance(const QByteArray &a, const QByteArray &b) const
{
    return m_classifier->distance(a, b);
}

namespace {

// The lines read in one grey image: those kept, and whether anything was seen at all.
struct Lines {
    QStringList kept;
    bool sawMarks = false;
};

std::optional<Lines> readLines(tesseract::TessBaseAPI *api, const cv::Mat &grey)
{
    api->SetImage(grey.data, grey.cols, grey.rows, 1, int(grey.step));
    api->SetSourceResolution(300);
    if (api->Recognize(nullptr) != 0) {
        api->Clear();
        return std::nullopt;
    }
    Lines lines;
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
        do {
            const float confidence = it->Confidence(tesseract::RIL_TEXTLINE);
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text)
                continue;
            const QString line = QString::fromUtf8(text.get()).simplified();
            const auto characters = std::count_if(line.begin(), line.end(), [](QChar c) { return c.isLetterOrNumber(); });
            if (characters > 0)
                lines.sawMarks = true;
            if (confidence >= OnDeviceImageAnalyzer::kMinimumLineConfidence
                && characters >= OnDeviceImageAnalyzer::kMinimumLineCharacters)
                lines.kept.append(line);
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api->Clear();
    return lines;
}

} // namespace

std::optional<QString> OnDeviceImageAnalyzer::readText(const cv::Mat &bgr, const TextReading &reading)
{
    if (bgr.empty())
        return std::nullopt;
    TextEngine &engine = textEngine();
    const std::lock_guard guard(engine.lock);
    keepOpenMPToThisThread();
    tesseract::TessBaseAPI *api = startedTextEngine(engine);
    if (!api)
        return std::nullopt;
    api->SetPageSegMode(reading.layout == TextReading::Layout::sparse ? tesseract::PSM_SPARSE_TEXT : tesseract::PSM_AUTO);
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    // Small lettering reads better enlarged; a large thumbnail is not made larger still.
    double scale = reading.scale;
    const int edge = std::max(grey.cols, grey.rows);
    if (scale > 1 && edge * scale > kMaximumReadEdge)
        scale = std::max(1.0, double(kMaximumReadEdge) / edge);
    if (scale != 1.0)
        cv::resize(grey, grey, cv::Size(), scale, scale, scale > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
    std::optional<Lines> lines = readLines(api, grey);
    if (!lines)
        return std::nullopt;
    // Only a thumbnail where something was seen but nothing read is turned: most photos hold no
    // text, and three more readings of each would triple the analysis.
    if (reading.turns && lines->kept.isEmpty() && lines->sawMarks) {
        for (const cv::RotateFlags turn : { cv::ROTATE_90_CLOCKWISE, cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_180 }) {
            cv::Mat turned;
            cv::rotate(grey, turned, turn);
            const std::optional<Lines> again = readLines(api, turned);
            if (again && !again->kept.isEmpty()) {
                lines = again;
                break;
            }
        }
    }
    return lines->kept.join(u' ').trimmed().left(kMaximumTextLength);
}

int OnDeviceImageAnalyzer::textEnginesMade()
{
    TextEngine &engine = textEngine();
    const std::lock_guard guard(engine.lock);
    return engine.made;
}

std::optional<int> OnDeviceImageAnalyzer::countFaces(const cv::Mat &bgr)
{
    std::call_once(m_cascade->once, [this] {
        try {
            m_cascade->loaded = m_cascade->classifier.load(m_faceCascadePath.toStdString());
        } catch (const cv::Exception &) {
            m_cascade->loaded = false;
        }
        if (!m_cascade->loaded)
            logAnalysis(QStringLiteral("⚠️ ImageAnalyzer: cascata dei volti non caricata, analisi senza volti — ")
                + m_faceCascadePath);
    });
    if (!m_cascade->loaded || bgr.empty())
        return std::nullopt;
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(grey, grey);
    const int minimum = std::max(24, int(std::min(grey.cols, grey.rows) * kMinimumFaceShare));
    std::vector<cv::Rect> faces;
    m_cascade->classifier.detectMultiScale(grey, faces, 1.1, kFaceNeighbours, 0, cv::Size(minimum, minimum));
    return int(faces.size());
}

std::optional<SearchVisionRecord> OnDeviceImageAnalyzer::analyze(const QImage &thumbnail)
{
    const cv::Mat bgr = matOf(thumbnail);
    if (bgr.empty()) {
        logAnalysis(QStringLiteral("⚠️ ImageAnalyzer: anche il secondo tentativo è fallito — immagine vuota"));
        return std::nullopt;
    }
    SearchVisionRecord record;
    try {
        QList<SearchLabel> labels = m_classifier->classify(bgr);
        std::stable_sort(labels.begin(), labels.end(),
            [](const SearchLabel &a, const SearchLabel &b) { return a.confidence > b.confidence; });
        labels.erase(std::remove_if(labels.begin(), labels.end(),
                         [](const SearchLabel &l) { return float(l.confidence) < float(kMinimumLabelConfidence); }),
            labels.end());
        if (labels.size() > kMaximumLabels)
            labels.resize(kMaximumLabels);
        for (SearchLabel label : labels) {
            label.label = label.label.replace(u'_', u' ').toLower().trimmed();
            if (!label.label.isEmpty())
                record.tags.append(label);
        }
        if (const std::optional<QString> text = readText(bgr))
            record.ocrText = *text;
        else
            logAnalysis(QStringLiteral("⚠️ ImageAnalyzer: perform fallita (motore del testo non disponibile) — riprovo senza OCR"));
        record.featurePrint = m_classifier->featurePrint(bgr);
        // Without the face detector (logged once when it failed to load) the rest still counts.
        record.faceCount = countFaces(bgr).value_or(0);
    } catch (const cv::Exception &error) {
        logAnalysis(QStringLiteral("⚠️ ImageAnalyzer: anche il secondo tentativo è fallito — ") + QString::fromUtf8(error.what()));
        return std::nullopt;
    }
    return record;
}

} // namespace fq
