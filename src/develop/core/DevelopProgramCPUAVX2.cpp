// The develop program's CPU build for machines with AVX2 (compiled with -mavx2).
#include "develop/core/DevelopProgramCPU.h"

#include "develop/core/DevelopProgramKernel.h"

namespace fq {

// Declared where it is called, behind the check for AVX2.
DevelopProgramCPU developProgramAVX2Build()
{
    return { &lanes::developRows, &lanes::developPoints };
}

} // namespace fq
