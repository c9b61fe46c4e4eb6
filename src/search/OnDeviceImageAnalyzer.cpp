// The image analyser; see OnDeviceImageAnalyzer.h.
#include "search/OnDeviceImageAnalyzer.h"

#include "search/FeaturePrint.h"
#include "search/SearchLanguages.h"
#include "search/TextRegions.h"
#include "utils/BufferedLogger.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <QtCore/QFileInfo>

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
// It reads the search languages of its last start, and starts again when they change.
struct TextEngine {
    std::mutex lock; // held for the whole of a reading
    std::unique_ptr<tesseract::TessBaseAPI> api;
    QString languages; // Tesseract's names, as the engine was last started with them
    QString tried; // the languages it last failed to start with
    int made = 0;
};

TextEngine &textEngine()
{
    static auto *engine = new TextEngine;
    return *engine;
}

// The engine reading the languages, started or started again if it reads others; null when it
// cannot start with them (then it keeps the languages it had). Called under its lock.
tesseract::TessBaseAPI *startedTextEngine(TextEngine &engine, const QString &languages)
{
    if (engine.api && engine.languages == languages)
        return engine.api.get();
    if (engine.tried == languages)
        return engine.api.get();
    if (!engine.api) {
        engine.api = std::make_unique<tesseract::TessBaseAPI>();
        engine.api->SetVariable("debug_file", "/dev/null");
        ++engine.made;
    }
    // Starting again with other languages keeps the one engine and its memory.
    if (engine.api->Init(nullptr, languages.toUtf8().constData(), tesseract::OEM_LSTM_ONLY) == 0) {
        engine.languages = languages;
        engine.tried.clear();
        return engine.api.get();
    }
    engine.tried = languages;
    logAnalysis(QStringLiteral("⚠️ ImageAnalyzer: Tesseract non si avvia con ") + languages);
    if (engine.languages.isEmpty() || engine.api->Init(nullptr, engine.languages.toUtf8().constData(), tesseract::OEM_LSTM_ONLY) != 0) {
        engine.api.reset();
        engine.languages.clear();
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
    cv::CascadeClassifier eyes; // beside the face cascade; without it faces count unconfirmed
    bool eyesLoaded = false;
};

OnDeviceImageAnalyzer::OnDeviceImageAnalyzer(std::shared_ptr<ImageClassifier> classifier, const QString &faceCascadePath)
    : m_classifier(classifier ? std::move(classifier) : std::make_shared<DescriptorImageClassifier>())
    , m_cascade(std::make_unique<Cascade>())
    , m_faceCascadePath(faceCascadePath)
{
    keepOpenCVSerial();
}

void OnDeviceImageAnalyzer::keepOpenCVSerial()
{
    static std::once_flag serial;
    std::call_once(serial, [] { cv::setNumThreads(1); });
    thread_local bool withoutOpenCL = false;
    if (!withoutOpenCL) {
        cv::ocl::setUseOpenCL(false);
        withoutOpenCL = true;
    }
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

qsizetype lettersAndDigits(const QString &text)
{
    return std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

// The words of a reading without the marks a frame or an edge leaves at their ends ("|MENU|").
QStringList tidyWords(const QString &text)
{
    QStringList words;
    for (QString word : text.split(u' ', Qt::SkipEmptyParts)) {
        while (!word.isEmpty() && !word.front().isLetterOrNumber())
            word.remove(0, 1);
        while (!word.isEmpty() && !word.back().isLetterOrNumber())
            word.chop(1);
        if (!word.isEmpty())
            words.append(word);
    }
    return words;
}

bool isNumber(const QString &word)
{
    return std::all_of(word.begin(), word.end(), [](QChar c) { return c.isDigit(); });
}

// A word of the engine's dictionaries as it stands, in small letters or capitalised: signs are
// mostly in capitals, and the dictionaries hold words as they are written in running text.
bool inDictionary(tesseract::TessBaseAPI *api, const QString &word)
{
    const QString lower = word.toLower();
    for (const QString &form : { word, lower, lower.left(1).toUpper() + lower.mid(1) }) {
        if (api->IsValidWord(form.toUtf8().constData()))
            return true;
    }
    return false;
}

// One line as Tesseract read it: its words, their mean confidence weighted by length, and how
// many are words of its dictionaries or numbers (a turned sign reads as letters, seldom as words).
struct LineReading {
    QString text;
    float confidence = 0;
    int knownWords = 0;
    int words = 0;

    bool betterThan(const LineReading &other) const
    {
        if (knownWords != other.knownWords)
            return knownWords > other.knownWords;
        return confidence > other.confidence;
    }
};

// Recognises the grey image with the layout; false (and the engine cleared) when it fails.
bool recognize(tesseract::TessBaseAPI *api, const cv::Mat &grey, tesseract::PageSegMode layout)
{
    api->SetPageSegMode(layout);
    api->SetImage(grey.data, grey.cols, grey.rows, 1, int(grey.step));
    api->SetSourceResolution(300);
    if (api->Recognize(nullptr) == 0)
        return true;
    api->Clear();
    return false;
}

std::optional<LineReading> readLine(tesseract::TessBaseAPI *api, const cv::Mat &line)
{
    if (!recognize(api, line, tesseract::PSM_SINGLE_LINE))
        return std::nullopt;
    QStringList read;
    double weighted = 0;
    qsizetype characters = 0;
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it && !it->Empty(tesseract::RIL_WORD)) {
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
            const QStringList words = text ? tidyWords(QString::fromUtf8(text.get())) : QStringList();
            const float confidence = it->Confidence(tesseract::RIL_WORD);
            for (const QString &word : words) {
                read.append(word);
                weighted += double(confidence) * double(word.size());
                characters += word.size();
            }
        } while (it->Next(tesseract::RIL_WORD));
    }
    LineReading reading;
    reading.text = read.join(u' ');
    reading.confidence = characters ? float(weighted / double(characters)) : 0.f;
    reading.words = int(read.size());
    for (const QString &word : std::as_const(read)) {
        if (isNumber(word) || (word.size() >= 2 && inDictionary(api, word)))
            ++reading.knownWords;
    }
    api->Clear();
    return reading;
}

// The region read level and, unless that settles it, turned half round: of a region lying across
// the picture the upright and the upside-down reading, of one standing the two sideways ones.
std::optional<LineReading> readRegion(tesseract::TessBaseAPI *api, const cv::Mat &grey, const textregions::Region &region)
{
    const cv::Mat line = textregions::lineImage(grey, region);
    std::optional<LineReading> best = readLine(api, line);
    if (!best)
        return std::nullopt;
    if (best->words > 0 && best->knownWords == best->words && best->confidence >= OnDeviceImageAnalyzer::kSettledConfidence)
        return best;
    cv::Mat turned;
    cv::rotate(line, turned, cv::ROTATE_180);
    if (const std::optional<LineReading> other = readLine(api, turned); other && other->betterThan(*best))
        best = other;
    return best;
}

// A reading kept as text of the photo, not the noise of a textured surface.
bool isText(const LineReading &reading, tesseract::TessBaseAPI *api)
{
    if (reading.confidence < OnDeviceImageAnalyzer::kMinimumLineConfidence
        || lettersAndDigits(reading.text) < OnDeviceImageAnalyzer::kMinimumLineCharacters)
        return false;
    if (reading.confidence >= OnDeviceImageAnalyzer::kSureLineConfidence)
        return true;
    const QStringList words = reading.text.split(u' ', Qt::SkipEmptyParts);
    return std::any_of(words.cbegin(), words.cend(), [&](const QString &word) {
        return word.size() >= 3 && (isNumber(word) || inDictionary(api, word));
    });
}

// Adds a line unless a kept one holds it already; a longer reading of the same words replaces
// the shorter ("BEACH" and "BEACH BAR" from two regions of one sign).
void keepLine(QStringList &kept, const QString &line)
{
    for (QString &other : kept) {
        if (other.contains(line, Qt::CaseInsensitive))
            return;
        if (line.contains(other, Qt::CaseInsensitive)) {
            other = line;
            kept.removeDuplicates();
            return;
        }
    }
    kept.append(line);
}

// The page layout reads whole lines, whose confidence runs lower than a single line's.
constexpr float kMinimumPageLineConfidence = 60.f;

// The lines read in one grey image with the page layout: those kept, and whether anything was
// seen at all.
struct PageLines {
    QStringList kept;
    bool sawMarks = false;
};

std::optional<PageLines> readPage(tesseract::TessBaseAPI *api, const cv::Mat &grey)
{
    if (!recognize(api, grey, tesseract::PSM_AUTO))
        return std::nullopt;
    PageLines lines;
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
        do {
            const float confidence = it->Confidence(tesseract::RIL_TEXTLINE);
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text)
                continue;
            const QString line = QString::fromUtf8(text.get()).simplified();
            const qsizetype characters = lettersAndDigits(line);
            if (characters > 0)
                lines.sawMarks = true;
            if (confidence >= kMinimumPageLineConfidence && characters >= OnDeviceImageAnalyzer::kMinimumLineCharacters)
                lines.kept.append(line);
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api->Clear();
    return lines;
}

// The whole thumbnail with the page layout, enlarged for small lettering, and turned when marks
// were seen but nothing read.
std::optional<QStringList> pageText(tesseract::TessBaseAPI *api, cv::Mat grey, bool turns)
{
    constexpr double kEnlargement = 2.0;
    double scale = kEnlargement;
    const int edge = std::max(grey.cols, grey.rows);
    if (edge * scale > OnDeviceImageAnalyzer::kMaximumReadEdge)
        scale = std::max(1.0, double(OnDeviceImageAnalyzer::kMaximumReadEdge) / edge);
    if (scale != 1.0)
        cv::resize(grey, grey, cv::Size(), scale, scale, cv::INTER_CUBIC);
    std::optional<PageLines> lines = readPage(api, grey);
    if (!lines)
        return std::nullopt;
    if (turns && lines->kept.isEmpty() && lines->sawMarks) {
        for (const cv::RotateFlags turn : { cv::ROTATE_90_CLOCKWISE, cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_180 }) {
            cv::Mat turned;
            cv::rotate(grey, turned, turn);
            const std::optional<PageLines> again = readPage(api, turned);
            if (again && !again->kept.isEmpty()) {
                lines = again;
                break;
            }
        }
    }
    return lines->kept;
}

} // namespace

