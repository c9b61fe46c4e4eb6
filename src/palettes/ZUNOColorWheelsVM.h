// The model behind the colour-grading palette: four wheels and three tonal zones, the owner's
// three callbacks, and the gestures that turn a stream of edits into one begin, a live change
// per edit and one commit 0.22 s after the last edit (on the replaceable clock).
#pragma once

#include "palettes/GradingGesture.h"
#include "palettes/GradingValues.h"

#include "platform/dispatch/DispatchWorkItem.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace fq {

// Main thread only; the callbacks run synchronously inside the operations. Every assignment of a
// published value emits changed(), also when the value is the same; the owner-facing operations
// assign only what differs, so an echo of the owner's own values redraws nothing.
class ZUNOColorWheelsVM : public QObject
{
    Q_OBJECT

public:
    struct Wheel {
        double x = 0;    // puck across, -1 … 1
        double y = 0;    // puck up, -1 … 1
        double luma = 0; // master, -2 … 2 (Global wheel)
        double exp = 0;  // kept by loading, cleared by the resets; no control edits it
        double sat = 1;  // saturation, 0 … 4

        bool operator==(const Wheel &) const = default;
    };
    using Wheels = std::array<Wheel, kColorWheelCount>;
    using Ranges = std::array<double, kToneZoneCount>;

    using BeginGesture = GradingGesture::Begin;
    using LiveChange = GradingGesture::LiveChange;
    using Commit = GradingGesture::Commit;

    static constexpr Ranges kInitialRanges { 0.12, 0.22, 0.22 };
    static inline const QString kNoImageNote = QStringLiteral("No image");

    explicit ZUNOColorWheelsVM(QObject *parent = nullptr);
    ~ZUNOColorWheelsVM() override;

    // The palette's model, created on first use and never released.
    static ZUNOColorWheelsVM &shared();

    // Published values.
    const Wheels &wheels() const { return m_wheels; }
    void setWheels(const Wheels &wheels);
    // Replaces one wheel in one assignment of the list.
    void setWheel(int index, const Wheel &wheel);
    const Ranges &range() const { return m_range; }
    void setRange(const Ranges &range);
    void setRangeAt(int index, double value);
    double temp() const { return m_temp; }
    double tint() const { return m_tint; }
    double hue() const { return m_hue; }
    double contrast() const { return m_contrast; }
    double pivot() const { return m_pivot; }
    double blackOfs() const { return m_blackOfs; }
    void setTemp(double value) { assign(m_temp, value); }
    void setTint(double value) { assign(m_tint, value); }
    void setHue(double value) { assign(m_hue, value); }
    void setContrast(double value) { assign(m_contrast, value); }
    void setPivot(double value) { assign(m_pivot, value); }
    void setBlackOfs(double value) { assign(m_blackOfs, value); }
    int activeWheel() const { return m_activeWheel; }
    void setActiveWheel(int index) { assign(m_activeWheel, index); }
    bool isPhoto() const { return m_isPhoto; }
    bool canApply() const { return m_canApply; }
    bool chromaEnabled() const { return m_chromaEnabled; }
    void setChromaEnabled(bool enabled) { assign(m_chromaEnabled, enabled); }
    const QString &layerName() const { return m_layerName; }
    const QString &statusNote() const { return m_statusNote; }
    void setStatusNote(const QString &note) { assign(m_statusNote, note); }
    // When set, the Global wheel shows it in place of its hue disc.
    const QImage &wheelScope() const { return m_wheelScope; }
    void setWheelScope(const QImage &image) { assign(m_wheelScope, image); }

    // Binds an owner (live change present) or unbinds (all absent). A gesture still open is first
    // committed to the previous owner. Unbinding sets the status note to "No image"; binding an
    // owner clears it, so a later editor does not keep the note of an earlier unbinding.
    void bind(BeginGesture begin, LiveChange live, Commit commit);
    bool isBound() const { return m_gesture.isBound(); }

    // Takes the owner's 19 flat values; ignored while a gesture is open. Each wheel's exp stays.
    // Values equal to the model's at single precision (the owner's echo) change nothing.
    void load(const std::vector<float> &values);
    // Ends a gesture now: drops the armed commit and, with a gesture open, commits it.
    void flushPendingCommit();
    // Sends the current values to the owner (opening a gesture first) and re-arms the commit,
    // unless a drag holds the gesture open.
    void pushLive();
    // From press to release of a drag the gesture stays open however long the pointer rests, so
    // one drag is one undo step; the commit comes the usual delay after the release.
    void holdGesture();
    void releaseGesture();
    FQColorWheelArrays snapshot() const;
    bool gestureOpen() const { return m_gesture.isOpen(); }

    // Every wheel neutral and the grade values at rest; range and pivot are not looked at.
    bool isNeutral() const;
    // Restores every value; does not push (the caller pushes).
    void resetAll();
    // Restores one wheel (and the zone of wheels 0 to 2) and pushes; other indices do nothing.
    void resetWheel(int index);

Q_SIGNALS:
    void changed();

private:
    template <class T> void assign(T &field, const T &value)
    {
        field = value;
        Q_EMIT changed();
    }
    template <class T> void assignIfDifferent(T &field, const T &value)
    {
        if (field != value)
            assign(field, value);
    }
    void cancelCommitTask();
    void armCommit();

    Wheels m_wheels {};
    Ranges m_range = kInitialRanges;
    double m_temp = 0;
    double m_tint = 0;
    double m_hue = 0;
    double m_contrast = 1;
    double m_pivot = 0;
    double m_blackOfs = 0;
    int m_activeWheel = 3;
    bool m_isPhoto = false;
    bool m_canApply = false;
    bool m_chromaEnabled = false;
    QString m_layerName;
    QString m_statusNote;
    QImage m_wheelScope;

    GradingGesture m_gesture;
    std::optional<DispatchWorkItem> m_commitTask;
    bool m_held = false;
};

} // namespace fq
