// The seam between code that changes sidecars and the browser's undo: which undo step is open on
// this thread, and where reports of a sidecar about to change go.
#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <utility>

namespace fq {

// An open undo step collecting the sidecars about to be changed. Implementations guard their own
// state: one transaction may be installed on several worker threads at once.
class SidecarUndoTransaction
{
public:
    virtual ~SidecarUndoTransaction() = default;
    // Remember the state of the image's sidecars before a write (each file once).
    virtual void recordBefore(const QString &imagePath) = 0;
    // Capture the state after the writes and register the step under its action name.
    virtual void finish() = 0;
};

class SidecarUndoHook
{
public:
    using Transaction = std::shared_ptr<SidecarUndoTransaction>;
    using TransactionFactory = std::function<Transaction(const QString &actionName)>;
    using FallbackRecorder = std::function<void(const QString &imagePath)>;

    SidecarUndoHook() = delete;

    // The transaction current on the calling thread; none outside any transaction.
    static Transaction currentTransaction();
    // Stores the value as this thread's current transaction (none removes it).
    static void setCurrentTransaction(Transaction transaction);

    // Runs the body with the transaction current on this thread and restores the previous value
    // afterwards, also when the body throws. Without a transaction the body runs alone.
    template <typename Body>
    static decltype(auto) withTransaction(Transaction transaction, Body &&body)
    {
        if (!transaction)
            return std::forward<Body>(body)();
        Restore restore(currentTransaction());
        setCurrentTransaction(std::move(transaction));
        return std::forward<Body>(body)();
    }

    // Opens a transaction through the factory, runs the body inside it and finishes the step even
    // when the body fails (install, body, restore, finish). Without a factory the body runs alone.
    template <typename Body>
    static decltype(auto) withNamedTransaction(const QString &actionName, Body &&body)
    {
        Transaction transaction = makeTransaction(actionName);
        if (!transaction)
            return std::forward<Body>(body)();
        Finish finish(transaction);
        return withTransaction(transaction, std::forward<Body>(body));
    }

    // The factory's transaction for the action name, none without a factory. The caller installs
    // it and finishes it itself.
    static Transaction makeTransaction(const QString &actionName);

    // Reports that the image's sidecar is about to be written: to the current transaction, else
    // to the fall-back recorder, else nowhere.
    static void willModify(const QString &imagePath);

    static void setTransactionFactory(TransactionFactory factory);
    static TransactionFactory transactionFactory();
    static void setFallbackRecorder(FallbackRecorder recorder);
    static FallbackRecorder fallbackRecorder();

private:
    struct Restore {
        explicit Restore(Transaction previous)
            : m_previous(std::move(previous))
        { }
        ~Restore() { setCurrentTransaction(std::move(m_previous)); }
        Restore(const Restore &) = delete;
        Restore &operator=(const Restore &) = delete;
        Transaction m_previous;
    };
    struct Finish {
        explicit Finish(Transaction transaction)
            : m_transaction(std::move(transaction))
        { }
        ~Finish() { m_transaction->finish(); }
        Finish(const Finish &) = delete;
        Finish &operator=(const Finish &) = delete;
        Transaction m_transaction;
    };
};

} // namespace fq
