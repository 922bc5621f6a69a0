// The seam between the API objects (device, surfaces, textures, buffers, their state) and the
// layer that executes the work they ask for. The device hands every draw and clear to its
// Execution and asks it to bring surfaces up to date before anything else reads or writes their
// pixels; nothing else of the execution is seen from the API side. The software execution
// (pipeline.cpp) records draws into per-target streams and runs them on a pool of threads; a
// second implementation (a GPU one) would sit behind the same calls.
#pragma once

#include "clear.h"
#include "pipeline.h"

#include <d3d8.h>

#include <memory>
#include <vector>

namespace bwd3d {

class Device;
class Surface;

class Execution {
  public:
    virtual ~Execution() = default;

    // Draws `call` with the device's current state (read during the call: the state may
    // change as soon as it returns); it may be executed later.
    virtual HRESULT Draw(Device& device, const DrawCall& call) = 0;
    // Clears the job's regions of the bound render target and depth buffer (it may be executed
    // later, before anything that reads them); the caller has flushed the surfaces concerned.
    virtual void Clear(Device& device, const ClearJob& job,
                       const std::vector<ClearRect>& rects) = 0;
    // Executes every recorded piece of work that writes `surface` or reads it (every piece of
    // work for null), so that its pixels hold what the calls so far give them and may be read or
    // written by the caller.
    virtual void Flush(const Surface* surface) = 0;
    // Before a clear of `surface` (render target or depth buffer): what must be done first.
    // The software execution flushes it; one clearing in place (a GPU) need read nothing back.
    virtual void FlushForClear(const Surface* surface) { Flush(surface); }
    // The frame ends with `backBuffer` shown: its pixels must be up to date. The software
    // execution finishes all work; one keeping copies elsewhere may leave the other surfaces
    // to be brought back when something reads them.
    virtual void Present(const Surface* backBuffer) {
        (void)backBuffer;
        Flush(nullptr);
    }
    // `surface` is being destroyed: whatever the execution keeps for it goes (an execution
    // keeping copies of surfaces elsewhere, on a GPU, frees them here).
    virtual void Forget(const Surface* surface) { (void)surface; }
    // Worker threads, the calling one included (0 = one per core). Pictures do not depend on it.
    virtual void SetThreads(int threads) = 0;
    virtual int Threads() const = 0;
};

// The software execution with `threads` threads.
std::unique_ptr<Execution> MakeSoftwareExecution(int threads);

// The hardware device's execution (OpenGL, platform/d3d8gl), or null where none can be made
// (built without it, no OpenGL 3.3 context, or BRANDWAKE_DEVICE rules it out).
std::unique_ptr<Execution> MakeHalExecution();

// Whether CreateDevice and GetDeviceCaps offer `type`. BRANDWAKE_DEVICE=ref offers only the
// reference device, =hal only the hardware one; unset, REF always and HAL where OpenGL 3.3
// exists on a renderer that is not itself drawing on the CPU (see README.md).
bool DeviceTypeOffered(D3DDEVTYPE type);
// Offers HAL on renderers that draw on the CPU too, beside REF: for the tests and benchmarks
// that run both devices in one process.
void OfferHalOnEveryRenderer(bool offer);

} // namespace bwd3d
