// The develop signature: one line of text that names a whole develop state, so an editor window
// can tell whether what its view shows differs from what it last loaded or sent to the sidecar.
// It is compared only, never stored.
#pragma once

#include "develop/DevelopSettings.h"

#include <QtCore/QString>

namespace fq {

// Any thread. Values and curve points at four decimals, the straighten angle at three; default
// profile names count as none.
QString developSignature(const RawDevelopClipboard::Payload &payload);

} // namespace fq
