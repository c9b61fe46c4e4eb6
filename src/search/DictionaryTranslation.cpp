// Label translation through Apertium's dictionaries; see DictionaryTranslation.h.
#include "search/DictionaryTranslation.h"

#include "search/ModelFileChecks.h"
#include "search/SearchLanguages.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>

#include <lttoolbox/fst_processor.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace fq {

namespace {

// Constants rather than QString globals: the lookups may run before this file's statics exist.
constexpr QLatin1String kEnglish("en");
// The middle language of a two-step route, and besides English the only source installedPairs
// keeps.
constexpr QLatin1String kSpanish("es");

// The search-language codes of an Apertium language code ("spa", "es", "hbs").
QStringList searchCodesOf(const QString &apertiumCode)
{
    // Serbo-Croatian's dictionaries write Latin.
    if (apertiumCode == u"hbs")
        return { QStringLiteral("hr"), normalizedSearchLanguageCode(QStringLiteral("bs-Latn")),
            normalizedSearchLanguageCode(QStringLiteral("sr-Latn")) };
    // Two-letter and three-letter codes are both accepted, so "es" and "spa" come out as the same
    // language.
    const QLocale::Language language = QLocale::codeToLanguage(apertiumCode, QLocale::AnyLanguageCode);
    // An unknown code ends up here, and the empty list makes installedPairs pass over the mode.
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return {};
    const QString code = searchLanguageCode(QLocale(language));
    return code.isEmpty() ? QStringList() : QStringList { code };
}

// The first ".autobil.bin" a mode's pipeline names.
QString bilingualFileOf(const QString &modeFile)
{
    QFile file(modeFile);
    // A mode is one line of a pipeline; a larger file is none.
    constexpr qint64 kLargestMode = 64 * 1024;
    // A missing file has size 0 and passes the size test; open then turns it away.
    if (file.size() > kLargestMode || !file.open(QIODevice::ReadOnly))
        return {};
    // The match stops at spaces and quotes, so a quoted path in the pipeline is captured without
    // its quotes.
    static const QRegularExpression named(QStringLiteral("([^\\s'\"]+\\.autobil\\.bin)"));
    const QRegularExpressionMatch match = named.match(QString::fromUtf8(file.readAll()));
    return match.hasMatch() ? match.captured(1) : QString();
}

// The words a lookup may carry: a label with another character stays untranslated rather than be
// read as Apertium's stream marks ("^", "$", "/", "<", "@", "#"…).
bool isPlainWord(const QString &word)
{
    if (word.trimmed().isEmpty())
        return false;
    // The test goes by UTF-16 unit: "t-shirt" passes and "50%" does not, and neither does a letter
    // stored as two surrogates.
    return std::all_of(word.cbegin(), word.cend(), [](QChar c) {
        return c.isLetterOrNumber() || c == u' ' || c == u'-' || c == u'\'' || c == u'.';
    });
}

// One dictionary loaded in fenquill-model-check, for one translation call.
class LoadedDictionary
{
public:
    // False with the reason when it does not load.
    bool load(const QString &file, QString *error)
    {
        FILE *input = std::fopen(QFile::encodeName(file).constData(), "rb");
        if (!input) {
            *error = QStringLiteral("it cannot be read");
            return false;
        }
        // lttoolbox may throw on input it cannot use. Each handler closes the file, as a bare FILE
        // pointer does not close itself.
        try {
            m_fst.load(input);
            // Sets up the state biltrans starts from, so it comes after load and before the first
            // lookup.
            m_fst.initBiltrans();
        } catch (const std::exception &e) {
            std::fclose(input);
            *error = QString::fromUtf8(e.what());
            return false;
        } catch (...) {
            std::fclose(input);
            *error = QStringLiteral("an unknown error");
            return false;
        }
        std::fclose(input);
        // A file can be read without an exception and still be refused here.
        if (!m_fst.valid()) {
            *error = QStringLiteral("lttoolbox finds no dictionary in it");
            return false;
        }
        return true;
    }

    // The senses of a word with the tags ("^coche<n><m>$").
    QList<dictionaries::Sense> senses(const QString &word, const QStringList &tags)
    {
        // Guards the lemmas onward passes in as well as the labels, since a lemma from one
        // dictionary may hold characters the next would read as marks.
        if (!isPlainWord(word) || tags.isEmpty())
            return {};
        QString input = u'^' + word;
        for (const QString &tag : tags)
            input += u'<' + tag + u'>';
        input += u'$';
        // UString is made of char16_t, so the UTF-16 units of the QString are copied as they are,
        // without conversion.
        const UString output = m_fst.biltrans(UString(reinterpret_cast<const char16_t *>(input.utf16()), size_t(input.size())));
        return dictionaries::parseLookup(QString::fromUtf16(output.data(), qsizetype(output.size())));
    }

