// The search languages' section; see SearchLanguagesPreference.h.
#include "preferences/SearchLanguagesPreference.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationNames.h"
#include "preferences/PreferencesStyle.h"
#include "preferences/SearchLanguageRows.h"
#include "search/SearchLanguages.h"

#include <QtCore/QPointer>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace fq {

// Shows the search languages as tick boxes in two lists: those that are on, and a folded list of
// the others. A tick is not applied to the lists directly: it writes the setting, the change is
// announced through the notification centre, and reload then throws the rows away and builds them
// again from the current languages. Changes made elsewhere take the same path. The observer is
// registered in the constructor and removed in the destructor.
SearchLanguagesPreference::SearchLanguagesPreference(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel *heading = makePlainLabel(tr("Search languages"), this);
    heading->setFont(headlineFont());
    layout->addWidget(heading);

    // The rows get a container of their own, so reload can delete all its child widgets without
    // touching the heading, the button or the help text.
    m_main = new QWidget(this);
    m_main->setObjectName(QStringLiteral("searchLanguagesOn"));
    auto *main = new QVBoxLayout(m_main);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(6);
    layout->addWidget(m_main);

    m_showOthers = new QToolButton(this);
    m_showOthers->setObjectName(QStringLiteral("searchLanguagesAddAnother"));
    m_showOthers->setText(tr("Add another language"));
    m_showOthers->setCheckable(true);
    m_showOthers->setAutoRaise(true);
    m_showOthers->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_showOthers->setArrowType(Qt::RightArrow);
    layout->addWidget(m_showOthers);
    m_others = new QWidget(this);
    m_others->setObjectName(QStringLiteral("searchLanguagesOthers"));
    auto *others = new QVBoxLayout(m_others);
    others->setContentsMargins(0, 2, 0, 0);
    others->setSpacing(4);
    // The button starts unchecked without emitting toggled, so the hidden list and the
    // right-pointing arrow are set by hand to match.
    m_others->setVisible(false);
    layout->addWidget(m_others);
    // The folding state lives in the button and the list, and reload changes neither, so an
    // unfolded list stays open after a language is ticked.
    connect(m_showOthers, &QToolButton::toggled, this, [this](bool shown) {
        m_showOthers->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
        m_others->setVisible(shown);
    });

    auto *explanation = makeHelpText(
        tr("English and Italian are always on \u2014 the search understands their words \u2014 and so "
           "is this computer's own language. Tick another language and the text in photos is read "
           "in it too, and a word typed in it also finds its other forms (\u201CStra\u00DFen\u201D "
           "finds \u201CStra\u00DFe\u201D). A language can be ticked once Tesseract's data for it "
           "(its tesseract-ocr package) and a Snowball stemmer are installed, or a dictionary "
           "that translates into it; its row says what is missing. "
           "The recognized tags are English; in every language that is on and that an installed "
           "Apertium dictionary (an apertium package) reaches, they are found by their "
           "translations too, every sense of a word: \u201Ctorta\u201D finds the photo tagged "
           "\u201Ccake\u201D. "
           "Photos analysed before keep the text read in them: Rebuild AI Index reads them again."),
        this);
    explanation->setObjectName(QStringLiteral("searchLanguagesHelp"));
    layout->addWidget(explanation);

    // The languages may change elsewhere (another settings window, a test): follow them.
    QPointer<SearchLanguagesPreference> self(this);
    // The token is kept because the destructor needs it to unregister. The guarded pointer covers
    // a notification that is already on its way when the section is destroyed.
    m_changed = NotificationCenter::defaultCenter().addObserver(
        QString(notification::TWSearchLanguagesChanged), nullptr, DispatchQueue::main(), [self](const Notification &) {
            if (self)
                self->reload();
        });
    // The first fill is called directly; later ones come from the notification.
    reload();
}

SearchLanguagesPreference::~SearchLanguagesPreference()
{
    NotificationCenter::defaultCenter().removeObserver(m_changed);
}

void SearchLanguagesPreference::reload()
{
    for (QWidget *list : { m_main, m_others }) {
        // Called from the main queue, never from a tick box's own signal.
        for (QWidget *row : list->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            delete row;
    }
    const QStringList on = readingLanguages();
    int offered = 0;
    for (const SearchLanguageRow &row : searchlanguagerows::rowsOfThisComputer()) {
        // A locked language counts as on even when the stored list does not name it.
        const bool ticked = row.locked || on.contains(row.id);
        QWidget *list = ticked ? m_main : m_others;
        // The control was made without a parent; adding it to the layout hands it to the list,
        // which then owns it and offers it as a direct child to the next reload.
        list->layout()->addWidget(rowControl(row, ticked));
        // Languages that cannot be ticked yet are counted too, because their rows tell what is
        // missing. Only when nothing at all is left over does the button disappear.
        offered += ticked ? 0 : 1;
    }
    m_showOthers->setVisible(offered > 0);
}

QWidget *SearchLanguagesPreference::rowControl(const SearchLanguageRow &row, bool on)
{
    auto *control = new QWidget;
    auto *layout = new QHBoxLayout(control);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *box = new QCheckBox(row.name, control);
    box->setObjectName(QStringLiteral("searchLanguage_") + row.id);
    // The tick is set before toggled is connected below, so building a row never writes the
    // setting or sets off another reload.
    box->setChecked(on);
    // A language that lost its data can still be switched off; one without can never go on.
    box->setEnabled(!row.locked && (on || row.ready()));
    // Writes and announces the change; the announcement lays the lists out again.
    connect(box, &QCheckBox::toggled, this, [code = row.id](bool checked) { setSearchLanguageEnabled(code, checked); });
    layout->addWidget(box);
    layout->addStretch(1);
    layout->addSpacing(8);
    QLabel *status = makeCaption(searchlanguagerows::statusText(row), secondaryTextColor(), control);
    status->setObjectName(QStringLiteral("searchLanguageStatus_") + row.id);
    layout->addWidget(status);
    return control;
}

} // namespace fq
