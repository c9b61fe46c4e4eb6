/*
 * Routes the report of a coming sidecar change to the undo step open on the calling thread, or to
 * a process-wide recorder when none is open. The open step lives in a thread-local slot, which the
 * header's scoped helpers fill and restore. The factory and the recorder are hooks shared by all
 * threads.
 */
#include "xmp/SidecarUndoHook.h"

#include "platform/hooks/HookRegistry.h"

namespace fq {
namespace {

// Each thread starts with none, so work handed to another thread must install the transaction
// there.
thread_local SidecarUndoHook::Transaction t_currentTransaction;

// Set once at launch and read from any thread afterwards.
LaunchHook<SidecarUndoHook::Transaction(const QString &actionName)> g_transactionFactory;
LaunchHook<void(const QString &imagePath)> g_fallbackRecorder;
const hookRegistry::Listed listedTransactionFactory { "SidecarUndoHook::transactionFactory",
    g_transactionFactory };
const hookRegistry::Listed listedFallbackRecorder { "SidecarUndoHook::fallbackRecorder", g_fallbackRecorder };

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
    // Tested before use because calling an empty std::function throws.
    const TransactionFactory factory = transactionFactory();
    return factory ? factory(actionName) : nullptr;
}

void SidecarUndoHook::willModify(const QString &imagePath)
{
    // Must run before the write, since the earlier state is what gets recorded. The local copy
    // keeps the transaction alive during the call.
    if (const Transaction transaction = currentTransaction()) {
        transaction->recordBefore(imagePath);
        return;
    }
    if (const FallbackRecorder recorder = fallbackRecorder())
        recorder(imagePath);
}

void SidecarUndoHook::setTransactionFactory(TransactionFactory factory)
{
    g_transactionFactory.set(std::move(factory));
}

SidecarUndoHook::TransactionFactory SidecarUndoHook::transactionFactory()
{
    // A null pointer from the hook becomes an empty function, which callers test.
    const TransactionFactory *factory = g_transactionFactory.get();
    return factory ? *factory : TransactionFactory();
}

void SidecarUndoHook::setFallbackRecorder(FallbackRecorder recorder)
{
    g_fallbackRecorder.set(std::move(recorder));
}

SidecarUndoHook::FallbackRecorder SidecarUndoHook::fallbackRecorder()
{
    const FallbackRecorder *recorder = g_fallbackRecorder.get();
    return recorder ? *recorder : FallbackRecorder();
}

} // namespace fq
