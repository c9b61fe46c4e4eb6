// One computer of the multi-computer scenarios, running the whole program: the application object
// exactly as src/app assembles it (every service, hook and wiring of the launch), offscreen, in a
// process of its own with its own home and, given "--host NAME", its own computer name. It is
// driven only as a person drives the program: settings values, the menu bar's commands, the
// settings window's fields and buttons, open requests (what the command line and the desktop
// hand over) and keys on the grid. Everything else it answers only observes.
//
// One JSON line of command on standard input, one JSON line of answer on standard output; every
// answer has "ok" (and, when false, "message"). Commands run one at a time in order.
//
// | cmd        | arguments                                          | answer                          |
// |------------|----------------------------------------------------|---------------------------------|
// | setting    | key, value (JSON; null removes the key)            |                                 |
// | open       | paths: folders or images, as the command line      |                                 |
// | menu       | menu, item: the titles of a menu bar item; runs it | enabled                         |
// | settings   | the settings window, on the pane titled `pane`     |                                 |
// | fill       | name (object name), text: typed into that field   |                                 |
// | click      | name (object name): that button pressed            |                                 |
// | text       | name (object name): what the widget shows          | text (and a button's toolTip)   |
// | windows    | the open windows besides the main one (dialogs,    | windows [{title, texts}]        |
// |            | alerts): their titles and what their labels, text, |                                 |
// |            | fields, boxes, buttons and list rows show          |                                 |
// | press      | window (text in its title or labels), button (its |                                 |
// |            | title): that button pressed                        |                                 |
// | type       | window, text: typed into its first editable field  |                                 |
// | choose     | window, item: picked in its first box holding it   |                                 |
// | pick       | window, item: the row of its lists or trees whose  |                                 |
// |            | (first) text is item, selected as by a click       |                                 |
// | shot       | window (text in its title or labels; the main one  |                                 |
// |            | when empty), path: the window as shown, a PNG there|                                 |
// | folderMenu | folder, item: the folder's context menu item, run | enabled                         |
// | itemMenu   | name (a cell's file name), item: its context menu  | enabled, offered (the menu's    |
// |            | item, run; the cell is selected first, as by a     | items)                          |
// |            | right click                                        |                                 |
// | key        | key (QKeySequence text, e.g. "4", "Right",         |                                 |
// |            | "Ctrl+]"): pressed on the grid, which takes focus  |                                 |
// | grid       | the grid's items in order, the selection and the   | folder, items, selected,        |
// |            | stars each cell draws                              | ratings {name: stars}           |
// | favorites  | the sidebar's favourites                           | folders [path]                  |
// | status     | the library sync's status as the views read it     | kind, text, count, account,     |
// |            |                                                    | lastError, synced (a completed  |
// |            |                                                    | round), computer                |
// | waitFor    | status (a kind), timeoutMs: until the status is    | status                          |
// |            | that kind and stays so for a second                |                                 |
// | files      | folder: its files, sidecar texts included          | files [{name, size, text}]      |
// | copies     | the files of the local copies of other computers'  | base (the folder paths are      |
// |            | trees and shared folders; images with their upright| relative to), files [{path,     |
// |            | size (as the browser shows them) and whether red is| name, size, text, width, height,|
// |            | on top, unless pixels is false (also for files)    | redOnTop}]                      |
// | log        | containing (text or array): the log lines with it | lines                           |
// | activity   | the shared-folder activity feed, newest first, as  | events [{title, detail}]        |
// |            | the sync popover shows it                          |                                 |
// | history    | image: its edit history, newest first              | versions [{origin, exposure,    |
// |            |                                                    | picture}]                       |
// | sidebar    | the sidebar's folder rows (favourites, shared and  | rows [{section ("favorites" or  |
// |            | device folders), and whether each shows a mosaic   | "sharing"), title, subtitle,    |
// |            |                                                    | mosaic}]                        |
// | quit       |                                                    | (the process ends)              |
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QObject>

#include <functional>
#include <memory>

class QApplication;

namespace fq {
class FenquillApp;
}

namespace fq::testing_support {

class ProgramNode : public QObject
{
public:
    using Reply = std::function<void(const QJsonObject &answer)>;

    explicit ProgramNode(QApplication &application);
    ~ProgramNode() override;

    // Answers through `reply`, at once or (waitFor) later on the main thread.
    void handle(const QJsonObject &command, Reply reply);

private:
    QJsonObject setting(const QJsonObject &command);
    QJsonObject open(const QJsonObject &command);
    QJsonObject menu(const QJsonObject &command);
    QJsonObject settings(const QJsonObject &command);
    QJsonObject fill(const QJsonObject &command);
    QJsonObject click(const QJsonObject &command);
    QJsonObject text(const QJsonObject &command);
    QJsonObject press(const QJsonObject &command);
    QJsonObject type(const QJsonObject &command);
    QJsonObject choose(const QJsonObject &command);
    QJsonObject pick(const QJsonObject &command);
    QJsonObject folderMenu(const QJsonObject &command);
    QJsonObject itemMenu(const QJsonObject &command);
    QJsonObject key(const QJsonObject &command);
    QJsonObject grid();
    QJsonObject status() const;
    void waitFor(const QJsonObject &command, Reply reply);

    std::unique_ptr<FenquillApp> m_app;
};

} // namespace fq::testing_support
