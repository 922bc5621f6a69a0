/*
 * Converts single pixels between their stored layout and a common 0xAARRGGBB word, and sorts
 * formats into depth, stencil, colour and render-target kinds. FormatBytes decides which formats
 * can be stored at all, and the colour test builds on its zero result. Reading widens each channel
 * to 8 bits and fills in those the format lacks; writing narrows them again with rounding. No
 * state is kept between calls.
 */
#include "format.h"

namespace bwd3d {

int FormatBytes(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D32:
        return 4;
    case D3DFMT_R8G8B8:
        return 3;
    case D3DFMT_R5G6B5:
    case D3DFMT_V8U8:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8L8:
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE:
        return 2;
    case D3DFMT_L8:
    case D3DFMT_A8:
        return 1;
    default:
        return 0;
    }
}

bool IsDepthFormat(D3DFORMAT format) {
    return format == D3DFMT_D16 || format == D3DFMT_D16_LOCKABLE || format == D3DFMT_D24S8 ||
           format == D3DFMT_D24X8 || format == D3DFMT_D32;
}

bool HasStencil(D3DFORMAT format) {
    return format == D3DFMT_D24S8;
}

// Any sized format that IsDepthFormat does not list counts as colour, so a depth format added to
// FormatBytes must be added there too.
bool IsColorFormat(D3DFORMAT format) {
    return FormatBytes(format) != 0 && !IsDepthFormat(format);
}

bool IsRenderTargetFormat(D3DFORMAT format) {
    return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 || format == D3DFMT_R5G6B5;
}

bool FormatHasAlpha(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8L8:
    case D3DFMT_A8:
        return true;
    default:
        return false;
    }
}

// Widens a value of the given bits to 0..255; adding max / 2 before the division rounds to
// nearest. At 5 bits, 1 gives (255 + 15) / 31 = 8.
static uint32_t Scale(uint32_t v, uint32_t bits) {
    uint32_t max = (1u << bits) - 1;
    return (v * 255 + max / 2) / max;
}

// Undoes Scale, also to nearest: at 5 bits, 8 gives (248 + 127) / 255 = 1, where plain truncation
// would give 0 and darken a pixel that is read and written back.
static uint32_t Quantise(uint32_t v8, uint32_t bits) {
    uint32_t max = (1u << bits) - 1;
    return (v8 * max + 127) / 255;
}

uint32_t ReadArgb(D3DFORMAT format, const uint8_t* p) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
        return *reinterpret_cast<const uint32_t*>(p);
    case D3DFMT_X8R8G8B8:
        return *reinterpret_cast<const uint32_t*>(p) | 0xff000000u;
    case D3DFMT_R5G6B5:
        return Expand565(*reinterpret_cast<const uint16_t*>(p));
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
        uint32_t v = *reinterpret_cast<const uint16_t*>(p);
        uint32_t a = format == D3DFMT_X1R5G5B5 || (v & 0x8000) ? 0xff : 0;
        return (a << 24) | (Scale((v >> 10) & 31, 5) << 16) | (Scale((v >> 5) & 31, 5) << 8) |
               Scale(v & 31, 5);
    }
    // A nibble times 17 repeats itself in both halves of the byte: 0xA becomes 0xAA, and 15
    // reaches 255 exactly.
    case D3DFMT_A4R4G4B4: {
        uint32_t v = *reinterpret_cast<const uint16_t*>(p);
        return (((v >> 12) & 15) * 17u << 24) | (((v >> 8) & 15) * 17u << 16) |
               (((v >> 4) & 15) * 17u << 8) | ((v & 15) * 17u);
    }
    case D3DFMT_A8L8: {
        uint32_t v = *reinterpret_cast<const uint16_t*>(p);
        uint32_t l = v & 0xff;
        return ((v >> 8) << 24) | (l << 16) | (l << 8) | l;
    }
    case D3DFMT_L8:
        return 0xff000000u | (uint32_t(p[0]) * 0x010101u);
    case D3DFMT_R8G8B8:
        return 0xff000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    // Flipping the top bit adds 128 to a signed byte, so -128, 0 and 127 read as 0, 128 and 255.
    case D3DFMT_V8U8:
        // Signed U and V, offset by 128 into red and green (blue and alpha read 1): a bump
        // stage takes the sign back out (see texture_stages.cpp).
        return 0xff0000ffu | uint32_t(p[0] ^ 0x80u) << 16 | uint32_t(p[1] ^ 0x80u) << 8;
    case D3DFMT_A8:
        return uint32_t(p[0]) << 24;
    default:
        return 0xff000000u;
    }
}

// Depth and unknown formats reach the default case and leave p untouched, whereas ReadArgb returns
// opaque black for them.
void WriteArgb(D3DFORMAT format, uint8_t* p, uint32_t c) {
    uint32_t a = c >> 24, r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        *reinterpret_cast<uint32_t*>(p) = c;
        break;
    case D3DFMT_R5G6B5:
        *reinterpret_cast<uint16_t*>(p) = Pack565(c);
        break;
    case D3DFMT_X1R5G5B5:
    // The top bit is set from alpha 128 upwards. X1R5G5B5 stores it too, but ReadArgb treats that
    // format as opaque whatever the bit holds.
    case D3DFMT_A1R5G5B5:
        *reinterpret_cast<uint16_t*>(p) =
            uint16_t(((a >= 128 ? 1u : 0u) << 15) | (Quantise(r, 5) << 10) | (Quantise(g, 5) << 5) |
                     Quantise(b, 5));
        break;
    case D3DFMT_A4R4G4B4:
        *reinterpret_cast<uint16_t*>(p) = uint16_t((Quantise(a, 4) << 12) | (Quantise(r, 4) << 8) |
                                                   (Quantise(g, 4) << 4) | Quantise(b, 4));
        break;
    // The weights add up to 256, so a grey keeps its level: 200 in all three channels gives 200 *
    // 256 >> 8 = 200.
    case D3DFMT_A8L8:
        *reinterpret_cast<uint16_t*>(p) = uint16_t((a << 8) | ((r * 77 + g * 151 + b * 28) >> 8));
        break;
    case D3DFMT_L8:
        p[0] = uint8_t((r * 77 + g * 151 + b * 28) >> 8);
        break;
    case D3DFMT_R8G8B8:
        p[0] = uint8_t(b);
        p[1] = uint8_t(g);
        p[2] = uint8_t(r);
        break;
    case D3DFMT_V8U8:
        p[0] = uint8_t(r ^ 0x80u);
        p[1] = uint8_t(g ^ 0x80u);
        break;
    case D3DFMT_A8:
        p[0] = uint8_t(a);
        break;
    default:
        break;
    }
}

} // namespace bwd3d
