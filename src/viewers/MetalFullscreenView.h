// The full-screen viewer's former name, kept until every caller says FullscreenGLView.
#pragma once

#include "viewers/FullscreenGLView.h"

namespace fq {
using MetalFullscreenView = FullscreenGLView;
} // namespace fq
