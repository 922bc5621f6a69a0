/*
 * Fills colour, depth and stencil one row at a time: a row goes first to the colour surface, then
 * to the depth surface, each cut to its own width and height. RunClear splits every rectangle into
 * bands of 32 rows for the pool, while ClearRows walks a given row range in the calling thread.
 * The bands of one rectangle share no row, so its jobs never write the same pixel.
 */
#include "clear.h"

#include "format.h"
#include "surface.h"
#include "thread_pool.h"

#include <algorithm>
#include <cstring>

namespace bwd3d {

static uint32_t QuantiseDepth(float z, D3DFORMAT format) {
    return QuantiseDepthValue(z, DepthMax(format));
}

static void ClearRow(const ClearJob& job, const ClearRect& r, int y) {
    if (job.target) {
        Surface* t = job.target;
        if (y < int(t->Height())) {
            LONG x2 = std::min<LONG>(r.x2, LONG(t->Width()));
            if (t->Bpp() == 4) {
                uint32_t* row = reinterpret_cast<uint32_t*>(t->Row(y));
                std::fill(row + r.x1, row + x2, job.color);
            } else {
                uint16_t v = Pack565(job.color);
                uint16_t* row = reinterpret_cast<uint16_t*>(t->Row(y));
                std::fill(row + r.x1, row + x2, v);
            }
        }
    }
    if (job.depth) {
        Surface* d = job.depth;
        if (y >= int(d->Height())) return;
        LONG x2 = std::min<LONG>(r.x2, LONG(d->Width()));
        D3DFORMAT f = d->Format();
        if (d->Bpp() == 2) {
            // Two-byte depth holds no stencil bits here, so a stencil-only clear leaves it alone.
            if (!job.clearZ) return;
            uint16_t* row = reinterpret_cast<uint16_t*>(d->Row(y));
            std::fill(row + r.x1, row + x2, uint16_t(QuantiseDepth(job.z, f)));
            return;
        }
        uint32_t* row = reinterpret_cast<uint32_t*>(d->Row(y));
        // Depth takes the upper 24 bits and stencil the low 8, so clearing just one of them has to
        // read each pixel and keep the other's bits.
        uint32_t zbits = QuantiseDepth(job.z, f) << 8;
        if (job.clearZ && job.clearStencil) {
            std::fill(row + r.x1, row + x2, zbits | job.stencil);
        } else if (job.clearZ) {
            for (LONG x = r.x1; x < x2; ++x)
                row[x] = zbits | (row[x] & 0xff);
        } else if (job.clearStencil) {
            for (LONG x = r.x1; x < x2; ++x)
                row[x] = (row[x] & 0xffffff00u) | job.stencil;
        }
    }
}

void ClearRows(const ClearJob& job, const ClearRect& rect, int y0, int y1) {
    for (int y = std::max(y0, int(rect.y1)); y < std::min(y1, int(rect.y2)); ++y)
        ClearRow(job, rect, y);
}

void RunClear(ThreadPool& pool, const ClearJob& job, const std::vector<ClearRect>& rects) {
    constexpr int kRowsPerJob = 32;
    for (const ClearRect& r : rects) {
        int rows = int(r.y2 - r.y1);
        // Rounds up to keep a short last band: 70 rows give (70 + 31) / 32 = 3 jobs, of 32, 32 and
        // 6 rows.
        int jobs = (rows + kRowsPerJob - 1) / kRowsPerJob;
        pool.Run(jobs, [&](int j) {
            int y0 = int(r.y1) + j * kRowsPerJob;
            int y1 = std::min(int(r.y2), y0 + kRowsPerJob);
            for (int y = y0; y < y1; ++y)
                ClearRow(job, r, y);
        });
    }
}

} // namespace bwd3d
