// Pixel formats the software device stores, and the conversions between them and 8-bit ARGB.
#pragma once

#include <d3d8.h>

#include <cstdint>

namespace bwd3d {

// Bytes per pixel of a format we can store, 0 for one we cannot.
int FormatBytes(D3DFORMAT format);
bool IsDepthFormat(D3DFORMAT format);
bool HasStencil(D3DFORMAT format);
// Colour formats a texture or a render target may have.
bool IsColorFormat(D3DFORMAT format);
bool IsRenderTargetFormat(D3DFORMAT format);
// Formats without an alpha channel read back alpha as 1.0 (0xff).
bool FormatHasAlpha(D3DFORMAT format);

// One pixel of a colour format as 0xAARRGGBB, and back.
uint32_t ReadArgb(D3DFORMAT format, const uint8_t* p);
void WriteArgb(D3DFORMAT format, uint8_t* p, uint32_t argb);

inline uint32_t Expand565(uint16_t v) {
    uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    r = (r << 3) | (r >> 2);
    g = (g << 2) | (g >> 4);
    b = (b << 3) | (b >> 2);
    return 0xff000000u | (r << 16) | (g << 8) | b;
}

inline uint16_t Pack565(uint32_t argb) {
    // Rounded, not truncated, so that a value read back and written again stays the same.
    uint32_t r = (((argb >> 16) & 0xff) * 31 + 127) / 255;
    uint32_t g = (((argb >> 8) & 0xff) * 63 + 127) / 255;
    uint32_t b = ((argb & 0xff) * 31 + 127) / 255;
    return uint16_t((r << 11) | (g << 5) | b);
}

// Depth buffers store unsigned fixed-point depth: D16 in 16 bits, D24S8 with depth in the
// high 24 bits and stencil in the low 8.
inline uint32_t DepthMax(D3DFORMAT format) {
    return format == D3DFMT_D16 || format == D3DFMT_D16_LOCKABLE ? 0xffffu : 0xffffffu;
}

// Depth in [0, 1] (clamped; NaN as 0) to the buffer's fixed point, rounded to nearest. Clear
// and the pixel stages share it so that a pixel drawn at the cleared depth compares equal.
inline uint32_t QuantiseDepthValue(float z, uint32_t max) {
    float v = z > 0.f ? (z < 1.f ? z : 1.f) : 0.f;
    uint32_t q = uint32_t(v * float(max) + 0.5f);
    return q < max ? q : max;
}

} // namespace bwd3d