std::optional<QString> OnDeviceImageAnalyzer::readText(const cv::Mat &bgr, const TextReading &reading)
{
    if (bgr.empty())
        return std::nullopt;
    const QString languages = textEngineLanguages();
    TextEngine &engine = textEngine();
    const std::lock_guard guard(engine.lock);
    keepOpenMPToThisThread();
    tesseract::TessBaseAPI *api = startedTextEngine(engine, languages);
    if (!api)
        return std::nullopt;
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    QStringList kept;
    if (reading.method == TextReading::Method::page) {
        const std::optional<QStringList> lines = pageText(api, grey, /*turns=*/true);
        if (!lines)
            return std::nullopt;
        kept = *lines;
    } else {
        for (const textregions::Region &region : textregions::findTextRegions(grey)) {
            const std::optional<LineReading> line = readRegion(api, grey, region);
            if (line && isText(*line, api))
                keepLine(kept, line->text);
        }
        // Most regions read: a page of text, whose lines outnumber the regions.
        if (kept.size() >= kPageLines) {
            if (const std::optional<QStringList> page = pageText(api, grey, /*turns=*/false)) {
                for (const QString &line : *page)
                    keepLine(kept, line);
            }
        }
    }
    return kept.join(u' ').trimmed().left(kMaximumTextLength);
}

