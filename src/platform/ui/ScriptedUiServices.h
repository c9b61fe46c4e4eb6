// A UiServices for tests: records every request and answers from scripts, at once and without a
// window or a modal loop. Install with UiServices::setSharedForTesting.
#pragma once

#include "platform/ui/UiServices.h"

#include <deque>
#include <mutex>
#include <vector>

namespace fq {

class ScriptedUiServices final : public UiServices
{
public:
    ScriptedUiServices();  // installs itself as the shared services
    ~ScriptedUiServices() override; // restores the widget services

    // Answers, taken in order; an alert without a scripted answer gets its first button, a prompt
    // none (cancelled), a folder chooser an empty list.
    std::deque<AlertAnswer> alertAnswers;
    std::deque<std::optional<QString>> promptAnswers;
    std::deque<QStringList> folderAnswers;

    std::vector<AlertRequest> alerts;
    std::vector<TextPromptRequest> prompts;
    std::vector<FolderPickerRequest> folderRequests;
    int beeps = 0;
    // Every progress sheet presented: its title, each (done, total) it was given, and whether it
    // was dismissed (or dropped).
    struct Progress
    {
        QString title;
        std::vector<std::pair<int, int>> updates;
        bool dismissed = false;
    };
    std::vector<std::shared_ptr<Progress>> progressSheets;

    void showAlert(const AlertRequest &request, QWidget *parent,
        std::function<void(AlertAnswer)> done) override;
    void promptText(const TextPromptRequest &request, QWidget *parent,
        std::function<void(std::optional<QString>)> done) override;
    void chooseFolders(const FolderPickerRequest &request, QWidget *parent,
        std::function<void(QStringList)> done) override;
    void beep() override;
    // An alert's scripted answer may choose a pop-up item: the request's popUpChanged runs as if
    // the user had chosen it, and the recorded request keeps the index and the line it gave.
    std::unique_ptr<ProgressSheet> presentProgress(const QString &title, int total, QWidget *parent) override;

private:
    std::mutex m_mutex; // runAlert may record from the main queue while a test thread reads
};

} // namespace fq
