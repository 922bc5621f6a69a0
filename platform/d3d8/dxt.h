// DXT1 to DXT5 block-compressed textures: the block layouts and their decoding into 8-bit
// ARGB, which is how the device keeps a compressed texture for sampling.
#pragma once

#include <d3d8.h>

#include <cstddef>
#include <cstdint>

namespace bwd3d {

bool IsDxtFormat(D3DFORMAT format);
// Bytes of one 4 by 4 block: 8 for DXT1, 16 for the others.
int DxtBlockBytes(D3DFORMAT format);
// Bytes of one row of blocks of a level `width` texels wide.
size_t DxtRowBytes(D3DFORMAT format, unsigned width);

// The 16 texels of one block, row by row, as 0xAARRGGBB.
void DecodeDxtBlock(D3DFORMAT format, const uint8_t* block, uint32_t out[16]);

// Decodes a level of width by height texels whose blocks lie row after row (rowBytes apart)
// in src[0, bytes) into 32-bit ARGB rows dstPitch apart. Blocks past `bytes` decode as if
// their bytes were zero, so short input cannot be read beyond.
void DecodeDxt(D3DFORMAT format, const uint8_t* src, size_t bytes, size_t rowBytes, unsigned width,
               unsigned height, uint8_t* dst, size_t dstPitch);

} // namespace bwd3d
