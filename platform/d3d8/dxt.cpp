/*
 * Unpacks DXT1 to DXT5 images into 32-bit texels with alpha in the top byte. DecodeDxt walks the
 * image in 4x4 blocks and passes each to DecodeDxtBlock, which takes the colours from DecodeColors
 * and, except for DXT1, replaces their alpha with that of the block's first half. No state is kept
 * between calls.
 */
#include "dxt.h"

#include "format.h"

#include <algorithm>
#include <cstring>

namespace bwd3d {

bool IsDxtFormat(D3DFORMAT f) {
    return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 ||
           f == D3DFMT_DXT5;
}

// Everything but DXT1 gives 16, even a format that is not DXT, so check IsDxtFormat first.
int DxtBlockBytes(D3DFORMAT f) {
    return f == D3DFMT_DXT1 ? 8 : 16;
}

size_t DxtRowBytes(D3DFORMAT f, unsigned width) {
    // A partial block takes full space: width 5 needs 2 blocks, 16 bytes in DXT1.
    return size_t((width + 3) / 4) * size_t(DxtBlockBytes(f));
}

static uint32_t Channel(uint32_t c, int shift) {
    return (c >> shift) & 0xff;
}

// (a * wa + b * wb) / (wa + wb) per colour channel, rounded to nearest.
static uint32_t Mix(uint32_t a, uint32_t b, uint32_t wa, uint32_t wb) {
    // Adding half the total rounds to nearest: 100 and 0 weighted 2:1 give (200 + 1) / 3 = 67. The
    // top byte stays 0 for the caller to fill.
    const uint32_t total = wa + wb;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        out |= ((Channel(a, shift) * wa + Channel(b, shift) * wb + total / 2) / total) << shift;
    return out;
}

// The colour half of a block: two 5:6:5 end points and 2-bit indices. `threeColor` lets
// c0 <= c1 pick the three-colour mode with transparent black, as DXT1 does.
static void DecodeColors(const uint8_t* b, bool threeColor, uint32_t out[16]) {
    const uint16_t c0 = uint16_t(b[0] | b[1] << 8), c1 = uint16_t(b[2] | b[3] << 8);
    const uint32_t e0 = Expand565(c0) & 0xffffffu, e1 = Expand565(c1) & 0xffffffu;
    uint32_t palette[4];
    palette[0] = 0xff000000u | e0;
    palette[1] = 0xff000000u | e1;
    // The raw 16-bit values are compared, so the order of the end points selects the mode.
    if (c0 > c1 || !threeColor) {
        palette[2] = 0xff000000u | Mix(e0, e1, 2, 1);
        palette[3] = 0xff000000u | Mix(e0, e1, 1, 2);
    } else {
        palette[2] = 0xff000000u | Mix(e0, e1, 1, 1);
        palette[3] = 0; // transparent black
    }
    const uint32_t bits =
        uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
    for (int i = 0; i < 16; ++i)
        out[i] = palette[(bits >> (2 * i)) & 3];
}

void DecodeDxtBlock(D3DFORMAT f, const uint8_t* b, uint32_t out[16]) {
    if (f == D3DFMT_DXT1) {
        DecodeColors(b, true, out);
        return;
    }
    // DXT2 and DXT4 colours are left as stored, not divided by alpha.
    DecodeColors(b + 8, false, out);
    uint32_t alpha[16];
    if (f == D3DFMT_DXT2 || f == D3DFMT_DXT3) {
        // Explicit 4-bit alphas, texel i in bits 4i of the first eight bytes.
        for (int i = 0; i < 16; ++i)
            alpha[i] = ((b[i / 2] >> (4 * (i & 1))) & 15) * 17u;
    } else {
        // Two 8-bit end points and 3-bit indices over the next six bytes.
        const uint32_t a0 = b[0], a1 = b[1];
        uint32_t palette[8] = {a0, a1};
        // With a0 = 255 and a1 = 0, entry 2 is (6 * 255 + 3) / 7 = 219. With the two swapped,
        // entry 2 is (255 + 2) / 5 = 51, and entries 6 and 7 are fixed at 0 and 255.
        if (a0 > a1) {
            for (uint32_t k = 1; k < 7; ++k)
                palette[k + 1] = ((7 - k) * a0 + k * a1 + 3) / 7;
        } else {
            for (uint32_t k = 1; k < 5; ++k)
                palette[k + 1] = ((5 - k) * a0 + k * a1 + 2) / 5;
            palette[6] = 0;
            palette[7] = 255;
        }
        // Sixteen 3-bit indices take 48 bits, too many for a 32-bit value.
        uint64_t bits = 0;
        for (int k = 0; k < 6; ++k)
            bits |= uint64_t(b[2 + k]) << (8 * k);
        for (int i = 0; i < 16; ++i)
            alpha[i] = palette[(bits >> (3 * i)) & 7];
    }
    for (int i = 0; i < 16; ++i)
        out[i] = (out[i] & 0xffffffu) | alpha[i] << 24;
}

void DecodeDxt(D3DFORMAT f, const uint8_t* src, size_t bytes, size_t rowBytes, unsigned width,
               unsigned height, uint8_t* dst, size_t dstPitch) {
    if (!IsDxtFormat(f)) return;
    const size_t blockBytes = size_t(DxtBlockBytes(f));
    const unsigned blocksWide = (width + 3) / 4, blocksHigh = (height + 3) / 4;
    for (unsigned by = 0; by < blocksHigh; ++by)
        for (unsigned bx = 0; bx < blocksWide; ++bx) {
            // Zeroed so that source data ending early decodes as zero bytes instead of being read
            // past its end.
            uint8_t block[16] = {};
            const size_t at = size_t(by) * rowBytes + size_t(bx) * blockBytes;
            if (at < bytes) std::memcpy(block, src + at, std::min(blockBytes, bytes - at));
            uint32_t texels[16];
            DecodeDxtBlock(f, block, texels);
            // Texels beyond the image edge are dropped: at width 5 the second block writes one
            // column.
            for (unsigned y = 0; y < 4 && by * 4 + y < height; ++y) {
                uint8_t* row = dst + size_t(by * 4 + y) * dstPitch;
                for (unsigned x = 0; x < 4 && bx * 4 + x < width; ++x)
                    std::memcpy(row + size_t(bx * 4 + x) * 4, &texels[y * 4 + x], 4);
            }
        }
}

} // namespace bwd3d
