// The develop program's CPU build for machines with AVX-512 (compiled with -mavx512f).
#include "develop/core/DevelopProgramCPU.h"

#include "develop/core/DevelopProgramKernel.h"

namespace fq {

// Declared where it is called, behind the check for AVX-512.
DevelopProgramCPU developProgramAVX512Build()
{
    return { &lanes::developRows, &lanes::developPoints };
}

} // namespace fq
