// XMPMetadata and its member records are plain aggregates; this file keeps the header checked
// for standing alone.
#include "xmp/XMPMetadata.h"