    // What a sense of the dictionary before leads to here: asked with every tag the sense has, as
    // entries name the gender ("coche<n><m>" and not "coche<n>"); then with fewer, from the last,
    // for entries that name less than the answer did ("perro<n>" for "perro<n><GD>").
    QList<dictionaries::Sense> onward(const dictionaries::Sense &sense)
    {
        // For "coche" with the tags n and m, "coche<n><m>" is asked first and "coche<n>" only if
        // that finds nothing. The count ends at 1, so a sense without tags leads nowhere.
        for (qsizetype count = sense.tags.size(); count > 0; --count) {
            const QList<dictionaries::Sense> found = senses(sense.lemma, sense.tags.first(count));
            if (!found.isEmpty())
                return found;
        }
        return {};
    }

private:
    FSTProcessor m_fst;
};

// The parts of speech an analysis label is looked up as, in order: labels name things, some say
// where ("outdoor") or what happens.
const QStringList &labelPartsOfSpeech()
{
    static const QStringList parts { QStringLiteral("n"), QStringLiteral("adj"), QStringLiteral("vblex") };
    return parts;
}

} // namespace

// Names each package once, in the order of the steps. A step whose dictionary lies outside an
// "apertium-" folder has no package name and is passed over.
QStringList DictionaryRoute::packages() const
{
    QStringList names;
    for (const DictionaryPair &step : steps) {
        if (!step.package.isEmpty() && !names.contains(step.package))
            names.append(step.package);
    }
    return names;
}

