// The develop program's CPU build for any x86-64 machine, and the choice of build.
#include "develop/core/DevelopProgramCPU.h"

#include "develop/core/DevelopProgramKernel.h"

namespace fq {

// Defined in the builds for wider instruction sets; called only where the machine has them.
DevelopProgramCPU developProgramAVX2Build();
DevelopProgramCPU developProgramAVX512Build();

DevelopProgramCPU developProgramBaseline()
{
    return { &lanes::developRows, &lanes::developPoints };
}

DevelopProgramCPU developProgramAVX2()
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2"))
        return { nullptr, nullptr };
    return developProgramAVX2Build();
}

DevelopProgramCPU developProgramAVX512()
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx512f"))
        return { nullptr, nullptr };
    return developProgramAVX512Build();
}

const DevelopProgramCPU &developProgramCPU()
{
    static const DevelopProgramCPU program = [] {
        const DevelopProgramCPU avx512 = developProgramAVX512();
        if (avx512.developRows)
            return avx512;
        const DevelopProgramCPU avx2 = developProgramAVX2();
        return avx2.developRows ? avx2 : developProgramBaseline();
    }();
    return program;
}

} // namespace fq
