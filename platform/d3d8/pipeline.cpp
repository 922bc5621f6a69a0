#include "pipeline.h"

#include "device.h"

namespace bwd3d {

HRESULT Draw(Device& device, const DrawCall& call) {
    (void)device;
    (void)call;
    return D3DERR_INVALIDCALL;
}

} // namespace bwd3d
