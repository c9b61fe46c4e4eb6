// The search languages' section; see SearchLanguagesPreference.h.
#include "preferences/SearchLanguagesPreference.h"

#include "preferences/PreferencesStyle.h"
#include "preferences/SearchLanguageRows.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace fq {

SearchLanguagesPreference::SearchLanguagesPreference(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel *heading = makePlainLabel(tr("Search languages"), this);
    heading->setFont(headlineFont());
    layout->addWidget(heading);

    auto *fallback = new QVBoxLayout;
    fallback->setSpacing(6);
    // Without a translation engine no language is offered beyond the defaults.
    for (const SearchLanguageRow &row : searchlanguagerows::build({}, {})) {
        auto *language = new QCheckBox(row.name, this);
        language->setObjectName(QStringLiteral("searchLanguage_") + row.id);
        language->setChecked(true);
        language->setEnabled(false);
        fallback->addWidget(language);
    }
    fallback->addWidget(makeHelpText(
        tr("Translating the words the analysis produces needs a translation engine, and this "
           "computer has none: the words stay in English, and searching for them in English works "
           "exactly as before."),
        this));
    layout->addLayout(fallback);
}

} // namespace fq
