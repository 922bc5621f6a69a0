// Data passed between the pipeline stages of one draw.
#pragma once

#include "shader_engine.h"
#include "state.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bwd3d {

class Device;
class Surface;

// Varyings of a draw are packed: only what the pixel stages read is carried and interpolated.
// One more carries a point's size; the count is rounded up so that a vertex stays a whole
// number of 16 bytes (setup loads varyings in pairs).
constexpr int kMaxVaryings = 4 + 4 + 8 * 4 + 4;

struct VaryingLayout {
    int count = 0;    // floats per vertex
    int diffuse = -1; // offset of r g b a, or -1 (then a constant, see below)
    int specular = -1;
    int tex[8] = {-1, -1, -1, -1, -1, -1, -1, -1}; // offset of texture coordinate set n
    int texComponents[8] = {};                     // 1..4 floats carried for set n
    int pointSize = -1;                            // points: the vertex's size, before the clamp
};

// A list of at most N values kept in place, for the per-draw decisions that must not allocate.
template <class T, int N> class FixedList {
  public:
    void push_back(const T& v) {
        if (m_size < N) m_items[m_size++] = v;
    }
    void clear() { m_size = 0; }
    size_t size() const { return size_t(m_size); }
    bool empty() const { return m_size == 0; }
    const T& operator[](size_t i) const { return m_items[i]; }
    const T* begin() const { return m_items; }
    const T* end() const { return m_items + m_size; }

  private:
    T m_items[N];
    int m_size = 0;
};

// After vertex shading: clip-space position (or, pretransformed, screen x, y, z and 1/w).
struct ClipVertex {
    float pos[4];
    float var[kMaxVaryings];
};

// A vertex in screen space ready for setup; var holds attribute * q when perspective is on.
struct ScreenVertex {
    float x, y, z, q;
    float var[kMaxVaryings];
};

// Where the vertices come from, resolved once per draw.
struct StreamSource {
    const uint8_t* data = nullptr;
    size_t bytes = 0;
    UINT stride = 0;
};

// One interpolated value of the pixel block, filled from a varying.
struct BlockFill {
    int varying; // index into the packed varyings
    int offset;  // float offset into PixelBlock
};

// Both colours and four components of each of the eight stages' coordinates.
constexpr int kMaxBlockFills = 2 * 4 + 8 * 4;

// One triangle after setup: fixed-point edges and the planes of its values.
struct TriSetup {
    // Edge functions E(x, y) = a * x + b * y + c in 1/16 pixel units, already biased by the
    // fill rule so that a pixel centre is inside exactly when every E >= 0.
    int64_t ea[3], eb[3], ec[3];
    int minX, minY, maxX, maxY; // pixels whose centres may be inside, clipped to the viewport
    float x0, y0;               // the plane origin (first vertex)
    float zdx, zdy, z0;
    float qdx, qdy, q0;
    bool perspective;
    uint32_t planes; // offset of this triangle's varying planes in the draw's plane store
};

// The triangles of one slice of a draw after setup, in draw order.
struct SetupChunk {
    std::vector<TriSetup> tris;
    std::vector<float> planes; // the first planeCount are this draw's; the store only grows
    size_t planeCount = 0;
    // The triangles touching each band of rows, in draw order: band b holds
    // binItems[binStart[b]] up to binItems[binStart[b + 1]].
    std::vector<uint32_t> binStart;
    std::vector<uint32_t> binItems;
    std::vector<uint32_t> binFill; // next free place of each band while binning
};

} // namespace bwd3d
