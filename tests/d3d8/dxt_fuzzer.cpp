// Feeds arbitrary bytes to the DXT block decoder: a format, a size and blocks that may be too
// few for it. It must decode within the texels it was given room for.
#include "dxt.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const D3DFORMAT kFormats[5] = {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4,
                                          D3DFMT_DXT5};
    const D3DFORMAT format = kFormats[data[0] % 5];
    const unsigned width = 1u + data[1] % 64, height = 1u + data[2] % 64;
    std::vector<uint8_t> out(size_t(width) * height * 4);
    bwd3d::DecodeDxt(format, data + 3, size - 3, bwd3d::DxtRowBytes(format, width), width, height,
                     out.data(), size_t(width) * 4);
    if (size >= 3 + 16) {
        uint32_t texels[16];
        bwd3d::DecodeDxtBlock(format, data + 3, texels);
    }
    return 0;
}
