// The editor's undo steps on the window's QUndoStack: a registered change is a command whose
// first redo does nothing (the change is already made); undo and redo then alternate its step.
#pragma once

#include "editor/RawEditEnvironment.h"

class QUndoStack;

namespace fq {

class RawUndoStack : public RawUndoManager
{
public:
    explicit RawUndoStack(QUndoStack *stack)
        : m_stack(stack)
    { }
    void registerChange(const QString &actionName, RawUndoStep undo) override;
    void undo() override;
    void redo() override;
    QUndoStack *stack() const { return m_stack; }

private:
    QUndoStack *m_stack;
};

} // namespace fq
