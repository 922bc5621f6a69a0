// Clear: fills rectangles of the render target, the depth and the stencil, split by rows
// across the workers.
#pragma once

#include <d3d8.h>

#include <vector>

namespace bwd3d {

class Surface;
class ThreadPool;

struct ClearRect {
    LONG x1, y1, x2, y2; // already inside the viewport
};

struct ClearJob {
    Surface* target = nullptr; // null: colour untouched
    Surface* depth = nullptr;  // null: depth and stencil untouched
    bool clearZ = false;
    bool clearStencil = false;
    D3DCOLOR color = 0;
    float z = 1.f;
    DWORD stencil = 0;
};

void RunClear(ThreadPool& pool, const ClearJob& job, const std::vector<ClearRect>& rects);

// Clears the rows [y0, y1) of `rect`.
void ClearRows(const ClearJob& job, const ClearRect& rect, int y0, int y1);

} // namespace bwd3d
