// The image classifier the user installs: no package ships classification weights, so objects and
// scenes are recognised once a network and its labels are put in the models folder
// (onDeviceModelsFolder()). OpenCV's dnn module runs it on the thumbnail the analysis already reads.
//
// The files read in the folder:
//   "classifier.onnx"                          an ONNX network; or, when there is none,
//   "classifier.cfg" with "classifier.weights" a Darknet network;
//   "labels.txt"                               one label per line, in the order of the network's
//                                              outputs; a line's text up to its first comma is the
//                                              label ("tench, Tinca tinca" gives "tench"); blank
//                                              lines at the end are not labels.
// The input: RGB in NCHW order. An ONNX network is read at the height and width its first input
// declares (224 × 224 when they are not fixed), its pixels scaled to 0…1 and normalised with
// ImageNet's mean and deviation; a Darknet network at the width and height of its [net] section,
// scaled to 0…1. Outputs that are no probability distribution (logits) go through softmax.
// A network whose output count differs from the labels', or that does not load, or whose Darknet
// weights file holds more or fewer values than the network needs, is not used: one log line says
// why and the analysis goes on without labels. Files not read before are opened apart first
// (ModelFileChecks.h): only those that loaded there are loaded in the program.
#pragma once

#include "search/ModelFileChecks.h"
#include "search/OnDeviceImageAnalyzer.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace fq {

class InstalledImageClassifier : public DescriptorImageClassifier
{
public:
    static constexpr const char *kOnnxFile = "classifier.onnx";
    static constexpr const char *kDarknetConfigFile = "classifier.cfg";
    static constexpr const char *kDarknetWeightsFile = "classifier.weights";
    static constexpr const char *kLabelsFile = "labels.txt";
    static constexpr int kDefaultInputEdge = 224;
    // The longest the files may take to open apart, with one forward pass.
    static constexpr std::chrono::seconds kCheckLimit { 60 };

    // Over onDeviceModelsFolder(), made on first use; the analysis and the commands and settings
    // that say whether objects are recognised share it.
    static const std::shared_ptr<InstalledImageClassifier> &shared();
    explicit InstalledImageClassifier(QString folder, std::chrono::milliseconds checkLimit = kCheckLimit);
    ~InstalledImageClassifier() override;

    enum class State {
        None, // no network in the folder
        Installed, // a network and its labels, loaded or to be loaded at the first image
        Failed, // these files did not load (the message says why)
    };
    struct Status {
        State state = State::None;
        QString message;
    };
    // From the files' names, sizes and times, the last load of the same files and what an earlier
    // run remembered of them; cheap enough for a menu, and never waits for a load.
    Status status() const;
    QString folder() const { return m_folder; }

    // Installed.
    bool isAvailable() const override;
    // Loads the network at the first image, and again when its files change. Thread-safe; the
    // images take turns.
    QList<SearchLabel> classify(const cv::Mat &bgr) override;

    // What the settings and the inspector say when no classifier runs: where the files go, or why
    // the installed ones are not used.
    static QString explanation(const Status &status, const QString &folder);

    // Loads the folder's network here as the program does, with one forward pass at its input
    // size: nothing when it serves, else why not. For fenquill-model-check.
    static std::optional<QString> openHere(const QString &folder);

private:
    struct Network;
    struct Files;
    Files files() const;
    static std::unique_ptr<Network> openNetwork(const Files &files, QString &failure);
    static QString failureMessage(const ModelCheckVerdict &verdict);
    // Called under m_lock.
    bool ensureLoaded(const Files &files);

    const QString m_folder;
    const std::chrono::milliseconds m_checkLimit;
    ModelFileChecks &m_checks;
    // Held while the network loads and classifies.
    mutable std::mutex m_lock;
    std::unique_ptr<Network> m_network;
    QString m_loadedSignature;
    QString m_uncheckedLogged;
    // Guards the failure, which status() reads without waiting for a load.
    mutable std::mutex m_stateLock;
    QString m_failedSignature;
    QString m_failure;
};

namespace classifiermodel {

// The labels of a labels file's text.
QStringList parseLabels(const QString &text);
// The [net] section's width and height of a Darknet configuration; nothing when either is missing.
std::optional<std::pair<int, int>> darknetInputSize(const QString &config);
// The height and width the first input of an ONNX model declares (inputs that are the model's
// own weights aside); nothing when the bytes are no model or the sizes are not fixed.
std::optional<std::pair<int, int>> onnxInputSize(const QByteArray &model);

} // namespace classifiermodel

} // namespace fq
