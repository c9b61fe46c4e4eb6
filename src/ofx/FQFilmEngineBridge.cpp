// The film-engine bridge; see FQFilmEngineBridge.h.
#include "ofx/FQFilmEngineBridge.h"

namespace fq {

void FQFilmEngineBridge::setStatus(int, int, const std::optional<QString> &)
{ }

} // namespace fq
