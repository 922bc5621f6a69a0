// The execution of the hardware (HAL) device: the software device's API objects in front,
// OpenGL 3.3 core behind, on a context of its own made through EGL. The CPU copy of every
// surface stays the one the API objects see: textures are uploaded when their copy changed,
// render targets and depth buffers are drawn in GL (kept in Direct3D's row order) and read back
// into their copy when the device flushes them.
#pragma once

#include "execution.h"

#include <memory>
#include <string>

namespace bwd3d::gl {

// What a HAL device would run on: the renderer's name, and whether GL draws on the CPU
// (llvmpipe, softpipe, swrast).
struct HalProbe {
    bool available = false;
    bool softwareRenderer = false;
    std::string renderer; // GL_RENDERER
    std::string why;      // when unavailable
};

// Whether an OpenGL 3.3 core context can be made here; probed once per process (the context
// current on the calling thread before stays current).
const HalProbe& ProbeHal();

// A GL execution on a new context; null with the reason in *why when none can be made.
std::unique_ptr<Execution> MakeGlExecution(std::string* why);

} // namespace bwd3d::gl
