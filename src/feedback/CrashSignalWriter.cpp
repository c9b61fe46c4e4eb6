// The crash path; see CrashSignalWriter.h.
#include "feedback/CrashSignalWriter.h"

#include "platform/threads/ThreadSignalStack.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace fq::crash {

namespace {

// Leaves one text file behind when a fatal signal or an uncaught exception ends the process. The
// path and the image header are formatted ahead of time into fixed global buffers, so the signal
// handler just copies them out. An uncaught exception is first described in another global buffer;
// the abort that follows raises SIGABRT, whose handler writes the signal report and appends that
// text. The buffers are shared without a lock, which is why they must be filled before a handler
// can run.
constexpr int crashSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGFPE, SIGTRAP };
constexpr int maxFrames = 64;

char g_path[4096] = {};
char g_header[4600] = {};
// The uncaught exception's description, written after the abort's signal layout.
char g_exception[8192] = {};
volatile sig_atomic_t g_exceptionLength = 0;

void writeAll(int fd, const char *bytes, std::size_t length)
{
    // A write may take just part of the bytes, so the loop goes on from what was accepted. An
    // error or a zero result ends it, and the file stays short.
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written <= 0)
            return;
        bytes += written;
        length -= std::size_t(written);
    }
}

void writeText(int fd, const char *text)
{
    writeAll(fd, text, std::strlen(text));
}

int mainImage(struct dl_phdr_info *info, size_t, void *data)
{
    // The first object is the program itself.
    *static_cast<ElfW(Addr) *>(data) = info->dlpi_addr;
    // A non-zero result stops dl_iterate_phdr, so later objects cannot overwrite the address.
    return 1;
}

void appendText(char *buffer, std::size_t capacity, const char *text)
{
    const std::size_t used = std::strlen(buffer);
    if (used + 1 >= capacity)
        return;
    // strncat adds its own terminator, hence the extra one kept free. Text that does not fit is
    // cut: after the 23 characters recordException starts with, 8168 more fit into 8192 bytes.
    std::strncat(buffer, text, capacity - used - 1);
}

void crashSignalHandler(int signalNumber)
{
    writeSignalReport(g_path, signalNumber);
    // The signal stays blocked while its handler runs, so the one raised here is delivered on
    // return and meets the default action, which ends the process with the original signal.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
    ::raise(signalNumber);
}

void recordException()
{
    char text[sizeof(g_exception)] = "NATIVE EXCEPTION\nname: ";
    const char *reason = "(nil)";
    const char *typeName = "unknown";
    char *demangled = nullptr;
    if (std::exception_ptr current = std::current_exception()) {
        if (const std::type_info *type = abi::__cxa_current_exception_type()) {
            int status = 0;
            demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
            typeName = status == 0 && demangled ? demangled : type->name();
        }
        // Rethrowing gives access to what(). An exception of another type lands in the empty catch
        // and keeps the reason "(nil)".
        try {
            std::rethrow_exception(current);
        } catch (const std::exception &exception) {
            reason = exception.what();
            appendText(text, sizeof(text), typeName);
            appendText(text, sizeof(text), "\nreason: ");
            appendText(text, sizeof(text), reason ? reason : "(nil)");
            // The text was added inside the catch, while what() was valid; null tells the block
            // below not to add it again.
            reason = nullptr;
        } catch (...) {
        }
    } else {
        typeName = "std::terminate";
    }
    if (reason) {
        appendText(text, sizeof(text), typeName);
        appendText(text, sizeof(text), "\nreason: ");
        appendText(text, sizeof(text), reason);
    }
    appendText(text, sizeof(text), "\nuserInfo: {}\ncall stack:\n");
    // typeName may point into this buffer, so it is freed after its last use.
    std::free(demangled);
    std::memcpy(g_exception, text, sizeof(g_exception));
    // Set after the copy, because writeSignalReport takes a length above zero to mean that the
    // text is there.
    g_exceptionLength = sig_atomic_t(std::strlen(g_exception));
}

[[noreturn]] void terminateHandler()
{
    recordException();
    // The abort's signal handler writes the file: the signal layout, then this text.
    std::abort();
}

} // namespace

void prepare(const char *crashFilePath)
{
    std::snprintf(g_path, sizeof(g_path), "%s", crashFilePath ? crashFilePath : "");
    char image[4096] = {};
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
    const ssize_t length = ::readlink("/proc/self/exe", image, sizeof(image) - 1);
    if (length <= 0)
        std::strcpy(image, "?");
    ElfW(Addr) base = 0;
    dl_iterate_phdr(&mainImage, &base);
    std::snprintf(g_header, sizeof(g_header), "\nimage: %s\nload address: 0x%lx (slide 0x%lx)", image,
        static_cast<unsigned long>(base), static_cast<unsigned long>(base));
    // backtrace() loads its unwinder on first use, which may allocate: never first in a handler.
    void *frames[4];
    (void)::backtrace(frames, 4);
}

const char *imageHeader()
{
    return g_header;
}

void installHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // The installing thread's own; the worker pool gives each of its threads one as it starts.
    threads::ensureSignalStack();
    struct sigaction action {};
    action.sa_handler = crashSignalHandler;
    sigemptyset(&action.sa_mask);
    // On its own stack, so that a stack overflow can still be written down.
    action.sa_flags = SA_ONSTACK;
    for (int signalNumber : crashSignals)
        ::sigaction(signalNumber, &action, nullptr);
    std::set_terminate(terminateHandler);
}

void writeDecimalToDescriptor(int fd, std::int64_t value)
{
    // The longest value, INT64_MIN, takes 20 characters. Digits are filled in from the end: -42
    // stores 2, 4, then the sign. The loop body runs once even for 0, which gives "0".
    char buffer[24];
    char *cursor = buffer + sizeof(buffer);
    // The magnitude as unsigned, so that INT64_MIN has one.
    std::uint64_t magnitude = value < 0 ? std::uint64_t(0) - std::uint64_t(value) : std::uint64_t(value);
    do {
        *--cursor = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--cursor = '-';
    writeAll(fd, cursor, std::size_t(buffer + sizeof(buffer) - cursor));
}

void writeSignalReport(const char *path, int signalNumber)
{
    if (!path || path[0] == '\0')
        return;
    // An earlier report is overwritten, a symbolic link at the path makes the open fail, and a new
    // file is readable by its owner alone.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    writeText(fd, "NATIVE SIGNAL ");
    writeDecimalToDescriptor(fd, signalNumber);
    writeText(fd, g_header);
    writeText(fd, "\nsignal backtrace:\n");
    void *frames[maxFrames];
    // The frames go straight to the descriptor below, since backtrace_symbols would allocate its
    // result with malloc.
    const int count = ::backtrace(frames, maxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    char thread[17] = {};
    ::prctl(PR_GET_NAME, thread, 0, 0, 0);
    writeText(fd, "queue: ");
    writeText(fd, thread);
    writeText(fd, "\n");
    if (g_exceptionLength > 0) {
        writeAll(fd, g_exception, std::size_t(g_exceptionLength));
        writeText(fd, "\n");
    }
    ::close(fd);
}

} // namespace fq::crash
