// winmm: the millisecond clock.
#include <ctime>

#include "automation.h"
#include "bw_platform.h"

uint64_t BwNowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// Milliseconds since the system started, wrapping at 2^32 like the real one (about 49.7 days);
// under --step-ms a fixed clock that the frames advance instead.
DWORD WINAPI timeGetTime(void) {
    DWORD fixed;
    if (bw::automation::FixedClock(&fixed)) return fixed;
    return DWORD(BwNowNs() / 1000000ull);
}
