// The shared UI services and their widget implementation; see UiServices.h.
#include "platform/ui/UiServices.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/FolderPicker.h"
#include "platform/ui/ProgressSheetWidget.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>

#include <atomic>
#include <future>

namespace fq {

namespace {

class WidgetUiServices final : public UiServices
{
public:
    void showAlert(const AlertRequest &request, QWidget *parent,
        std::function<void(AlertAnswer)> done) override
    {
        openAlertBox(makeAlertBox(request, parent), request, std::move(done));
    }

    void promptText(const TextPromptRequest &request, QWidget *parent,
        std::function<void(std::optional<QString>)> done) override
    {
        auto *dialog = new QInputDialog(parent);
        keepAbovePalettes(dialog, parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(request.title);
        dialog->setLabelText(request.label);
        dialog->setTextValue(request.text);
        dialog->setOkButtonText(request.okText.isEmpty() ? QStringLiteral("OK") : request.okText);
        if (auto *field = dialog->findChild<QLineEdit *>())
            field->setPlaceholderText(request.placeholder);
        // The two connections below each hold a copy of `finish`, so the flag lives on the heap
        // and is shared by both; a plain captured bool would let each copy answer once.
        auto answered = std::make_shared<bool>(false);
        auto finish = [answered, done = std::move(done)](std::optional<QString> text) {
            if (*answered)
                return;
            *answered = true;
            if (done)
                done(std::move(text));
        };
        // The text is read here because the dialog still exists while `finished` is emitted;
        // WA_DeleteOnClose destroys it afterwards.
        QObject::connect(dialog, &QInputDialog::finished, dialog, [dialog, finish](int result) {
            finish(result == QDialog::Accepted ? std::optional<QString>(dialog->textValue())
                                               : std::nullopt);
        });
        // Covers a dialog destroyed without finishing, for instance along with its parent: the
        // caller still gets an answer, nothing. After a normal close this runs too, and the flag
        // makes it a no-op.
        QObject::connect(dialog, &QObject::destroyed, [finish] { finish(std::nullopt); });
        dialog->open();
    }

    void chooseFolders(const FolderPickerRequest &request, QWidget *parent,
        std::function<void(QStringList)> done) override
    {
        FolderPicker::open(request, parent, std::move(done));
    }

    void beep() override { QApplication::beep(); }

    std::unique_ptr<ProgressSheet> presentProgress(const QString &title, int total, QWidget *parent) override
    {
        return presentProgressSheetWidget(title, total, parent);
    }
};

// Null means the widget implementation. Atomic because runAlert callers reach the shared services
// from other threads.
std::atomic<UiServices *> g_replacement{nullptr};

} // namespace

UiServices::~UiServices() = default;

ProgressSheet::~ProgressSheet() = default;

int alertCancelIndex(const AlertRequest &request)
{
    const int count = request.buttons.isEmpty() ? 1 : int(request.buttons.size());
    if (request.cancelButton >= 0 && request.cancelButton < count)
        return request.cancelButton;
    // The fallback for -1 and for an index out of range: with three buttons, both -1 and 7 give 2.
    // An empty list counts as one button, giving 0.
    return count - 1;
}

int alertDefaultIndex(const AlertRequest &request)
{
    const int count = request.buttons.isEmpty() ? 1 : int(request.buttons.size());
    const int chosen = request.defaultButton >= 0 && request.defaultButton < count ? request.defaultButton : 0;
    // For the buttons Delete and Cancel with default 0, destructive 0 and cancel -1, `chosen` is
    // 0, which is destructive, so Return answers 1. An out-of-range default is first taken as 0.
    return chosen == request.destructiveButton ? alertCancelIndex(request) : chosen;
}

AlertAnswer UiServices::runAlert(const AlertRequest &request)
{
    if (isMainThread()) {
        Q_ASSERT_X(false, "UiServices::runAlert", "the blocking alert cannot run on the main thread");
        qWarning("UiServices: a blocking alert was asked for on the main thread: %s",
            qUtf8Printable(request.messageText));
        return AlertAnswer{alertCancelIndex(request), false};
    }
    // Shared because std::function needs a copyable callable and a std::promise can only be moved.
    auto promise = std::make_shared<std::promise<AlertAnswer>>();
    std::future<AlertAnswer> answer = promise->get_future();
    DispatchQueue::main().async([this, request, promise] {
        showAlert(request, nullptr, [promise](AlertAnswer a) { promise->set_value(a); });
    });
    // Blocks until showAlert calls its callback, so an implementation must call it exactly once: a
    // second call makes set_value throw, and dropping it uncalled makes get() throw a broken
    // promise.
    return answer.get();
}

UiServices &UiServices::shared()
{
    if (UiServices *replacement = g_replacement.load())
        return *replacement;
    static WidgetUiServices services;
    return services;
}

void UiServices::setSharedForTesting(UiServices *services)
{
    g_replacement.store(services);
}

} // namespace fq
