// ProcessVertices: vertices of the current streams through the current vertex shader (the
// fixed-function transform and lighting, or a program) into a buffer of pretransformed
// vertices, as a draw would shade them.
#include "device.h"

#include "clip.h"
#include "pipeline.h"
#include "vertex_stage.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace bwd3d {

// Packs r, g, b, a floats as 0xAARRGGBB, rounding to the nearest step: {1, 0.5, 0, 1} gives
// 0xFFFF8000, since 0.5 * 255 + 0.5 is 128.
static uint32_t ColorBytes(const float c[4]) {
    auto byte = [](float v) {
        // Written so that a NaN fails the first test and becomes 0; converting it to an integer
        // would be undefined.
        v = v > 0.f ? (v < 1.f ? v : 1.f) : 0.f;
        return uint32_t(v * 255.f + 0.5f);
    };
    return byte(c[3]) << 24 | byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
}

HRESULT Device::ProcessVertices(UINT srcStart, UINT destIndex, UINT count,
                                IDirect3DVertexBuffer8* destI, DWORD flags) {
    if (!destI || m_recording) return D3DERR_INVALIDCALL;
    FlushDraws(*this);
    VertexBuffer* dest = static_cast<VertexBuffer*>(destI);
    D3DVERTEXBUFFER_DESC desc{};
    dest->GetDesc(&desc);
    const DWORD fvf = desc.FVF;
    if ((fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZRHW) return D3DERR_INVALIDCALL;
    std::vector<VertexElement> out;
    int outComponents[8];
    UINT outStride = 0;
    if (!ElementsForFvf(fvf, &out, outComponents, &outStride)) return D3DERR_INVALIDCALL;
    // The sum is taken in 64 bits so that a large destIndex cannot wrap past the check, and the
    // stride is held to at least 1 for the division.
    if (uint64_t(destIndex) + count > dest->Size() / std::max<UINT>(outStride, 1))
        return D3DERR_INVALIDCALL;
    // An empty request succeeds only after the destination has passed its checks.
    if (count == 0) return D3D_OK;

    DrawCall call;
    call.vertexStart = srcStart;
    call.vertexCount = count;
    // A destination with a point size gets each vertex's, as a point draw works it out.
    const bool pointSize = (fvf & D3DFVF_PSIZE) != 0;
    if (pointSize) call.type = D3DPT_POINTLIST;
    VertexSetup setup;
    std::string error;
    if (!BuildVertexSetup(*this, call, srcStart, count, &setup, &error) || setup.pretransformed)
        return D3DERR_INVALIDCALL;
    // Every output the destination format has room for.
    VaryingLayout layout;
    // Both colours have fixed places, 0..3 and 4..7, whether or not the destination stores them;
    // the texture sets are packed from 8. Two sets of two components land at 8 and 10, and a point
    // size then at 12.
    layout.diffuse = 0;
    layout.specular = 4;
    layout.count = 8;
    for (int t = 0; t < 8; ++t)
        if (outComponents[t] > 0) {
            layout.tex[t] = layout.count;
            layout.texComponents[t] = outComponents[t];
            layout.count += outComponents[t];
        }
    if (pointSize) layout.pointSize = layout.count++;
    std::vector<ClipVertex> shaded(count);
    ShadeVertices(setup, layout, srcStart, count, shaded.data());

    BYTE* bytes = nullptr;
    if (dest->Lock(0, 0, &bytes, 0) != D3D_OK) return D3DERR_INVALIDCALL;
    const D3DVIEWPORT8& vp = m_state.viewport;
    // Without D3DPV_DONOTCOPYDATA every element is written; with it, colours and texture sets that
    // the shader does not output keep the bytes already in the destination.
    const bool copyAll = !(flags & D3DPV_DONOTCOPYDATA);
    for (UINT i = 0; i < count; ++i) {
        const ClipVertex& v = shaded[i];
        uint8_t* o = bytes + size_t(destIndex + i) * outStride;
        const float w = v.pos[3];
        // A zero w would give infinities; with q = 0 the vertex lands at the viewport's centre
        // with an rhw of 0.
        const float q = w != 0.f ? 1.f / w : 0.f;
        // The viewport transform, y pointing down. In a 640x480 viewport at the origin, a clip
        // position with x = y = 1 and w = 2 has q = 0.5 and lands at (480, 120).
        const float screen[4] = {float(vp.X) + (1.f + v.pos[0] * q) * float(vp.Width) * 0.5f,
                                 float(vp.Y) + (1.f - v.pos[1] * q) * float(vp.Height) * 0.5f,
                                 vp.MinZ + v.pos[2] * q * (vp.MaxZ - vp.MinZ), q};
        for (const VertexElement& e : out) {
            uint8_t* p = o + e.offset;
            if (e.reg == D3DVSDE_POSITION) {
                std::memcpy(p, screen, 16);
            } else if (e.reg == D3DVSDE_DIFFUSE || e.reg == D3DVSDE_SPECULAR) {
                const bool diffuse = e.reg == D3DVSDE_DIFFUSE;
                const bool has = (setup.outputs & (diffuse ? kOutDiffuse : kOutSpecular)) != 0;
                if (!has && !copyAll) continue;
                const uint32_t c = ColorBytes(v.var + (diffuse ? 0 : 4));
                std::memcpy(p, &c, 4);
            } else if (e.reg == D3DVSDE_PSIZE) {
                std::memcpy(p, v.var + layout.pointSize, 4);
            } else if (e.reg >= D3DVSDE_TEXCOORD0 && e.reg <= D3DVSDE_TEXCOORD7) {
                const int t = e.reg - D3DVSDE_TEXCOORD0;
                if (!(setup.outputs & (kOutTex0 << t)) && !copyAll) continue;
                std::memcpy(p, v.var + layout.tex[t], size_t(outComponents[t]) * 4);
            }
        }
    }
    dest->Unlock();
    return D3D_OK;
}

} // namespace bwd3d
