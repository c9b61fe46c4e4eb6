// A library that exports something, but not the two functions of an OpenFX plug-in.
extern "C" __attribute__((visibility("default"))) int fqNotAPlugin()
{
    return 42;
}
