// Linked into the suite that starts and ends Mesa's surfaceless EGL display again and again: each
// end leaves a few of the driver's allocations behind, and Mesa's code, built without frame
// pointers, stops the fast unwinder before any library frame on some processors, so the Mesa
// suppressions never match. That suite records allocation stacks the slow way; leak checking
// stays on for our own code. Suites that draw a lot must not: once Mesa's compiler registers the
// unwind tables of its generated code, the slow unwinder can deadlock inside libgcc.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
#endif
