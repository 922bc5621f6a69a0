/*
 * Cuts triangles and line segments against the clip planes and projects what is left to the
 * screen. Distance gives both clippers one signed value per plane, 0 to 6 for the fixed planes and
 * from 7 for the user planes. ClipTriangle reshapes a polygon plane by plane, while ClipSegment
 * only narrows a parameter range along the line. Both interpolate in clip space and call Project
 * last, as it divides by w.
 */
#include "clip.h"

#include <cmath>
#include <cstring>

namespace bwd3d {

// Clipping planes, in the order of the outcode bits.
constexpr int kPlanes = 7;
// The guard band reaches this many pixels beyond each side of the viewport.
constexpr float kGuardPixels = 4096.f;

Viewport MakeViewport(const D3DVIEWPORT8& v) {
    Viewport vp;
    vp.x = float(v.X);
    vp.y = float(v.Y);
    vp.halfW = float(v.Width) * 0.5f;
    vp.halfH = float(v.Height) * 0.5f;
    vp.minZ = v.MinZ;
    vp.rangeZ = v.MaxZ - v.MinZ;
    // Puts the clip-space limit kGuardPixels outside the viewport: a width of 640 gives (320 +
    // 4096) / 320 = 13.8, and x = 13.8 w projects to 4096 pixels past the right edge.
    vp.guardX = (vp.halfW + kGuardPixels) / vp.halfW;
    vp.guardY = (vp.halfH + kGuardPixels) / vp.halfH;
    return vp;
}

// Distance of p to one plane, as Outcode works it out; inside when >= 0.
static float Distance(const float p[4], const Viewport& vp, int plane) {
    switch (plane) {
    case 0:
        return p[3] - kClipMinW;
    case 1:
        return p[2];
    case 2:
        return p[3] - p[2];
    case 3:
        return p[0] + vp.guardX * p[3];
    case 4:
        return vp.guardX * p[3] - p[0];
    case 5:
        return p[1] + vp.guardY * p[3];
    case 6:
        return vp.guardY * p[3] - p[1];
    default: {
        const float* u = vp.user[plane - kPlanes];
        return u[0] * p[0] + u[1] * p[1] + u[2] * p[2] + u[3] * p[3];
    }
    }
}

void ProjectPretransformed(const ClipVertex& v, int varyings, ScreenVertex* out) {
    out->x = v.pos[0];
    out->y = v.pos[1];
    out->z = v.pos[2];
    // A broken 1/w would turn every value into NaN; such vertices are drawn without
    // perspective instead.
    float q = v.pos[3];
    out->q = std::isfinite(q) && q > 0.f ? q : 1.f;
    for (int i = 0; i < varyings; ++i)
        out->var[i] = v.var[i] * out->q;
}

// Varyings are linear in clip space, so this has to run before they are multiplied by 1/w.
static void Lerp(const ClipVertex& a, const ClipVertex& b, float t, int varyings, ClipVertex* out) {
    for (int i = 0; i < 4; ++i)
        out->pos[i] = a.pos[i] + (b.pos[i] - a.pos[i]) * t;
    for (int i = 0; i < varyings; ++i)
        out->var[i] = a.var[i] + (b.var[i] - a.var[i]) * t;
}

int ClipTriangle(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c, const Viewport& vp,
                 int varyings, ScreenVertex* out) {
    ClipVertex bufA[kMaxClipVerts], bufB[kMaxClipVerts];
    ClipVertex* in = bufA;
    ClipVertex* next = bufB;
    std::memcpy(&in[0], &a, sizeof a);
    std::memcpy(&in[1], &b, sizeof b);
    std::memcpy(&in[2], &c, sizeof c);
    int n = 3;
    for (int plane = 0; plane < kPlanes + vp.userPlanes && n > 0; ++plane) {
        float d[kMaxClipVerts];
        bool anyOut = false;
        for (int i = 0; i < n; ++i) {
            d[i] = Distance(in[i].pos, vp, plane);
            // Written as a negated test so that NaN counts as outside, as in Outcode.
            if (!(d[i] >= 0.f)) anyOut = true;
        }
        if (!anyOut) continue;
        int m = 0;
        for (int i = 0; i < n; ++i) {
            int j = (i + 1) % n;
            bool inI = d[i] >= 0.f, inJ = d[j] >= 0.f;
            if (inI && m < kMaxClipVerts) std::memcpy(&next[m++], &in[i], sizeof(ClipVertex));
            if (inI != inJ && m < kMaxClipVerts) {
                // Finds where the edge meets the plane: distances 3 and -1 give t = 3 / 4. A
                // vertex exactly on the plane counts as inside, so it can be emitted twice, once
                // as itself and once as a crossing with t = 0.
                float t = d[i] / (d[i] - d[j]);
                Lerp(in[i], in[j], t, varyings, &next[m++]);
            }
        }
        std::swap(in, next);
        n = m;
    }
    if (n < 3) return 0;
    for (int i = 0; i < n; ++i)
        Project(in[i], vp, varyings, &out[i]);
    return n;
}

bool ClipSegment(const ClipVertex& a, const ClipVertex& b, const Viewport& vp, int varyings,
                 ScreenVertex* outA, ScreenVertex* outB) {
    float t0 = 0.f, t1 = 1.f;
    for (int i = 0; i < kPlanes + vp.userPlanes; ++i) {
        float da = Distance(a.pos, vp, i), db = Distance(b.pos, vp, i);
        bool inA = da >= 0.f, inB = db >= 0.f;
        if (!inA && !inB) return false;
        if (inA && inB) continue;
        // Distances -1 and 3 make the line enter at t = -1 / -4 = 0.25, which can only raise t0; a
        // line that leaves can only lower t1.
        float t = da / (da - db);
        if (!inA)
            t0 = t > t0 ? t : t0;
        else
            t1 = t < t1 ? t : t1;
    }
    // Entering one plane after leaving another, say t0 = 0.75 and t1 = 0.25, leaves nothing inside
    // both; equal values keep a single point.
    if (!(t0 <= t1)) return false;
    ClipVertex ca, cb;
    Lerp(a, b, t0, varyings, &ca);
    Lerp(a, b, t1, varyings, &cb);
    Project(ca, vp, varyings, outA);
    Project(cb, vp, varyings, outB);
    return true;
}

} // namespace bwd3d
