// The fire pattern's cut-and-fold mesh computed on the processor: which source texels a
// 128 by 128 target pixel may take under point sampling. Pixels on a triangle edge, and
// coordinates that land exactly on a texel boundary, accept every neighbouring choice.
#pragma once

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "SceneHarness.h"

namespace FoldReference {

struct Corner {
    double x, y, u, v;
};

// The twelve vertices of the fold mesh (screen x, y, u, v).
inline const Corner kMesh[12] = {
    {0, 0, 0, 0},      {64, 0, 1, 0.5},   {0, 128, 1, 1}, {64, 0, 0, 0.5},
    {128, 0, 1, 1},    {0, 128, 0, 1},    {0, 128, 0, 0}, {128, 0, 1, 0},
    {64, 128, 1, 0.5}, {64, 128, 0, 0.5}, {128, 0, 0, 0}, {128, 128, 1, 1},
};

inline void TexelChoices(double c, std::set<int>* out) {
    for (double e : {-1e-4, 0.0, 1e-4}) {
        int i = int(std::floor((c + e) * 128.0));
        if (i >= 128) {
            out->insert(127);     // clamp
            out->insert(i - 128); // wrap
        } else if (i < 0) {
            out->insert(0);
            out->insert(i + 128);
        } else {
            out->insert(i);
        }
    }
}

// Counts the target pixels whose colour is none of the source texels the mesh allows there.
inline int CountMismatches(const Pixels& source, const Pixels& target, std::string* first) {
    int wrong = 0;
    for (int py = 0; py < 128; ++py) {
        for (int px = 0; px < 128; ++px) {
            std::set<uint32_t> allowed;
            for (int t = 0; t < 4; ++t) {
                const Corner& a = kMesh[3 * t];
                const Corner& b = kMesh[3 * t + 1];
                const Corner& c = kMesh[3 * t + 2];
                const double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
                const double wa = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
                const double wb = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
                const double wc = 1.0 - wa - wb;
                if (wa < -1e-9 || wb < -1e-9 || wc < -1e-9) continue;
                std::set<int> us, vs;
                TexelChoices(wa * a.u + wb * b.u + wc * c.u, &us);
                TexelChoices(wa * a.v + wb * b.v + wc * c.v, &vs);
                for (int tu : us)
                    for (int tv : vs)
                        allowed.insert(source.At(tu, tv) & 0xFFFFFF);
            }
            const uint32_t got = target.At(px, py) & 0xFFFFFF;
            if (!allowed.count(got)) {
                if (wrong++ == 0 && first)
                    *first = "pixel (" + std::to_string(px) + ", " + std::to_string(py) + ")";
            }
        }
    }
    return wrong;
}

} // namespace FoldReference
