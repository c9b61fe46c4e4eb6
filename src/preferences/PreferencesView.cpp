// The settings window's content; see PreferencesView.h.
#include "preferences/PreferencesView.h"

#include "preferences/CachePane.h"
#include "preferences/DisplayPane.h"
#include "preferences/EditorPane.h"
#include "preferences/FoldersPreferencesSection.h"
#include "preferences/CloudLibraryPreferencesSection.h"
#include "preferences/OpenWithPaneModel.h"
#include "preferences/OpenWithPreferencesSection.h"
#include "preferences/PaneSidebarRow.h"
#include "preferences/PluginsPane.h"
#include "preferences/PreferencesSettings.h"
#include "preferences/PreferencesStyle.h"
#include "preferences/PrintSimulationPane.h"
#include "preferences/SearchPane.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>

namespace fq {

// Builds the settings window's content: a sidebar with one row per pane, and beside it a title
// above a stack of pages. Every change of pane goes through selectPane(), which updates the rows
// and title, makes the page if needed and shows it. Pages are created on first use and kept in
// m_pages, except that some panes are rebuilt on each return. The panes share one settings object
// and the services handed in here.
PreferencesView::PreferencesView(PreferencesServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_settings(new PreferencesSettings(this))
{
    setObjectName(QStringLiteral("PreferencesView"));
    setFixedSize(kSize);
    // The accent colour tints the window's controls and selections.
    QPalette tinted = palette();
    // Child widgets inherit these palette roles, so this must be set on the view itself; black is
    // the text colour on top of the accent.
    tinted.setColor(QPalette::Highlight, settingsAccentColor());
    tinted.setColor(QPalette::HighlightedText, Qt::black);
    setPalette(tinted);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("PreferencesSidebar"));
    sidebar->setFixedWidth(150);
    sidebar->setAutoFillBackground(true);
    sidebar->setBackgroundRole(QPalette::Window);
    auto *rows = new QVBoxLayout(sidebar);
    rows->setContentsMargins(8, 8, 8, 8);
    rows->setSpacing(2);
    for (Pane pane : preferencespane::allPanes()) {
        auto *row = new PaneSidebarRow(pane, sidebar);
        // The pane is captured by value because the loop variable changes with each row.
        connect(row, &PaneSidebarRow::clicked, this, [this, pane] { selectPane(pane); });
        rows->addWidget(row);
        // The map lets selectPane() find the rows again to mark the chosen one.
        m_rows.insert(pane, row);
    }
    rows->addStretch(1);
    layout->addWidget(sidebar);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(1);
    QPalette line = divider->palette();
    line.setColor(QPalette::WindowText, secondaryTextColor().darker(150));
    divider->setPalette(line);
    layout->addWidget(divider);

    auto *detail = new QWidget(this);
    auto *detailColumn = new QVBoxLayout(detail);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(0);
    m_title = makePlainLabel({}, detail);
    m_title->setObjectName(QStringLiteral("paneTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(15);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setContentsMargins(18, 14, 18, 0);
    detailColumn->addWidget(m_title);
    m_stack = new QStackedWidget(detail);
    detailColumn->addWidget(m_stack, 1);
    layout->addWidget(detail, 1);

    // Comes last because selectPane() uses the rows, the title and the stack. It also makes the
    // first page, so the stack is not left empty.
    selectPane(Pane::icloud);
}

bool PreferencesView::isMadeAfresh(Pane pane)
{
    // For these panes selectPane() throws the old page away on return; the others keep their
    // widgets, and so their scroll position, between visits.
    return pane == Pane::icloud || pane == Pane::folders || pane == Pane::openWith;
}

void PreferencesView::selectPane(Pane pane)
{
    const bool changed = pane != m_pane;
    m_pane = pane;
    // Each row is set, not just two, so exactly one is selected whatever was shown before.
    for (auto row = m_rows.cbegin(); row != m_rows.cend(); ++row)
        row.value()->setSelected(row.key() == pane);
    m_title->setText(preferencespane::title(pane));

    QWidget *page = m_pages.value(pane);
    // Choosing the pane already on screen leaves its page in place. Going from Folders to Cache
    // and back replaces the Folders page, while the Cache page would be reused.
    if (page && isMadeAfresh(pane) && (changed || m_stack->currentWidget() != page)) {
        // Taking a page out of the stack does not delete it, so that is done separately, and
        // deferred until control returns to the event loop.
        m_stack->removeWidget(page);
        page->deleteLater();
        page = nullptr;
    }
    if (!page) {
        auto *content = makePaneContent(pane);
        // Named by the stored name rather than the title, so the object name does not vary with
        // the language.
        content->setObjectName(QStringLiteral("paneContent_") + preferencespane::rawValue(pane));
        page = makePaneForm(content, m_stack);
        m_stack->addWidget(page);
        // Also overwrites the entry of a page discarded above, so the map does not keep a pointer
        // to it.
        m_pages.insert(pane, page);
    }
    m_stack->setCurrentWidget(page);
    // Emitted after the new page is current, so a receiver that calls currentPaneContent() gets
    // the new pane's content. Choosing the same pane again emits nothing.
    if (changed)
        Q_EMIT paneChanged(pane);
}

QWidget *PreferencesView::currentPaneContent() const
{
    // The stack holds the scrolling forms; the pane itself is the widget inside.
    auto *form = qobject_cast<QScrollArea *>(m_stack->currentWidget());
    return form ? form->widget() : nullptr;
}

QWidget *PreferencesView::makePaneContent(Pane pane)
{
    // The sync manager, folder manager and search indexer are dereferenced here, so they must be
    // set before their panes are opened. The parent given is provisional: makePaneForm() moves the
    // content into its scroll area.
    switch (pane) {
    case Pane::icloud:
        return new CloudLibraryPreferencesSection(*m_services.syncManager, *m_services.folderManager, m_stack);
    case Pane::folders:
        return new FoldersPreferencesSection(*m_services.folderManager, m_services.sandboxed, m_stack);
    case Pane::openWith:
        return new OpenWithPreferencesSection(new OpenWithPaneModel, m_services.chooseApplication, m_stack);
    case Pane::search:
        return new SearchPane(*m_settings, *m_services.searchIndexer, m_stack);
    case Pane::cache:
        return new CachePane(*m_settings, m_services.clearCache, m_stack);
    case Pane::display:
        return new DisplayPane(*m_settings, m_stack);
    case Pane::editor:
        return new EditorPane(*m_settings, m_stack);
    case Pane::print:
        return new PrintSimulationPane(*m_settings, m_stack);
    case Pane::plugins:
        return new PluginsPane(m_services.scanPlugins, m_services.filmEngineStatus, m_stack);
    }
    // Each enumerator returns above; a new pane needs its own case, or control would reach this
    // point, which is undefined behaviour in a release build.
    Q_UNREACHABLE();
}

} // namespace fq
