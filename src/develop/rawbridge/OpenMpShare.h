// Shares the processors between LibRaw calls running at once on different threads.
#pragma once

namespace fq::rawbridge {

// While alive, caps the OpenMP team of LibRaw calls made on this thread to the cores the process
// may use divided by the number of such scopes alive in it, so that concurrent decodes do not
// each start a full team and oversubscribe the machine.
class OpenMpShare
{
public:
    OpenMpShare();
    ~OpenMpShare();
    OpenMpShare(const OpenMpShare &) = delete;
    OpenMpShare &operator=(const OpenMpShare &) = delete;
};

} // namespace fq::rawbridge
