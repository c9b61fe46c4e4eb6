// A plug-in that calls a function no library defines: the loader must refuse it when it loads,
// not end the process at its first call.
#include "ofx/OfxApi.h"

extern "C" void fqSymbolThatNoLibraryDefines();

extern "C" __attribute__((visibility("default"))) int OfxGetNumberOfPlugins()
{
    fqSymbolThatNoLibraryDefines();
    return 0;
}

extern "C" __attribute__((visibility("default"))) OfxPlugin *OfxGetPlugin(int)
{
    return nullptr;
}
