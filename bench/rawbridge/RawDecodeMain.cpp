// One raw decode through the bridge, as a process of its own: what the process comparison with
// dcraw_emu runs, so that neither side pays for libraries the decode does not use. It decodes as
// the editor and the export do, to half-float RGBA.
// Usage: fq_rawdecode FILE HALF (exit status 0 when the decode gives an image).
#include "develop/rawbridge/RawBridge.h"

#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    RawBridgeImage *image = rawbridge_decode_rgba_half(argv[1], std::atoi(argv[2]));
    const bool ok = image != nullptr;
    rawbridge_image_free(image);
    return ok ? 0 : 1;
}