int OnDeviceImageAnalyzer::textEnginesMade()
{
    TextEngine &engine = textEngine();
    const std::lock_guard guard(engine.lock);
    return engine.made;
}

QString OnDeviceImageAnalyzer::textEngineReads()
{
    TextEngine &engine = textEngine();
    const std::lock_guard guard(engine.lock);
    return engine.languages;
}

namespace {

bool loadCascade(cv::CascadeClassifier &cascade, const QString &path)
{
    try {
        return cascade.load(path.toStdString());
    } catch (...) {
        return false;
    }
}

// Whether the eye cascade finds an eye in the band of the face where eyes are. Bold letters fool
// the face cascade: equalised, their strokes and counters give it the dark bands of brows and eyes
// and the light bridge between them that it looks for, and a sign's letters repeat them at every
// scale. The eye cascade looks at other features, at the eyes' own scale: a face counts when both
// agree. The band is enlarged first, for the eye cascade's window is large against a small face.
bool hasEye(cv::CascadeClassifier &eyes, const cv::Mat &grey, const cv::Rect &face)
{
    const cv::Rect band = cv::Rect(face.x, face.y + face.height / 6, face.width, face.height * 11 / 24) & cv::Rect(0, 0, grey.cols, grey.rows);
    if (band.empty())
        return false;
    cv::Mat look = grey(band);
    constexpr int kLookWidth = 200;
    if (band.width < kLookWidth)
        cv::resize(look, look, cv::Size(), double(kLookWidth) / band.width, double(kLookWidth) / band.width, cv::INTER_LINEAR);
    std::vector<cv::Rect> found;
    const int smallest = look.cols / 9, largest = look.cols / 2;
    eyes.detectMultiScale(look, found, 1.1, OnDeviceImageAnalyzer::kEyeNeighbours, 0, cv::Size(smallest, smallest), cv::Size(largest, largest));
    return !found.empty();
}

// Whether a colour photo's face holds skin: the middle of the box in the chroma of skin, of any
// complexion, for a good share. Blobs of leaves, bark or paint that the cascades take for a face,
// eyes included, have none. A photo without colour (black and white) says nothing by its chroma,
// and its faces count as found.
bool hasSkin(const cv::Mat &bgr, const cv::Rect &face)
{
    cv::Mat ycrcb;
    cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
    cv::Mat chroma;
    cv::absdiff(ycrcb, cv::Scalar(0, 128, 128), chroma);
    const cv::Scalar mean = cv::mean(chroma);
    if (mean[1] + mean[2] < OnDeviceImageAnalyzer::kLeastPhotoChroma)
        return true;
    const cv::Rect middle = cv::Rect(face.x + face.width / 5, face.y + face.height / 5, face.width * 3 / 5, face.height * 3 / 5)
        & cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (middle.empty())
        return false;
    cv::Mat skin;
    cv::inRange(ycrcb(middle), cv::Scalar(0, 133, 77), cv::Scalar(255, 173, 127), skin);
    return cv::countNonZero(skin) >= OnDeviceImageAnalyzer::kLeastSkinShare * double(middle.area());
}

} // namespace

