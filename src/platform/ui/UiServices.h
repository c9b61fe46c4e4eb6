// Alerts, text prompts, folder choosers and the beep behind one interface, so that models and
// views ask the user through it and tests answer with a scripted fake instead of a modal loop.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace fq {

// One alert: a message, an informative text and its buttons. Every text is shown as plain text,
// since names of files, folders, people and devices end up in them.
struct AlertRequest
{
    enum class Style { Informational, Warning, Critical };

    Style style = Style::Warning;
    QString messageText;
    QString informativeText;
    // In order of addition. Empty means one "OK".
    QStringList buttons;
    // The button Escape answers; -1 means the last one when there are several.
    int cancelButton = -1;
    // The button Return answers. A destructive button never is: Return then answers the cancel
    // button, so that a key pressed in passing undoes nothing.
    int defaultButton = 0;
    // Marks a button as destructive (drawn as such); -1 for none.
    int destructiveButton = -1;
    // Non-empty: a check box with this text under the message ("Don't ask again").
    QString suppressionText;
    // Non-empty: a pop-up button with these items under the texts, `popUpIndex` chosen, and a
    // small line under it. Choosing an item calls `popUpChanged` with its index (main thread), and
    // the line shows what it returns.
    QStringList popUpItems;
    int popUpIndex = 0;
    QString popUpNote;
    std::function<QString(int)> popUpChanged;
};

struct AlertAnswer
{
    int button = 0;          // index into AlertRequest::buttons
    bool suppressed = false; // the suppression check box was ticked
    int popUpIndex = -1;     // the pop-up's item when answered; -1 when the alert had none
};

// Work under way shown over a window: a title and a bar of done out of total, with no cancel
// control. Main thread; it closes when dismissed or destroyed.
class ProgressSheet
{
public:
    virtual ~ProgressSheet();
    virtual void setProgress(int done, int total) = 0;
    virtual void dismiss() = 0;
};

struct TextPromptRequest
{
    QString title;
    QString label;
    QString text;        // initial text, selected
    QString okText;      // empty: "OK"
    QString placeholder; // shown while the field is empty
};

struct FolderPickerRequest
{
    QString title;
    QString directory;  // where the chooser starts; empty: the home folder
    QString acceptText; // empty: "Open"
    bool multiple = true;
};

class UiServices
{
public:
    virtual ~UiServices();

    // Main thread. Shows the alert without blocking; `done` runs on the main thread once answered.
    // `parent` (may be null) is the window the alert belongs to.
    virtual void showAlert(const AlertRequest &request, QWidget *parent,
        std::function<void(AlertAnswer)> done) = 0;
    // Main thread. Asks for one line of text; `done` receives nothing when cancelled.
    virtual void promptText(const TextPromptRequest &request, QWidget *parent,
        std::function<void(std::optional<QString>)> done) = 0;
    // Main thread. Lets the user choose folders; `done` receives absolute paths, empty when
    // cancelled.
    virtual void chooseFolders(const FolderPickerRequest &request, QWidget *parent,
        std::function<void(QStringList)> done) = 0;
    virtual void beep() = 0;
    // Main thread. Shows a progress sheet over `parent` (the active window when null).
    virtual std::unique_ptr<ProgressSheet> presentProgress(const QString &title, int total, QWidget *parent) = 0;

    // Any thread except the main one: shows the alert on the main thread and waits for the answer.
    // Called on the main thread it cannot wait (that would stall the very loop that shows the
    // alert): asserted in debug builds, and answered with the cancel button without showing.
    AlertAnswer runAlert(const AlertRequest &request);

    // The process-wide services: the widget implementation unless a test replaced it.
    static UiServices &shared();
    // Replaces the shared services (not owned); nullptr restores the widget implementation.
    static void setSharedForTesting(UiServices *services);
};

// The index Escape answers for a request (see AlertRequest::cancelButton).
int alertCancelIndex(const AlertRequest &request);
// The button Return answers.
int alertDefaultIndex(const AlertRequest &request);

} // namespace fq
