// Switches the allocation and I/O fault seams off when a test ends, whatever
// the test did or where it stopped, so that one failing test does not make
// the next one fail.
#pragma once

#include "gio_int.h"
#include "mem.h"

namespace vxtest {

class FaultSeamsOff {
public:
    FaultSeamsOff() = default;
    ~FaultSeamsOff()
    {
        GioFaultSetFailAfter(0, -1, 0);
        MemorySetFailAfter(-1);
    }
    FaultSeamsOff(const FaultSeamsOff &) = delete;
    FaultSeamsOff &operator=(const FaultSeamsOff &) = delete;
};

} // namespace vxtest