std::optional<int> OnDeviceImageAnalyzer::countFaces(const cv::Mat &bgr)
{
    std::call_once(m_cascade->once, [this] {
        m_cascade->loaded = loadCascade(m_cascade->classifier, m_faceCascadePath);
        if (!m_cascade->loaded) {
            logAnalysis(QStringLiteral("⚠️ ImageAnalyzer: cascata dei volti non caricata, analisi senza volti — ")
                + m_faceCascadePath);
            return;
        }
        const QString eyes = QFileInfo(m_faceCascadePath).absolutePath() + QLatin1String(kEyeCascadeName);
        m_cascade->eyesLoaded = loadCascade(m_cascade->eyes, eyes);
        if (!m_cascade->eyesLoaded)
            logAnalysis(QStringLiteral("⚠️ ImageAnalyzer: cascata degli occhi non caricata, volti contati senza conferma — ") + eyes);
    });
    if (!m_cascade->loaded || bgr.empty())
        return std::nullopt;
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(grey, grey);
    const int minimum = std::max(24, int(std::min(grey.cols, grey.rows) * kMinimumFaceShare));
    std::vector<cv::Rect> faces;
    m_cascade->classifier.detectMultiScale(grey, faces, 1.1, kFaceNeighbours, 0, cv::Size(minimum, minimum));
    return int(std::count_if(faces.cbegin(), faces.cend(), [&](const cv::Rect &face) {
        return hasSkin(bgr, face) && (!m_cascade->eyesLoaded || hasEye(m_cascade->eyes, grey, face));
    }));
}

std::optional<SearchVisionRecord> OnDeviceImageAnalyzer::analyze(const QImage &thumbnail)
{
    keepOpenCVSerial();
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
    } catch (const std::exception &error) {
        logAnalysis(QStringLiteral("⚠️ ImageAnalyzer: anche il secondo tentativo è fallito — ") + QString::fromUtf8(error.what()));
        return std::nullopt;
    } catch (...) {
        logAnalysis(QStringLiteral("⚠️ ImageAnalyzer: anche il secondo tentativo è fallito — errore sconosciuto"));
        return std::nullopt;
    }
    return record;
}

} // namespace fq
