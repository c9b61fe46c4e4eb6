// The Search pane: background indexing, on-device analysis and the language model's reading of
// typed searches, with the progress of the first two, their rebuilds and the search languages.
#pragma once

#include <QtWidgets/QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace fq {

class PreferencesSettings;
class SearchIndexer;

class SearchPane : public QWidget
{
    Q_OBJECT
public:
    SearchPane(PreferencesSettings &settings, SearchIndexer &indexer, QWidget *parent);

private:
    void refresh();

    PreferencesSettings &m_settings;
    SearchIndexer &m_indexer;
    QCheckBox *m_indexing = nullptr;
    QLabel *m_indexProgress = nullptr;
    QCheckBox *m_vision = nullptr;
    QLabel *m_visionProgress = nullptr;
    QPushButton *m_rebuildVision = nullptr;
    QLabel *m_classifier = nullptr;
    QCheckBox *m_model = nullptr;
    QLabel *m_modelAvailability = nullptr;
};

} // namespace fq
