// The crash path of the process: signal handlers on their own stack and an uncaught-exception
// handler that leave one text file behind. Plain C++ with no Qt, so that the code running at crash
// time is small and async-signal-safe, and a test helper can build it without sanitizers.
#pragma once

#include <cstdint>

namespace fq::crash {

// Keeps the crash file's path and the image header ("\nimage: …\nload address: 0x… (slide 0x…)")
// for the handlers. Call before installSignalHandlers; never while a handler may run.
void prepare(const char *crashFilePath);
// The header as prepared (for tests).
const char *imageHeader();

// Installs the handlers of SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGFPE and SIGTRAP, run on the crashing
// thread's alternate stack (the calling thread gets one here; threads::ensureSignalStack gives the
// others theirs), and the uncaught-exception handler. Once per process.
void installHandlers();

// Writes the signal layout to the prepared file, then the text of an uncaught exception when one
// was recorded: "NATIVE SIGNAL <n>", the image header, "\nsignal backtrace:\n", one line per
// frame, "queue: <thread name>\n". Async-signal-safe.
void writeSignalReport(const char *path, int signalNumber);
// Writes the decimal digits of `value` (with "-" when negative) in one write call.
void writeDecimalToDescriptor(int fd, std::int64_t value);

} // namespace fq::crash
