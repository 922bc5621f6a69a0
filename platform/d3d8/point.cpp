#include "point.h"

#include <algorithm>
#include <cmath>

namespace bwd3d {

float ScaledPointSize(const PointSizing& p, float size, const float eye[3]) {
    const float d = std::sqrt(eye[0] * eye[0] + eye[1] * eye[1] + eye[2] * eye[2]);
    const float k = p.a + p.b * d + p.c * d * d;
    // A non-positive or broken denominator leaves no size; the clamp gives the minimum.
    if (!(k > 0.f)) return 0.f;
    return p.height * size * std::sqrt(1.f / k);
}

PointSizing MakePointSizing(const DeviceState& st, D3DPRIMITIVETYPE type, bool pretransformed,
                            bool programmable) {
    PointSizing p;
    const bool triangles =
        type == D3DPT_TRIANGLELIST || type == D3DPT_TRIANGLESTRIP || type == D3DPT_TRIANGLEFAN;
    p.enabled = type == D3DPT_POINTLIST || (triangles && st.rs[D3DRS_FILLMODE] == D3DFILL_POINT);
    p.size = BitsFloat(st.rs[D3DRS_POINTSIZE]);
    // The distance scale belongs to the fixed-function transform: a vertex program's oPts and
    // a pretransformed vertex's size are in pixels already.
    p.scale = st.rs[D3DRS_POINTSCALEENABLE] != 0 && !pretransformed && !programmable;
    p.a = BitsFloat(st.rs[D3DRS_POINTSCALE_A]);
    p.b = BitsFloat(st.rs[D3DRS_POINTSCALE_B]);
    p.c = BitsFloat(st.rs[D3DRS_POINTSCALE_C]);
    p.height = float(st.viewport.Height);
    return p;
}

void PlacePointSize(const PointSizing& sizing, VaryingLayout* layout) {
    layout->pointSize = -1;
    if (sizing.enabled && layout->count < kMaxVaryings) layout->pointSize = layout->count++;
}

PointDraw MakePointDraw(const DeviceState& st, const VaryingLayout& layout) {
    PointDraw d;
    d.sizeVarying = layout.pointSize;
    const float lo = BitsFloat(st.rs[D3DRS_POINTSIZE_MIN]);
    const float hi = BitsFloat(st.rs[D3DRS_POINTSIZE_MAX]);
    d.maxSize = hi >= 0.f ? std::min(hi, kMaxPointSize) : 0.f; // NaN too
    d.minSize = lo >= 0.f ? std::min(lo, d.maxSize) : 0.f;
    d.sprite = st.rs[D3DRS_POINTSPRITEENABLE] != 0;
    if (d.sprite)
        for (int set = 0; set < 8; ++set) {
            if (layout.tex[set] < 0 || layout.texComponents[set] < 2) continue;
            // Sets sharing one varying take their sprite coordinates once.
            bool seen = false;
            for (int u : d.spriteU)
                seen |= u == layout.tex[set];
            if (!seen) d.spriteU.push_back(layout.tex[set]);
        }
    return d;
}

bool ExpandPoint(const ClipVertex& v, const ScreenVertex& at, const PointDraw& draw,
                 ScreenVertex corners[4]) {
    float size = draw.sizeVarying >= 0 ? v.var[draw.sizeVarying] : 1.f;
    // The clamp, a broken size taking the minimum.
    size = size >= draw.minSize ? std::min(size, draw.maxSize) : draw.minSize;
    if (!(size > 0.f)) return false;
    const float h = 0.5f * size;
    // Clockwise from the top left; sprite coordinates run (0, 0) there to (1, 1) at the
    // bottom right, the same for every stage.
    static const float kCorner[4][2] = {{0.f, 0.f}, {1.f, 0.f}, {1.f, 1.f}, {0.f, 1.f}};
    for (int k = 0; k < 4; ++k) {
        ScreenVertex& c = corners[k];
        c = at;
        c.x = at.x + (kCorner[k][0] * 2.f - 1.f) * h;
        c.y = at.y + (kCorner[k][1] * 2.f - 1.f) * h;
        // Varyings travel multiplied by q.
        for (int u : draw.spriteU) {
            c.var[u] = kCorner[k][0] * at.q;
            c.var[u + 1] = kCorner[k][1] * at.q;
        }
    }
    return true;
}

} // namespace bwd3d
