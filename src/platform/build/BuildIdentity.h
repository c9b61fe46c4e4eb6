// The identity of the running program's build: the build id note the linker writes into the
// executable, a hash of the linked program, so it changes whenever the program does.
#pragma once

#include <QtCore/QString>

namespace fq::build {

// The main executable's GNU build id in lower-case hexadecimal; empty when it carries none.
QString executableBuildID();

} // namespace fq::build
