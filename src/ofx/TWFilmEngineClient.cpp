// The film-engine client; see TWFilmEngineClient.h.
#include "ofx/TWFilmEngineClient.h"

namespace fq {

TWFilmEngineClient &TWFilmEngineClient::shared()
{
    static TWFilmEngineClient *client = new TWFilmEngineClient;
    return *client;
}

void TWFilmEngineClient::discover()
{
    m_discovered.store(true);
}

} // namespace fq
