// The inspector panel beside the grid: a bar of seven tab symbols, the annotation of the chosen tab
// (the cache summary, the number of XMP operations) and the chosen tab's view, built afresh each
// time the tab is chosen so its timers and state go with it.
#pragma once

#include "inspector/XMPDataView.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace fq {

struct InspectorTabInfo {
    int tag;
    QString label;
    QString symbol;
};

// The views the panel cannot make itself: the program hands them in.
struct CacheLogTabs {
    using Factory = std::function<QWidget *(QWidget *parent)>;
    Factory cache; // tag 0; an InspectorTab follows the selection
    Factory cloud; // tag 4
    Factory publish; // tag 5
    Factory searchIndex; // tag 6
    // Off the main thread: the cache summary line.
    std::function<QString()> cacheSummary;
    XMPDataView::AliasOrigin aliasOrigin;
};

// Main thread.
class CacheLogView : public QWidget
{
    Q_OBJECT
public:
    static inline const QString selectedTabKey = QStringLiteral("selectedLogTab");

    explicit CacheLogView(CacheLogTabs tabs, QWidget *parent = nullptr);

    // The tabs in the order of the bar.
    static const QList<InspectorTabInfo> &tabInfos();
    // The tag shown for a stored value: any unknown value shows XMP Data (3).
    static int shownTag(qint64 stored);

    int selectedTag() const { return m_tag; }
    // Stores the tag at once and builds its view.
    void selectTag(int tag);
    void setSelectedImage(const std::optional<QString> &imageURL);
    QWidget *tabView() const { return m_view; }
    QString annotationText() const;
    bool annotationShown() const;
    QScrollArea *tabBarScroller() const { return m_pickerScroll; }

    // Asks for the cache summary again (on appearing with the Cache tab, and on choosing it).
    void refreshCacheSummary();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildView();
    void updateAnnotation();
    void updateLayout();

    CacheLogTabs m_tabs;
    int m_tag = 0;
    std::optional<QString> m_image;
    QString m_cacheSummary;
    QButtonGroup *m_buttons = nullptr;
    QWidget *m_picker = nullptr;
    QScrollArea *m_pickerScroll = nullptr;
    QLabel *m_annotation = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_view = nullptr;
};

// The "Search Index" tab until the search index inspector is assembled here.
QWidget *makeSearchIndexPlaceholder(QWidget *parent);

} // namespace fq
