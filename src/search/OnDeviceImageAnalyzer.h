// The image analyser of this program: text read with Tesseract (LSTM; Italian, English and the
// other search languages whose data is installed) in the line regions OpenCV finds (see TextRegions.h and TextReading), faces found with OpenCV's
// frontal-face Haar cascade, and labels and the feature print from an image classifier. Every
// request works on one copy of the thumbnail as a cv::Mat.
#pragma once

#include "search/SearchImageAnalyzer.h"

#include <QtCore/QString>

#include <memory>

namespace cv {
class Mat;
}

namespace fq {

// Labels and the feature print. The labels come from the classifier the user installs
// (InstalledImageClassifier.h); the feature print is the colour-and-structure descriptor of
// FeaturePrint.h either way.
class ImageClassifier
{
public:
    virtual ~ImageClassifier() = default;
    virtual bool isAvailable() const = 0;
    // Labels with confidences (0…1), highest first; empty when unavailable.
    virtual QList<SearchLabel> classify(const cv::Mat &bgr) = 0;
    virtual std::optional<QByteArray> featurePrint(const cv::Mat &bgr) = 0;
    virtual std::optional<float> distance(const QByteArray &a, const QByteArray &b) const = 0;
};

// No classifier: no labels; the descriptor print.
class DescriptorImageClassifier : public ImageClassifier
{
public:
    bool isAvailable() const override { return false; }
    QList<SearchLabel> classify(const cv::Mat &) override { return {}; }
    std::optional<QByteArray> featurePrint(const cv::Mat &bgr) override;
    std::optional<float> distance(const QByteArray &a, const QByteArray &b) const override;
};

class OnDeviceImageAnalyzer : public SearchImageAnalyzer
{
public:
    // Thumbnails larger than this on the long edge are scaled down before analysis.
    static constexpr int kMaximumEdge = 2048;
    // A line read below this mean confidence (0…100), or with fewer letters or digits, is noise;
    // so is one without a word of the reader's dictionaries or a number, unless read surely.
    static constexpr float kMinimumLineConfidence = 75.f;
    static constexpr float kSureLineConfidence = 88.f;
    static constexpr int kMinimumLineCharacters = 3;
    // A reading of a region on one turn this sure, every word a dictionary word or a number,
    // needs no other turn.
    static constexpr float kSettledConfidence = 85.f;
    // Faces: the cascade's neighbours, and the smallest face as a share of the short edge.
    static constexpr int kFaceNeighbours = 6;
    static constexpr double kMinimumFaceShare = 0.06;
    static constexpr int kMaximumLabels = 25;
    static constexpr double kMinimumLabelConfidence = 0.1;
    static constexpr qsizetype kMaximumTextLength = 4000;

    static constexpr const char *kFaceCascadePath = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";
    // A face found counts when an eye is found in it too, with the eye cascade beside the face
    // cascade and this many neighbours.
    static constexpr const char *kEyeCascadeName = "/haarcascade_eye.xml";
    static constexpr int kEyeNeighbours = 3;
    // A face in a colour photo has skin's chroma in this share of its middle and more; a photo
    // whose mean distance from grey (Cr and Cb added) is below the other figure has no colour.
    static constexpr double kLeastSkinShare = 0.25;
    static constexpr double kLeastPhotoChroma = 6;

    // Without the cascade file the analysis goes on without faces (logged once); without a
    // classifier, without labels.
    explicit OnDeviceImageAnalyzer(
        std::shared_ptr<ImageClassifier> classifier = nullptr, const QString &faceCascadePath = QLatin1String(kFaceCascadePath));
    ~OnDeviceImageAnalyzer() override;

    std::optional<SearchVisionRecord> analyze(const QImage &thumbnail) override;
    bool classifiesImages() const override;
    std::optional<float> printDistance(const QByteArray &a, const QByteArray &b) const override;

    // How the text in a thumbnail is read. Regions: the line regions are found first and each is
    // read as one line, level and on its two turns when the first reads no sure words (so a
    // sideways sign is read on the quarter turns), keeping the reading Tesseract is surest of; a
    // thumbnail where most regions read, a page of text, is read with the page layout too. Page:
    // the whole thumbnail with Tesseract's page layout, enlarged up to kMaximumReadEdge, turned a
    // quarter, half and three quarters when it shows marks but nothing read (kept for the
    // benchmark's comparison).
    struct TextReading {
        enum class Method { regions, page };
        Method method = Method::regions;
    };
    static constexpr int kMaximumReadEdge = 1024;
    // Regions read before a thumbnail counts as a page of text.
    static constexpr int kPageLines = 8;
    // The reading used, chosen by measurement over generated signs (see the search benchmarks).
    static TextReading textReading() { return {}; }

    // The text lines kept from the image, joined with blanks; nothing when the text engine
    // cannot start. Readings from several threads take turns with the process's one engine.
    static std::optional<QString> readText(const cv::Mat &bgr, const TextReading &reading = textReading());
    // How many text engines the process has started: one at most.
    static int textEnginesMade();
    // The languages the engine last started with, as Tesseract names them ("ita+eng+deu"); ""
    // before its first start. It follows the search languages (textEngineLanguages).
    static QString textEngineReads();
    // Nothing when the cascade cannot be loaded.
    std::optional<int> countFaces(const cv::Mat &bgr);
    // OpenCV's pool would start a worker per core for the face search and the classifier; only the
    // analysis uses OpenCV here, and it runs one image at a time behind the user. OpenCV's OpenCL
    // switch, left unset, loads the OpenCL runtime at its first use, which the analysis never
    // needs. The pool once a process; the switch, which OpenCV keeps per thread, once a thread.
    static void keepOpenCVSerial();

private:
    struct Cascade;
    std::shared_ptr<ImageClassifier> m_classifier;
    std::unique_ptr<Cascade> m_cascade;
    QString m_faceCascadePath;
};

} // namespace fq