namespace dictionaries {

QString modesFolder()
{
    const QString folder = qEnvironmentVariable("FQ_APERTIUM_MODES");
    return folder.isEmpty() ? QStringLiteral("/usr/share/apertium/modes") : folder;
}

// A mode's name gives the languages and its content gives the dictionary file. One mode can make
// several pairs: "eng-hbs.mode" makes one for each search code of "hbs". Nothing is cached, so a
// dictionary added or removed while the program runs counts from the next call.
QList<DictionaryPair> installedPairs(const QString &folder)
{
    // Only two plain codes match: "eng-spa.mode" does, "eng-spa-tagger.mode" does not.
    static const QRegularExpression modeName(QStringLiteral("^([a-z]{2,3})-([a-z]{2,3})\\.mode$"));
    QList<DictionaryPair> pairs;
    // Sorted by name, so that the choice is repeatable where two modes give the same pair, as
    // route takes the first.
    const QStringList modes = QDir(folder).entryList({ QStringLiteral("*.mode") }, QDir::Files | QDir::Readable, QDir::Name);
    for (const QString &mode : modes) {
        const QRegularExpressionMatch match = modeName.match(mode);
        if (!match.hasMatch())
            continue;
        const QStringList sources = searchCodesOf(match.captured(1));
        // As a source "hbs" gives three codes and is passed over, as is an unknown code with none.
        // Other sources could not take part in a route.
        if (sources.size() != 1 || (sources.first() != kEnglish && sources.first() != kSpanish))
            continue;
        const QString file = bilingualFileOf(QDir(folder).filePath(mode));
        // A mode can name a dictionary that is not there, and such a pair must not count as
        // installed.
        if (file.isEmpty() || !QFileInfo(file).isFile())
            continue;
        const QString folderName = QFileInfo(file).dir().dirName();
        // The folder holding the dictionary names the package:
        // ".../apertium-eng-spa/eng-spa.autobil.bin" gives "apertium-eng-spa".
        const QString package = folderName.startsWith(QStringLiteral("apertium-")) ? folderName : QString();
        for (const QString &target : searchCodesOf(match.captured(2))) {
            if (target != sources.first())
                pairs.append({ sources.first(), target, file, package });
        }
    }
    return pairs;
}

// Prefers one dictionary to two and never chains more. With en to ca, en to es and es to fr
// installed, "ca" takes one step, "fr" takes two through Spanish, and "de" has no route.
std::optional<DictionaryRoute> route(const QList<DictionaryPair> &pairs, const QString &target)
{
    const auto find = [&](const QString &source, const QString &to) -> std::optional<DictionaryPair> {
        for (const DictionaryPair &pair : pairs) {
            if (pair.source == source && pair.target == to)
                return pair;
        }
        return std::nullopt;
    };
    // Without this, en to es and es to en would together form a route back to English.
    if (target == kEnglish)
        return std::nullopt;
    if (const std::optional<DictionaryPair> direct = find(kEnglish, target))
        return DictionaryRoute { { *direct } };
    const std::optional<DictionaryPair> toSpanish = find(kEnglish, kSpanish);
    const std::optional<DictionaryPair> onward = find(kSpanish, target);
    if (toSpanish && onward)
        return DictionaryRoute { { *toSpanish, *onward } };
    return std::nullopt;
}

// Asks route about each target, so a pair from Spanish counts only when English leads to Spanish.
// The languages come in the order of their first pair.
QStringList reachableLanguages(const QList<DictionaryPair> &pairs)
{
    QStringList languages;
    for (const DictionaryPair &pair : pairs) {
        if (pair.target != kEnglish && !languages.contains(pair.target) && route(pairs, pair.target))
            languages.append(pair.target);
    }
    return languages;
}

namespace {

// Debian 12's dictionaries from English, and those from Spanish that English→Spanish leads to.
const QHash<QString, QStringList> &debianPackages()
{
    // The Bosnian and Serbian keys go through the same normalising call as in searchCodesOf, so
    // the codes agree between the two.
    static const QHash<QString, QStringList> packages {
        { QStringLiteral("es"), { QStringLiteral("apertium-eng-spa") } },
        { QStringLiteral("ca"), { QStringLiteral("apertium-eng-cat") } },
        { QStringLiteral("gl"), { QStringLiteral("apertium-en-gl") } },
        { QStringLiteral("eo"), { QStringLiteral("apertium-eo-en") } },
        { QStringLiteral("hr"), { QStringLiteral("apertium-hbs-eng") } },
        { QStringLiteral("fr"), { QStringLiteral("apertium-eng-spa"), QStringLiteral("apertium-fr-es") } },
        { QStringLiteral("pt"), { QStringLiteral("apertium-eng-spa"), QStringLiteral("apertium-es-pt") } },
        { QStringLiteral("it"), { QStringLiteral("apertium-eng-spa"), QStringLiteral("apertium-spa-ita") } },
        { QStringLiteral("ro"), { QStringLiteral("apertium-eng-spa"), QStringLiteral("apertium-es-ro") } },
        { normalizedSearchLanguageCode(QStringLiteral("bs-Latn")), { QStringLiteral("apertium-hbs-eng") } },
        { normalizedSearchLanguageCode(QStringLiteral("sr-Latn")), { QStringLiteral("apertium-hbs-eng") } },
    };
    return packages;
}

} // namespace

QStringList packagesFor(const QString &target)
{
    // A language without an entry gives an empty list.
    return debianPackages().value(target);
}

QStringList languagesWithPackages()
{
    QStringList languages = debianPackages().keys();
    // QHash gives its keys in no fixed order, so sorting makes the list the same each time.
    languages.sort();
    return languages;
}

// Turns an answer such as "^perro<n><m>/can<n><m>$" into two senses, with the lemmas "perro" and
// "can" and the tags n and m on both. Words marked as unknown give no sense, so an empty list
// means nothing was found.
QList<Sense> parseLookup(const QString &output)
{
    QString text = output;
    if (text.startsWith(u'^'))
        text.remove(0, 1);
    // A "$" after a backslash belongs to the word and is not the closing mark.
    if (text.endsWith(u'$') && !text.endsWith(QStringLiteral("\\$")))
        text.chop(1);
    // Split at the senses' unescaped "/", keeping escapes for the reading below.
    QStringList parts(QString {});
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size()) {
            parts.last() += text.mid(i, 2);
            ++i;
        } else if (text[i] == u'/') {
            parts.append(QString());
        } else {
            parts.last() += text[i];
        }
    }
    QList<Sense> senses;
    for (const QString &part : std::as_const(parts)) {
        // "@word": the dictionary does not hold it.
        if (part.isEmpty() || part.front() == u'@' || part.front() == u'*')
            continue;
        Sense sense;
        // Collects what follows the tags of a multiword: "echar<vblex># de menos" puts "echar" in
        // the lemma and " de menos" in the queue, and the two are joined to "echar de menos" at
        // the end.
        QString queue;
        enum { Lemma, Tag, AfterTags } where = Lemma;
        QString tag;
        for (qsizetype i = 0; i < part.size(); ++i) {
            const QChar c = part[i];
            if (c == u'\\' && i + 1 < part.size()) {
                (where == AfterTags ? queue : sense.lemma) += part[++i];
                continue;
            }
            if (c == u'<') {
                where = Tag;
                tag.clear();
            } else if (c == u'>' && where == Tag) {
                // The first tag is the part of speech. It is kept among the tags as well, because
                // onward has to repeat the full list.
                if (sense.partOfSpeech.isEmpty())
                    sense.partOfSpeech = tag;
                sense.tags.append(tag);
                where = AfterTags;
            } else if (where == Tag) {
                tag += c;
            } else if (c != u'#') {
                (where == AfterTags ? queue : sense.lemma) += c;
            }
        }
        sense.lemma = (sense.lemma + queue).simplified();
        // An answer made of tags alone has no lemma and is dropped. Repeats are dropped too, and
        // the dictionary's order is kept.
        if (!sense.lemma.isEmpty() && !senses.contains(sense))
            senses.append(sense);
    }
    return senses;
}

} // namespace dictionaries

