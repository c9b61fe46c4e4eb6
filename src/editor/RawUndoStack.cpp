// The editor's undo steps on a QUndoStack; see RawUndoStack.h.
#include "editor/RawUndoStack.h"

#include <QtGui/QUndoCommand>
#include <QtGui/QUndoStack>

namespace fq {

namespace {

// Wraps a reversible step in a Qt command: running the step returns its opposite, which replaces
// it, so undo and redo take turns with one stored step.
class StepCommand : public QUndoCommand
{
public:
    StepCommand(const QString &name, RawUndoStep step)
        : QUndoCommand(name)
        , m_step(std::move(step))
    { }
    void undo() override { run(); }
    void redo() override
    {
        // QUndoStack::push calls redo at once; running the step there would reverse the change
        // just made.
        if (m_first) {
            m_first = false;
            return;
        }
        run();
    }

private:
    void run()
    {
        if (m_step.run)
            m_step = m_step.run();
    }
    RawUndoStep m_step;
    bool m_first = true;
};

} // namespace

void RawUndoStack::registerChange(const QString &actionName, RawUndoStep undo)
{
    // The stack owns the pushed command; without a stack the step is dropped.
    if (m_stack)
        m_stack->push(new StepCommand(actionName, std::move(undo)));
}

void RawUndoStack::undo()
{
    if (m_stack)
        m_stack->undo();
}

void RawUndoStack::redo()
{
    if (m_stack)
        m_stack->redo();
}

} // namespace fq
