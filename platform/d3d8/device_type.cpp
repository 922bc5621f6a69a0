// Which device types this machine offers, and the hardware device's execution: a file of its
// own so that a program linking the device's objects without Direct3DCreate8 (a test's fake
// one) can still make devices.
#include "execution.h"

#if BWD3D_HAVE_GL
#include "gl_execution.h"
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bwd3d {

static std::atomic<bool> g_halOnEveryRenderer{false};

void OfferHalOnEveryRenderer(bool offer) {
    g_halOnEveryRenderer = offer;
}

// Said once per process: the program itself stops without a word when it finds no device.
// (Plain C strings here: this file is linked into programs of every kind.)
static void SayOnce(std::atomic<bool>& said, const char* text, const char* detail) {
    if (!said.exchange(true)) std::fprintf(stderr, "Direct3D: %s%s\n", text, detail);
}

bool DeviceTypeOffered(D3DDEVTYPE type) {
    static std::atomic<bool> saidValue{false}, saidMissing{false};
    const char* forced = std::getenv("BRANDWAKE_DEVICE");
    const bool ref = forced && std::strcmp(forced, "ref") == 0;
    const bool hal = forced && std::strcmp(forced, "hal") == 0;
    if (forced && *forced && !ref && !hal)
        SayOnce(saidValue, "BRANDWAKE_DEVICE is neither ref nor hal, taken as unset: ", forced);
    if (type == D3DDEVTYPE_REF) return !hal;
    if (type != D3DDEVTYPE_HAL || ref) return false;
#if BWD3D_HAVE_GL
    const gl::HalProbe& probe = gl::ProbeHal();
    if (!probe.available) {
        if (hal) SayOnce(saidMissing, "BRANDWAKE_DEVICE=hal, but ", probe.why.c_str());
        return false;
    }
    // A GL that draws on the CPU is slower than the software device (see README.md): the
    // hardware device is then only made when asked for.
    return hal || g_halOnEveryRenderer || !probe.softwareRenderer;
#else
    if (hal) SayOnce(saidMissing, "BRANDWAKE_DEVICE=hal, but ", "this build has no OpenGL device");
    return false;
#endif
}

std::unique_ptr<Execution> MakeHalExecution() {
#if BWD3D_HAVE_GL
    if (!DeviceTypeOffered(D3DDEVTYPE_HAL)) return nullptr;
    return gl::MakeGlExecution(nullptr);
#else
    return nullptr;
#endif
}

} // namespace bwd3d
