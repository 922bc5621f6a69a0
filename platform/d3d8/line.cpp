#include "line.h"

#include <cmath>
#include <d3d8.h>

namespace bwd3d {

namespace {

// The line in its own frame: u along the major axis, growing from a to b, and w across it.
struct Frame {
    bool xMajor;
    float sign; // u = sign * major coordinate
    float ua, ub, wa, wb, slope;
    float W(float u) const { return wa + slope * (u - ua); }
};

// Where the line leaves the diamond |u - c| + |w - r| < 1/2 of the pixel it crosses in
// column c (pixel centres are whole coordinates).
float ExitOf(const Frame& f, int c) {
    const float w = f.W(float(c));
    const float e = w - std::floor(w + 0.5f);
    // |u'| + |e + s u'| = 1/2 is reached going forward where the larger of u'(1 + s) + e and
    // u'(1 - s) - e first reaches it.
    const float s = f.slope;
    const float up = 1.f + s > 0.f ? (0.5f - e) / (1.f + s) : 1e30f;
    const float down = 1.f - s > 0.f ? (0.5f + e) / (1.f - s) : 1e30f;
    return float(c) + std::fmin(up, down);
}

void Lerp(const ScreenVertex& a, const ScreenVertex& b, float t, int varyings, ScreenVertex* out) {
    out->z = a.z + (b.z - a.z) * t;
    out->q = a.q + (b.q - a.q) * t;
    for (int i = 0; i < varyings; ++i)
        out->var[i] = a.var[i] + (b.var[i] - a.var[i]) * t;
}

} // namespace

bool LineQuad(const ScreenVertex& a, const ScreenVertex& b, bool lastPixel, int varyings,
              const float* flat, uint64_t flatMask, ScreenVertex corners[4]) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    if (!(std::fabs(dx) > 0.f || std::fabs(dy) > 0.f)) return false;
    Frame f;
    f.xMajor = std::fabs(dx) >= std::fabs(dy);
    const float major = f.xMajor ? dx : dy;
    f.sign = major >= 0.f ? 1.f : -1.f;
    f.ua = f.sign * (f.xMajor ? a.x : a.y);
    f.ub = f.sign * (f.xMajor ? b.x : b.y);
    f.wa = f.xMajor ? a.y : a.x;
    f.wb = f.xMajor ? b.y : b.x;
    f.slope = (f.wb - f.wa) / (f.ub - f.ua);
    if (!std::isfinite(f.slope) || !(std::fabs(f.ua) < 1e7f) || !(std::fabs(f.ub) < 1e7f))
        return false;
    // The columns whose diamonds the segment leaves: it starts before the exit and reaches it.
    int first = int(std::floor(f.ua)) - 1;
    while (ExitOf(f, first) <= f.ua)
        ++first;
    int last = int(std::floor(f.ub)) + 1;
    while (last >= first && ExitOf(f, last) > f.ub)
        --last;
    if (lastPixel) {
        // The pixel whose diamond holds the end point.
        const int c = last + 1;
        const float w = f.W(float(c));
        if (std::fabs(f.ub - float(c)) + std::fabs(f.wb - std::floor(w + 0.5f)) < 0.5f) last = c;
    }
    if (last < first) return false;
    const float u0 = float(first) - 0.5f, u1 = float(last) + 0.5f;
    float t0 = (u0 - f.ua) / (f.ub - f.ua), t1 = (u1 - f.ua) / (f.ub - f.ua);
    // Half a pixel past a short segment's ends may take 1/w through zero; its values then stay
    // those of its ends.
    if (!(a.q + (b.q - a.q) * t0 > 0.f) || !(a.q + (b.q - a.q) * t1 > 0.f)) {
        t0 = std::fmax(t0, 0.f);
        t1 = std::fmin(t1, 1.f);
    }
    const float us[4] = {u0, u1, u1, u0};
    const float ts[4] = {t0, t1, t1, t0};
    const float side[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
    for (int k = 0; k < 4; ++k) {
        ScreenVertex& c = corners[k];
        Lerp(a, b, ts[k], varyings, &c);
        const float u = f.sign * us[k], w = f.W(us[k]) + side[k];
        c.x = f.xMajor ? u : w;
        c.y = f.xMajor ? w : u;
        if (flat)
            for (int i = 0; i < varyings; ++i)
                if (flatMask & (uint64_t(1) << i)) c.var[i] = flat[i] * c.q;
    }
    return true;
}

bool CullsTriangle(DWORD cull, const ClipVertex& a, const ClipVertex& b, const ClipVertex& c,
                   const ScreenVertex* sa, const ScreenVertex* sb, const ScreenVertex* sc) {
    double area;
    if (sa && sb && sc) {
        // Positive: clockwise on the screen (y grows downwards), as setup finds it.
        area = (double(sb->x) - sa->x) * (double(sc->y) - sa->y) -
               (double(sc->x) - sa->x) * (double(sb->y) - sa->y);
    } else {
        // The winding of any part in front of the eye: the determinant of (x, -y, w), whatever
        // the signs of w (screen y grows downwards).
        const double m[3][3] = {{a.pos[0], -a.pos[1], a.pos[3]},
                                {b.pos[0], -b.pos[1], b.pos[3]},
                                {c.pos[0], -c.pos[1], c.pos[3]}};
        area = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    }
    if (!(area != 0.0)) return true;
    if (cull == D3DCULL_CCW && area < 0.0) return true;
    if (cull == D3DCULL_CW && area > 0.0) return true;
    return false;
}

} // namespace bwd3d
