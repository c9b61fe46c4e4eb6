// The per-thread alternate signal stack; see ThreadSignalStack.h.
#include "platform/threads/ThreadSignalStack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace fq::threads {

namespace {

// Room for the crash handler's backtrace and writes, well above the kernel's minimum.
constexpr std::size_t stackSize = 64 * 1024;

class OwnedSignalStack
{
public:
    OwnedSignalStack() = default;
    OwnedSignalStack(const OwnedSignalStack &) = delete;
    OwnedSignalStack &operator=(const OwnedSignalStack &) = delete;

    ~OwnedSignalStack()
    {
        if (!m_mapping)
            return;
        // The thread is ending: no handler may run on the stack once it is unmapped.
        stack_t disabled {};
        disabled.ss_flags = SS_DISABLE;
        ::sigaltstack(&disabled, nullptr);
        ::munmap(m_mapping, m_length);
    }

    bool ensure()
    {
        if (m_ensured)
            return true;
        stack_t current {};
        if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
            m_ensured = true; // someone gave this thread a stack already
            return true;
        }
        const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        const std::size_t length = page + stackSize;
        void *mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapping == MAP_FAILED)
            return false;
        // A handler that overruns its stack faults on the guard instead of writing over the heap.
        ::mprotect(mapping, page, PROT_NONE);
        stack_t stack {};
        stack.ss_sp = static_cast<char *>(mapping) + page;
        stack.ss_size = stackSize;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(mapping, length);
            return false;
        }
        m_mapping = mapping;
        m_length = length;
        m_ensured = true;
        return true;
    }

    bool ensured() const { return m_ensured; }

private:
    void *m_mapping = nullptr;
    std::size_t m_length = 0;
    bool m_ensured = false;
};

OwnedSignalStack &threadStack()
{
    thread_local OwnedSignalStack stack;
    return stack;
}

} // namespace

void ensureSignalStack()
{
    threadStack().ensure();
}

bool hasSignalStack()
{
    return threadStack().ensured();
}

} // namespace fq::threads