DictionaryTranslationBackend::DictionaryTranslationBackend(QString modesFolder, std::chrono::seconds lookupLimit)
    : m_modesFolder(std::move(modesFolder))
    , m_lookupLimit(lookupLimit)
{ }

// English is the only source offered to callers; Spanish is used only inside a route.
bool DictionaryTranslationBackend::isInstalled(const QString &source, const QString &target) const
{
    return source == kEnglish && dictionaries::route(dictionaries::installedPairs(m_modesFolder), target).has_value();
}

// Describes the dictionaries a translation would use, one line per step with path, size and
// modification time, so the text changes when a file is replaced by one that differs in these.
// Empty when there is no route.
QString DictionaryTranslationBackend::source(const QString &target) const
{
    const std::optional<DictionaryRoute> route = dictionaries::route(dictionaries::installedPairs(m_modesFolder), target);
    if (!route)
        return {};
    QStringList files;
    for (const DictionaryPair &step : route->steps) {
        const ModelFileState state = ModelFileState::of(step.file);
        files.append(QStringLiteral("%1 %2 %3").arg(state.path).arg(state.size).arg(state.modified));
    }
    return files.join(u'\n');
}

namespace dictionaries {

// Does the reading and the lookups, and writes the lines that translate takes apart: an opening
// line per file, one opened line, then label, tab and senses. The files come in route order and
// there must be at least one, as the first is asked without a check.
int translateHere(const QStringList &files, const QStringList &labels, const std::function<void(const QByteArray &)> &write)
{
    // Held by pointer, so that growing the vector does not move a loaded dictionary.
    std::vector<std::unique_ptr<LoadedDictionary>> steps;
    for (const QString &file : files) {
        // Written before the load: if reading the file ends the process, the last opening line
        // still names it.
        write(QByteArray(modelcheck::kOpening) + QFile::encodeName(file) + '\n');
        auto dictionary = std::make_unique<LoadedDictionary>();
        QString error;
        if (!dictionary->load(file, &error)) {
            write(error.toUtf8() + '\n');
            return modelcheck::kRefused;
        }
        steps.push_back(std::move(dictionary));
    }
    // After this line a failure lies in the lookups, and translate no longer puts it down to a
    // single file.
    write(QByteArray(modelcheck::kOpened) + '\n');
    for (const QString &label : labels) {
        QList<Sense> senses;
        // The first part of speech with an answer ends the search, so a word that is both noun and
        // verb gives only its noun senses.
        for (const QString &part : labelPartsOfSpeech()) {
            senses = steps.front()->senses(label, { part });
            if (!senses.isEmpty())
                break;
        }
        // Each further dictionary replaces the senses with what they lead to, as "dog" to "perro"
        // to "chien". With a single file the loop does not run, and a label whose senses lead
        // nowhere ends up with none.
        for (size_t step = 1; step < steps.size(); ++step) {
            QList<Sense> onward;
            for (const Sense &sense : std::as_const(senses)) {
                for (const Sense &next : steps[step]->onward(sense)) {
                    if (!onward.contains(next))
                        onward.append(next);
                }
            }
            senses = onward;
        }
        QStringList texts;
        for (const Sense &sense : std::as_const(senses)) {
            QString text = sense.lemma.toLower();
            for (QChar &c : text) {
                // A line break inside a sense would end its output line early, and a separator
                // would split it in two.
                if (c.category() == QChar::Other_Control || c == QChar(SearchTagLocalizer::kSenseSeparator))
                    c = u' ';
            }
            text = text.simplified();
            // Lowercasing can make two senses equal, such as "Polo" and "polo", and the cleaning
            // can leave one empty.
            if (!text.isEmpty() && !texts.contains(text))
                texts.append(text);
        }
        // A label without a translation writes nothing, so it is simply absent from the result of
        // translate.
        if (!texts.isEmpty())
            write(label.toUtf8() + '\t' + texts.join(QChar(SearchTagLocalizer::kSenseSeparator)).toUtf8() + '\n');
    }
    return modelcheck::kLoaded;
}

} // namespace dictionaries

