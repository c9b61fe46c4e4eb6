// The Search pane; see SearchPane.h.
#include "preferences/SearchPane.h"

#include "preferences/PreferencesSettings.h"
#include "preferences/PreferencesStyle.h"
#include "preferences/SearchLanguagesPreference.h"
#include "search/InstalledImageClassifier.h"
#include "search/SearchIndexer.h"
#include "search/SearchModelInterpretation.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

namespace fq {

namespace {

// Lays out the controls for background indexing, photo analysis, the search languages and the
// language model's reading of searches, and keeps them in line with the stored state. The two
// indexing boxes act through the indexer and the model box through the settings; signals from both
// objects lead back to refresh, which reads the current state afresh and sets the controls from
// it. The pane therefore keeps no copy of that state outside its widgets. The constructor has to
// make the widgets before its closing refresh, which uses them without testing for null.
QHBoxLayout *leadingButton(QPushButton *button)
{
    auto *row = new QHBoxLayout;
    row->addWidget(button);
    row->addStretch(1);
    return row;
}

} // namespace

SearchPane::SearchPane(PreferencesSettings &settings, SearchIndexer &indexer, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_indexer(indexer)
{
    PreferencesSection *section = makeSingleSection(this);

    m_indexing = new QCheckBox(tr("Index photos in the background"), this);
    m_indexing->setObjectName(QStringLiteral("searchIndexing"));
    // A press emits clicked but setChecked does not, so refresh can move the box without switching
    // anything. The press goes to the indexer while refresh takes the tick from the settings, so
    // the box stays right only as long as the indexer's switch ends up there.
    connect(m_indexing, &QCheckBox::clicked, this,
        [this](bool on) { m_indexer.setIndexingEnabled(on); });
    section->addRow(m_indexing);
    // Starts empty; refresh supplies the text and decides whether it is shown.
    m_indexProgress = makeCaption({}, secondaryTextColor(), this);
    m_indexProgress->setObjectName(QStringLiteral("searchIndexProgress"));
    section->addRow(m_indexProgress);
    auto *rebuild = new QPushButton(tr("Rebuild Index"), this);
    rebuild->setObjectName(QStringLiteral("rebuildIndex"));
    // The rebuild starts on the press itself, with no question asked first.
    connect(rebuild, &QPushButton::clicked, this, [this] { m_indexer.rebuildIndex(); });
    section->addRow(leadingButton(rebuild));
    section->addRow(makeHelpText(
        tr("The index is what makes the search field above the grid answer instantly. It holds "
           "file names, capture date, camera and lens, rating, colour label and XMP keywords, "
           "read once per photo and kept up to date as files change. It is built only from "
           "folders you have opened: nothing walks your disks on its own. It pauses whenever you "
           "are working, whenever the thumbnail cache is busy and whenever this computer gets "
           "hot. Rebuilding throws the whole index away and starts again; nothing of yours is "
           "lost, only the reading is done a second time."),
        this));
    section->addDivider();

    m_vision = new QCheckBox(tr("Analyze photo content on this computer"), this);
    m_vision->setObjectName(QStringLiteral("searchVision"));
    connect(
        m_vision, &QCheckBox::clicked, this, [this](bool on) { m_indexer.setVisionEnabled(on); });
    section->addRow(m_vision);
    m_visionProgress = makeCaption({}, secondaryTextColor(), this);
    m_visionProgress->setObjectName(QStringLiteral("searchVisionProgress"));
    section->addRow(m_visionProgress);
    m_rebuildVision = new QPushButton(tr("Rebuild AI Index"), this);
    m_rebuildVision->setObjectName(QStringLiteral("rebuildVisionIndex"));
    // Separate from the rebuild above: this asks the indexer to redo the analysis only.
    connect(
        m_rebuildVision, &QPushButton::clicked, this, [this] { m_indexer.rebuildVisionIndex(); });
    section->addRow(leadingButton(m_rebuildVision));
    // Asked once, when the pane is built. The help texts chosen by it stay as they are for the
    // life of the pane, whereas the classifier line further down is worked out at every refresh.
    const bool recognizes = SearchIndexer::recognizesObjectsAndScenes();
    const QString whatItReads = recognizes
        ? tr("It reads what is in a photo (objects and scenes, in English and Italian), the text "
             "written inside it, whether there are faces, and a visual fingerprint that powers "
             "\u201CFind Similar\u201D in the grid's context menu.")
        : tr("It reads the text written inside a photo, whether there are faces, and a visual "
             "fingerprint that powers \u201CFind Similar\u201D in the grid's context menu. No "
             "object and scene recognizer is installed on this computer, so photos get no "
             "recognized tags.");
    // The sentence chosen above takes the place of %1, so a translation of this text has to keep
    // that marker.
    auto *visionHelp = makeHelpText(
        tr("This is the part that looks at the pictures, on this computer only: no network, no "
           "account, nothing leaves the machine. %1 It works on the thumbnails the application "
           "has already made and never opens the photo files themselves, so a photo is analysed "
           "shortly after its thumbnail exists, and photos without a ready thumbnail are looked "
           "at again later. It is last in the queue, after metadata, and stops whenever you are "
           "working. Rebuilding the AI index throws away only this analysis: names, dates and "
           "ratings stay.")
            .arg(whatItReads),
        this);
    visionHelp->setObjectName(QStringLiteral("searchVisionHelp"));
    section->addRow(visionHelp);
    // Where a classifier goes, or why the one installed is not used.
    m_classifier = makeHelpText({}, this);
    m_classifier->setObjectName(QStringLiteral("searchClassifierHelp"));
    section->addRow(m_classifier);
    // Depends on the same answer as the analysis help, so the two texts agree on whether there are
    // recognized tags.
    auto *exportHelp = makeHelpText(recognizes
            ? tr("The recognised tags stay in the index unless you ask for them: \u201CPhoto \u25B8 "
                 "Export Recognized Tags to XMP…\u201D (also in the grid's context menu) writes them "
                 "into the photo's XMP sidecar as keywords, where other photo applications read them. "
                 "It only ever adds, never removes, and never runs on its own.")
            : tr("\u201CPhoto \u25B8 Export Recognized Tags to XMP…\u201D is unavailable: with no "
                 "recognizer there are no tags to write into the sidecars."),
        this);
    exportHelp->setObjectName(QStringLiteral("searchExportHelp"));
    section->addRow(exportHelp);
    section->addDivider();

    // This section listens for language changes by itself, so refresh has nothing to do for it.
    section->addRow(new SearchLanguagesPreference(this));
    section->addDivider();

    m_model = new QCheckBox(tr("Interpret searches with the on-device language model"), this);
    m_model->setObjectName(QStringLiteral("searchModelInterpretation"));
    // Unlike the two boxes above, this choice goes straight to the settings.
    connect(m_model, &QCheckBox::clicked, this,
        [this](bool on) { m_settings.setSearchModelInterpretation(on); });
    section->addRow(m_model);
    m_modelAvailability = makeHelpText({}, this);
    m_modelAvailability->setObjectName(QStringLiteral("modelAvailability"));
    section->addRow(m_modelAvailability);
    section->addRow(makeHelpText(
        tr("With this on a whole sentence works, like \u201Cphotos of the dog at the beach last "
           "summer\u201D. The on-device model reads it, nothing leaves this computer, and turns "
           "it into the same filters you could have set by hand, translating your words into the "
           "English tags the analysis produced. It never delays anything: results appear at once "
           "from the search grammar, and the model's reading replaces them a moment later only "
           "if it has one. With it off, or on a computer without the on-device model, search "
           "behaves exactly as without it."),
        this));

    // Changes of the settings and of the indexer's progress run the same refresh. Nothing is
    // connected here for the classifier or the language model, so a change in either shows at the
    // next refresh that one of these two signals brings.
    connect(&m_settings, &PreferencesSettings::changed, this, &SearchPane::refresh);
    connect(&m_indexer, &SearchIndexer::progressChanged, this, &SearchPane::refresh);
    refresh();
}

void SearchPane::refresh()
{
    const bool indexing = m_settings.searchIndexing();
    // Taken once, so both captions and their visibility come from the same set of counts.
    const SearchIndexer::Progress progress = m_indexer.progress();
    // With a total of 0 both captions are hidden instead of showing zeros. The total decides only
    // that; the figures are set against the available photos, so 40 done with 90 available out of
    // a total of 100 reads "40 of 90 photos indexed."
    const bool counted = progress.total >= 1;
    {
        // Keeps every signal of the boxes quiet while the stored values are shown, including
        // toggled, which setChecked does emit.
        const QSignalBlocker quietIndexing(m_indexing);
        const QSignalBlocker quietVision(m_vision);
        const QSignalBlocker quietModel(m_model);
        m_indexing->setChecked(indexing);
        m_vision->setChecked(m_settings.searchVision());
        m_model->setChecked(m_settings.searchModelInterpretation());
    }
    // Analysis can be changed or rebuilt only while indexing is on. The tick still shows the
    // stored choice when greyed out, so it is there again once indexing returns.
    m_vision->setEnabled(indexing);
    m_rebuildVision->setEnabled(indexing);
    m_indexProgress->setVisible(counted);
    m_indexProgress->setText(
        tr("%1 of %2 photos indexed.").arg(progress.done).arg(progress.available));
    m_visionProgress->setVisible(counted);
    m_visionProgress->setText(
        tr("%1 of %2 photos analyzed.").arg(progress.visionDone).arg(progress.available));

    const InstalledImageClassifier &classifier = *InstalledImageClassifier::shared();
    const QString classifierText = InstalledImageClassifier::explanation(classifier.status(), classifier.folder());
    // An empty explanation means there is nothing to say, and the row is hidden instead of leaving
    // a blank line.
    m_classifier->setVisible(!classifierText.isEmpty());
    m_classifier->setText(classifierText);

    const ModelSearchAvailability availability = modelSearchAvailability();
    // Only whether the box can be pressed depends on the model; its tick keeps showing the stored
    // choice even when the model is not available.
    m_model->setEnabled(availability == ModelSearchAvailability::available);
    const std::optional<QString> message = modelSearchAvailabilityMessage();
    // Without a message the label is hidden and its text emptied, so an earlier message cannot
    // linger.
    m_modelAvailability->setVisible(message.has_value());
    m_modelAvailability->setText(message.value_or(QString()));
}

} // namespace fq
