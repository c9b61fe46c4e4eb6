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

    void showAlert(const AlertRequest &request, QWidget *parent,
        std::function<void(AlertAnswer)> done) override;
    void promptText(const TextPromptRequest &request, QWidget *parent,
        std::function<void(std::optional<QString>)> done) override;
    void chooseFolders(const FolderPickerRequest &request, QWidget *parent,
        std::function<void(QStringList)> done) override;
    void beep() override;

private:
    std::mutex m_mutex; // runAlert may record from the main queue while a test thread reads
};

} // namespace fq
