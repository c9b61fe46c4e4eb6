// One recognised tag of the search index tab's analysis card: its label, a confidence bar, the
// value and, once the tag was written into the sidecar as a keyword, a mark saying so. The whole
// row is a borderless button; clicking it searches for the label.
#pragma once

#include <QtWidgets/QAbstractButton>

class QLabel;

namespace fq {

// The fill of a confidence bar over a track `trackWidth` wide: that width times the confidence,
// never narrower than 2 nor wider than the track.
qreal confidenceFillWidth(qreal trackWidth, double confidence);

class VisionTagRow : public QAbstractButton
{
    Q_OBJECT
public:
    VisionTagRow(const QString &label, double confidence, bool inSidecar, QWidget *parent = nullptr);

    QString label() const { return m_label; }
    QString valueText() const;
    // The confidence bar: its track fills the width the other parts leave.
    QWidget *bar() const { return m_bar; }
    // The sidecar mark, or none when the tag is not in the sidecar yet.
    QLabel *sidecarMark() const { return m_mark; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    QLabel *m_value = nullptr;
    QWidget *m_bar = nullptr;
    QLabel *m_mark = nullptr;
};

} // namespace fq
