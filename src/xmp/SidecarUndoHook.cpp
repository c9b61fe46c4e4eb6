#include "xmp/SidecarUndoHook.h"

#include <mutex>

namespace fq {
namespace {

thread_local SidecarUndoHook::Transaction t_currentTransaction;

// Set once at launch and read from any thread afterwards; the lock keeps tests that install and
// remove them free of data races.
struct Hooks {
    std::mutex lock;
    SidecarUndoHook::TransactionFactory factory;
    SidecarUndoHook::FallbackRecorder recorder;
};

Hooks &hooks()
{
    static Hooks instance;
    return instance;
}

} // namespace

SidecarUndoHook::Transaction SidecarUndoHook::currentTransaction()
{
    return t_currentTransaction;
}

void SidecarUndoHook::setCurrentTransaction(Transaction transaction)
{
    t_currentTransaction = std::move(transaction);
}

SidecarUndoHook::Transaction SidecarUndoHook::makeTransaction(const QString &actionName)
{
    const TransactionFactory factory = transactionFactory();
    return factory ? factory(actionName) : nullptr;
}

void SidecarUndoHook::willModify(const QString &imagePath)
{
    if (const Transaction transaction = currentTransaction()) {
        transaction->recordBefore(imagePath);
        return;
    }
    if (const FallbackRecorder recorder = fallbackRecorder())
        recorder(imagePath);
}

void SidecarUndoHook::setTransactionFactory(TransactionFactory factory)
{
    std::lock_guard guard(hooks().lock);
    hooks().factory = std::move(factory);
}

SidecarUndoHook::TransactionFactory SidecarUndoHook::transactionFactory()
{
    std::lock_guard guard(hooks().lock);
    return hooks().factory;
}

void SidecarUndoHook::setFallbackRecorder(FallbackRecorder recorder)
{
    std::lock_guard guard(hooks().lock);
    hooks().recorder = std::move(recorder);
}

SidecarUndoHook::FallbackRecorder SidecarUndoHook::fallbackRecorder()
{
    std::lock_guard guard(hooks().lock);
    return hooks().recorder;
}

} // namespace fq