// Checks the route's files, lets fenquill-model-check do the lookups and reads its lines back. The
// pairs hold a label and its joined senses. An empty list is a success in which no label was
// found, while nullopt means the whole call failed, with the reason in `error` when that is not
// null.
std::optional<QList<std::pair<QString, QString>>> DictionaryTranslationBackend::translate(
    const QStringList &labels, const QString &target, QString *error)
{
    const auto failed = [error](const QString &why) -> std::optional<QList<std::pair<QString, QString>>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const std::optional<DictionaryRoute> route = dictionaries::route(dictionaries::installedPairs(m_modesFolder), target);
    if (!route)
        return failed(QStringLiteral("no installed dictionary translates English into %1").arg(target));
    QStringList files;
    ModelFileChecks &checks = ModelFileChecks::shared();
    for (const DictionaryPair &step : route->steps) {
        QFile file(step.file);
        if (!file.open(QIODevice::ReadOnly))
            return failed(QStringLiteral("%1 cannot be read").arg(step.file));
        // lttoolbox writes its transducers after this mark, and reads other files as empty ones.
        if (file.read(4) != "LTTB")
            return failed(QStringLiteral("%1 is not an lttoolbox dictionary").arg(step.file));
        // One that took its reader down is not opened again until it changes.
        if (const std::optional<ModelCheckVerdict> known = checks.remembered({ ModelFileState::of(step.file) });
            known && !known->loaded)
            return failed(QStringLiteral("%1 does not load: %2").arg(step.file, known->reason));
        files.append(step.file);
    }
    QByteArray input;
    // Labels go over one to a line. isPlainWord keeps out a label with a line break, which would
    // arrive as two.
    for (const QString &label : labels) {
        if (isPlainWord(label))
            input += label.toUtf8() + '\n';
    }
    // lttoolbox's reader crashes on a damaged file, or goes round for ever, instead of failing: the
    // dictionaries are only ever read by fenquill-model-check, which takes only itself down.
    QString unstarted;
    const std::optional<ModelCheckVerdict> verdict
        = checks.run(QStringList { QLatin1String(modelcheck::kTranslate) } + files, input, m_lookupLimit, &unstarted);
    // Without a verdict nothing was learnt about the files, so none is remembered as failing.
    if (!verdict)
        return failed(unstarted);
    QString opening;
    bool opened = false;
    QStringList said;
    QList<std::pair<QString, QString>> pairs;
    for (const QByteArray &line : verdict->output.split('\n')) {
        if (line.startsWith(modelcheck::kOpening)) {
            // Each opening line replaces the one before, so this ends as the last file whose
            // reading began.
            opening = QFile::decodeName(line.mid(qsizetype(std::strlen(modelcheck::kOpening))));
        } else if (line == modelcheck::kOpened) {
            opened = true;
        } else if (const qsizetype tab = line.indexOf('\t'); tab > 0 && verdict->loaded) {
            // Translations count only from a run that ended well; after a failure a line with a
            // tab is kept with the other messages.
            pairs.append({ QString::fromUtf8(line.left(tab)), QString::fromUtf8(line.mid(tab + 1)) });
        } else if (!line.isEmpty()) {
            said.append(QString::fromUtf8(line));
        }
    }
    if (verdict->loaded)
        return pairs;
    // A failure is remembered only against a file caught while being read. Before the first
    // opening line or after the opened one no single file can be named, so all are listed and the
    // next call tries again.
    if (opening.isEmpty() || opened) {
        // Ended among the lookups, not while one of the dictionaries was read.
        return failed(QStringLiteral("%1 does not load: %2").arg(files.join(QStringLiteral(", ")), verdict->reason));
    }
    // After a refusal the process has written its own reason. If it ended in another way its lines
    // need not explain that, so the verdict's reason is used.
    const QString reason = verdict->refused && !said.isEmpty() ? said.join(u' ') : verdict->reason;
    // The check before the run finds this entry on the next call and fails early with the same
    // reason.
    checks.remember({ ModelFileState::of(opening) }, { false, verdict->refused, reason, {} });
    return failed(QStringLiteral("%1 does not load: %2").arg(opening, reason));
}

} // namespace fq
