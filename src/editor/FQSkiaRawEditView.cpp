// The raw editor surface; see FQSkiaRawEditView.h. The view itself arrives with the editor work.
#include "editor/FQSkiaRawEditView.h"
