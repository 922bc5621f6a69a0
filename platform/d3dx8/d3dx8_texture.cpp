// Texture loading: D3DXCreateTextureFromFile(Ex)A, D3DXGetImageInfoFromFileA and
// D3DXFilterTexture. Texels reach the texture through IDirect3DTexture8::LockRect, level by
// level, converted to the texture's format.
#include "d3dx8_internal.h"

#include <cstdio>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using bwd3dx::Image;

// ---- Pixel formats ------------------------------------------------------------------------

int FormatBytes(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        return 4;
    case D3DFMT_R8G8B8:
        return 3;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_A8L8:
        return 2;
    case D3DFMT_R3G3B2:
    case D3DFMT_A8:
    case D3DFMT_L8:
    case D3DFMT_A4L4:
        return 1;
    default:
        // Zero marks a format the pixel routines cannot handle. WriteLevel and ReadLevel refuse
        // such a texture, and D3DXCreateTextureFromFileExA swaps the format for a 32-bit one
        // before it creates anything.
        return 0;
    }
}

bool FormatHasAlpha(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8R3G3B2:
    case D3DFMT_A8L8:
    case D3DFMT_A8:
    case D3DFMT_A4L4:
        return true;
    default:
        return false;
    }
}

// An 8-bit channel to `bits` bits, rounded to nearest.
uint32_t Quantise(uint32_t v, int bits) {
    // v must lie in 0..255. Adding 127 before the division rounds to nearest: 128 to 5 bits is
    // (128 * 31 + 127) / 255 = 16, and 255 gives 31, so the result always fits in its field.
    return (v * ((1u << bits) - 1) + 127) / 255;
}
// `bits` bits back to 8, replicating the high bits into the low ones.
uint32_t Expand(uint32_t v, int bits) {
    uint32_t max = (1u << bits) - 1;
    // Scaling with rounding maps 0 to 0 and the largest value to 255 at every width; a 5-bit 16
    // gives (4080 + 15) / 31 = 132.
    return (v * 255 + max / 2) / max;
}

uint32_t Luminance(uint32_t argb) {
    // Rec. 601 weights, as D3DX converts colour to luminance.
    uint32_t r = argb >> 16 & 255, g = argb >> 8 & 255, b = argb & 255;
    // The weights add up to 1000, so a grey texel keeps its value and the result cannot pass 255.
    // The 500 rounds to nearest.
    return (r * 299 + g * 587 + b * 114 + 500) / 1000;
}

// Stores one texel, given as 0xAARRGGBB, at p. The 16-bit formats build v16 and break to the
// shared copy at the end; the others write their bytes and return. An unlisted format writes
// nothing, so callers check FormatBytes first.
void WritePixel(D3DFORMAT format, unsigned char* p, uint32_t c) {
    uint32_t a = c >> 24, r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
    uint16_t v16 = 0;
    switch (format) {
    case D3DFMT_A8R8G8B8:
        std::memcpy(p, &c, 4);
        return;
    case D3DFMT_X8R8G8B8: {
        // The unused byte is filled with ones, so that the texel counts as opaque if it is ever
        // read as one with alpha.
        uint32_t x = c | 0xff000000u;
        std::memcpy(p, &x, 4);
        return;
    }
    case D3DFMT_R8G8B8:
        // The 24-bit format lies in memory as blue, green, red, the same order as the low three
        // bytes of a little-endian 32-bit texel.
        p[0] = static_cast<unsigned char>(b);
        p[1] = static_cast<unsigned char>(g);
        p[2] = static_cast<unsigned char>(r);
        return;
    case D3DFMT_R5G6B5:
        v16 = static_cast<uint16_t>(Quantise(r, 5) << 11 | Quantise(g, 6) << 5 | Quantise(b, 5));
        break;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
        // A single alpha bit is cut at the middle: 127 becomes 0 and 128 becomes 1. The format
        // without alpha gets its spare bit set.
        uint32_t alpha = format == D3DFMT_A1R5G5B5 ? (a >= 128 ? 1u : 0u) : 1u;
        v16 = static_cast<uint16_t>(alpha << 15 | Quantise(r, 5) << 10 | Quantise(g, 5) << 5 |
                                    Quantise(b, 5));
        break;
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
        uint32_t alpha = format == D3DFMT_A4R4G4B4 ? Quantise(a, 4) : 15u;
        v16 = static_cast<uint16_t>(alpha << 12 | Quantise(r, 4) << 8 | Quantise(g, 4) << 4 |
                                    Quantise(b, 4));
        break;
    }
    case D3DFMT_A8R3G3B2:
        v16 = static_cast<uint16_t>(a << 8 | Quantise(r, 3) << 5 | Quantise(g, 3) << 2 |
                                    Quantise(b, 2));
        break;
    case D3DFMT_A8L8:
        v16 = static_cast<uint16_t>(a << 8 | Luminance(c));
        break;
    case D3DFMT_R3G3B2:
        p[0] =
            static_cast<unsigned char>(Quantise(r, 3) << 5 | Quantise(g, 3) << 2 | Quantise(b, 2));
        return;
    case D3DFMT_A8:
        p[0] = static_cast<unsigned char>(a);
        return;
    case D3DFMT_L8:
        p[0] = static_cast<unsigned char>(Luminance(c));
        return;
    case D3DFMT_A4L4:
        p[0] = static_cast<unsigned char>(Quantise(a, 4) << 4 | Quantise(Luminance(c), 4));
        return;
    default:
        return;
    }
    // memcpy rather than a cast to uint16_t, so p needs no alignment.
    std::memcpy(p, &v16, 2);
}

// The inverse of WritePixel, up to the precision lost in the narrow formats. Formats without alpha
// come back with alpha 255, and luminance is copied into all three colours.
uint32_t ReadPixel(D3DFORMAT format, const unsigned char* p) {
    uint16_t v = 0;
    // Only the two-byte formats are loaded here. With a one-byte format this copy would run past
    // the end of the last texel in a row.
    if (FormatBytes(format) == 2) std::memcpy(&v, p, 2);
    auto argb = [](uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
        return a << 24 | r << 16 | g << 8 | b;
    };
    switch (format) {
    case D3DFMT_A8R8G8B8: {
        uint32_t c;
        std::memcpy(&c, p, 4);
        return c;
    }
    case D3DFMT_X8R8G8B8: {
        uint32_t c;
        std::memcpy(&c, p, 4);
        return c | 0xff000000u;
    }
    case D3DFMT_R8G8B8:
        return argb(255, p[2], p[1], p[0]);
    case D3DFMT_R5G6B5:
        return argb(255, Expand(v >> 11 & 31, 5), Expand(v >> 5 & 63, 6), Expand(v & 31, 5));
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        return argb(format == D3DFMT_A1R5G5B5 ? (v >> 15) * 255u : 255u, Expand(v >> 10 & 31, 5),
                    Expand(v >> 5 & 31, 5), Expand(v & 31, 5));
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        // Multiplying four bits by 17 repeats the digit, 0xA to 0xAA, so 15 becomes exactly 255.
        return argb(format == D3DFMT_A4R4G4B4 ? (v >> 12) * 17u : 255u, (v >> 8 & 15) * 17u,
                    (v >> 4 & 15) * 17u, (v & 15) * 17u);
    case D3DFMT_A8R3G3B2:
        return argb(v >> 8, Expand(v >> 5 & 7, 3), Expand(v >> 2 & 7, 3), Expand(v & 3, 2));
    case D3DFMT_A8L8:
        return argb(v >> 8, v & 255, v & 255, v & 255);
    case D3DFMT_R3G3B2:
        return argb(255, Expand(p[0] >> 5 & 7, 3), Expand(p[0] >> 2 & 7, 3), Expand(p[0] & 3, 2));
    case D3DFMT_A8:
        // An alpha-only texel has no colour to give back, so it reads as black with its alpha.
        return argb(p[0], 0, 0, 0);
    case D3DFMT_L8:
        return argb(255, p[0], p[0], p[0]);
    case D3DFMT_A4L4:
        return argb((p[0] >> 4) * 17u, (p[0] & 15) * 17u, (p[0] & 15) * 17u, (p[0] & 15) * 17u);
    default:
        return 0;
    }
}

// ---- Filtering ----------------------------------------------------------------------------

struct Pixel4 {
    float c[4]; // a r g b, 0..255
};

Pixel4 Unpack(uint32_t v) {
    return {{float(v >> 24), float(v >> 16 & 255), float(v >> 8 & 255), float(v & 255)}};
}

// Clamping to 255 before the 0.5 is added keeps each channel in its byte: 255.5 truncates to 255.
// The shifts put c[0], alpha, on top, matching the order Unpack uses.
uint32_t Pack(const Pixel4& p) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        float v = std::clamp(p.c[i], 0.0f, 255.0f);
        out = out << 8 | static_cast<uint32_t>(v + 0.5f);
    }
    return out;
}

// Texels beyond the edge wrap, or mirror with D3DX_FILTER_MIRROR_U / _V.
int Address(int i, int size, bool mirror) {
    if (mirror) {
        // The mirrored picture repeats every 2 * size texels. With size 4, index 4 gives 8 - 1 - 4
        // = 3, and index -1 first becomes 7 and then 0, so the edge texel is doubled.
        int period = 2 * size;
        i %= period;
        if (i < 0) i += period;
        return i < size ? i : period - 1 - i;
    }
    i %= size;
    // The remainder of a negative index is negative or zero in C++, so it is moved up by size:
    // with size 4, index -1 becomes 3.
    return i < 0 ? i + size : i;
}

// One axis of an area-weighted resampling: which source texels cover destination texel d,
// and by how much.
struct Tap {
    int index;
    float weight;
};

// Returns the taps for every destination texel, with weights that add up to 1. From 3 texels to 2
// the scale is 1.5: texel 0 covers 0..1.5 and takes source 0 with 2/3 and source 1 with 1/3.
std::vector<std::vector<Tap>> AreaTaps(int src, int dst) {
    std::vector<std::vector<Tap>> taps(dst);
    double scale = double(src) / dst;
    for (int d = 0; d < dst; ++d) {
        double lo = d * scale, hi = (d + 1) * scale;
        // The test against src matters when rounding puts hi a little above the last texel;
        // without it the tap would index past the row.
        for (int s = static_cast<int>(std::floor(lo)); s < hi && s < src; ++s) {
            double overlap = std::min(hi, s + 1.0) - std::max(lo, double(s));
            // A sliver this thin comes from rounding in lo or hi and not from real coverage, so it
            // gets no tap.
            if (overlap > 1e-9) taps[d].push_back({s, static_cast<float>(overlap / scale)});
        }
    }
    return taps;
}

std::vector<std::vector<Tap>> LinearTaps(int src, int dst, bool mirror) {
    std::vector<std::vector<Tap>> taps(dst);
    double scale = double(src) / dst;
    for (int d = 0; d < dst; ++d) {
        // Texel centres sit at half positions. From 2 texels to 4, texel 0 has x = 0.5 * 0.5 - 0.5
        // = -0.25, so x0 is -1 and f is 0.75. Address then turns the -1 into 1 when wrapping, or
        // into 0 when mirroring.
        double x = (d + 0.5) * scale - 0.5;
        int x0 = static_cast<int>(std::floor(x));
        float f = static_cast<float>(x - x0);
        // At most two source texels are blended whatever the scale. From 8 texels to 2, texel 0
        // has x = 1.5 and takes texels 1 and 2 by half each.
        taps[d].push_back({Address(x0, src, mirror), 1.0f - f});
        if (f > 0.0f) taps[d].push_back({Address(x0 + 1, src, mirror), f});
    }
    return taps;
}

std::vector<std::vector<Tap>> PointTaps(int src, int dst) {
    std::vector<std::vector<Tap>> taps(dst);
    // Picks the source texel under the centre of the destination texel: from 4 to 2, texel 0 gives
    // 1 * 4 / 4 = 1 and texel 1 gives 3. The index stays below src, and 64 bits keep the product
    // from overflowing.
    for (int d = 0; d < dst; ++d)
        taps[d].push_back(
            {static_cast<int>((int64_t(d) * 2 + 1) * src / (int64_t(dst) * 2)), 1.0f});
    return taps;
}

// Resizes with one of D3DX_FILTER_NONE, POINT, LINEAR, TRIANGLE, BOX (the low byte of the
// filter; D3DX_DEFAULT means TRIANGLE). Without filtering the picture is not scaled at all:
// it keeps its top-left corner and what lies outside it is transparent black.
std::vector<uint32_t> Resize(const std::vector<uint32_t>& src, int sw, int sh, int dw, int dh,
                             DWORD filter) {
    std::vector<uint32_t> out(size_t(dw) * size_t(dh), 0);
    // D3DX_DEFAULT has all bits set, so it must be recognised before the mask. For the same reason
    // the mirror flags below are read only from a filter that is not the default.
    DWORD kind = filter == D3DX_DEFAULT ? DWORD(D3DX_FILTER_TRIANGLE) : (filter & 0xff);
    if (kind == D3DX_FILTER_NONE) {
        for (int y = 0; y < std::min(sh, dh); ++y)
            std::copy_n(src.begin() + size_t(y) * sw, std::min(sw, dw),
                        out.begin() + size_t(y) * dw);
        return out;
    }
    // Equal sizes give an exact copy whatever the filter, with no rounding through float.
    if (sw == dw && sh == dh) return src;
    bool mirrorU = filter != D3DX_DEFAULT && (filter & D3DX_FILTER_MIRROR_U);
    bool mirrorV = filter != D3DX_DEFAULT && (filter & D3DX_FILTER_MIRROR_V);
    std::vector<std::vector<Tap>> tx, ty;
    if (kind == D3DX_FILTER_POINT) {
        tx = PointTaps(sw, dw);
        ty = PointTaps(sh, dh);
    } else if (kind == D3DX_FILTER_LINEAR) {
        tx = LinearTaps(sw, dw, mirrorU);
        ty = LinearTaps(sh, dh, mirrorV);
    } else {
        // Triangle and box filtering both use the area weights, which need no texels beyond the
        // edge, so the mirror flags have no effect here.
        tx = AreaTaps(sw, dw);
        ty = AreaTaps(sh, dh);
    }
    // Rows first into a float buffer, then columns.
    std::vector<Pixel4> rows(size_t(sh) * size_t(dw));
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < dw; ++x) {
            Pixel4 acc = {{0, 0, 0, 0}};
            for (const Tap& t : tx[x]) {
                // Sums stay in float until the column pass packs them, so each channel is rounded
                // only once. The buffer is sh rows of dw texels, already at its final width.
                Pixel4 p = Unpack(src[size_t(y) * sw + t.index]);
                for (int i = 0; i < 4; ++i)
                    acc.c[i] += p.c[i] * t.weight;
            }
            rows[size_t(y) * dw + x] = acc;
        }
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            Pixel4 acc = {{0, 0, 0, 0}};
            for (const Tap& t : ty[y]) {
                const Pixel4& p = rows[size_t(t.index) * dw + x];
                for (int i = 0; i < 4; ++i)
                    acc.c[i] += p.c[i] * t.weight;
            }
            out[size_t(y) * dw + x] = Pack(acc);
        }
    return out;
}

// ---- Texture levels -----------------------------------------------------------------------

HRESULT WriteLevel(IDirect3DTexture8* texture, UINT level, const std::vector<uint32_t>& pixels,
                   int width, int height) {
    D3DSURFACE_DESC desc;
    HRESULT hr = texture->GetLevelDesc(level, &desc);
    if (FAILED(hr)) return hr;
    int bytes = FormatBytes(desc.Format);
    // The pixel vector is indexed with width and height, so the level must have just these sizes.
    // Checking before LockRect means that no refusal leaves the level locked.
    if (bytes == 0 || int(desc.Width) != width || int(desc.Height) != height)
        return D3DERR_INVALIDCALL;
    D3DLOCKED_RECT rect;
    hr = texture->LockRect(level, &rect, nullptr, 0);
    if (FAILED(hr)) return hr;
    for (int y = 0; y < height; ++y) {
        // Pitch is the distance between rows in bytes and can be larger than width * bytes, so
        // each row start is computed from it.
        unsigned char* row = static_cast<unsigned char*>(rect.pBits) + ptrdiff_t(y) * rect.Pitch;
        for (int x = 0; x < width; ++x)
            WritePixel(desc.Format, row + x * bytes, pixels[size_t(y) * width + x]);
    }
    return texture->UnlockRect(level);
}

// Reads a level into 0xAARRGGBB texels without padding between rows. The outputs are set only once
// the level is locked, so an earlier failure leaves them as they were.
HRESULT ReadLevel(IDirect3DTexture8* texture, UINT level, std::vector<uint32_t>* pixels, int* width,
                  int* height) {
    D3DSURFACE_DESC desc;
    HRESULT hr = texture->GetLevelDesc(level, &desc);
    if (FAILED(hr)) return hr;
    int bytes = FormatBytes(desc.Format);
    if (bytes == 0) return D3DERR_INVALIDCALL;
    D3DLOCKED_RECT rect;
    hr = texture->LockRect(level, &rect, nullptr, D3DLOCK_READONLY);
    if (FAILED(hr)) return hr;
    *width = static_cast<int>(desc.Width);
    *height = static_cast<int>(desc.Height);
    pixels->resize(size_t(desc.Width) * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y) {
        const unsigned char* row =
            static_cast<const unsigned char*>(rect.pBits) + ptrdiff_t(y) * rect.Pitch;
        for (UINT x = 0; x < desc.Width; ++x)
            (*pixels)[size_t(y) * desc.Width + x] = ReadPixel(desc.Format, row + x * bytes);
    }
    return texture->UnlockRect(level);
}

// Fills levels first+1 .. count-1, each from the one above it.
HRESULT BuildMips(IDirect3DTexture8* texture, UINT first, std::vector<uint32_t> pixels, int width,
                  int height, DWORD mipFilter) {
    // With D3DX_FILTER_NONE the lower levels are left unwritten, and that counts as success.
    if (mipFilter != D3DX_DEFAULT && (mipFilter & 0xff) == D3DX_FILTER_NONE) return S_OK;
    // Mip levels are made by box filtering unless told otherwise.
    DWORD filter = mipFilter == D3DX_DEFAULT ? DWORD(D3DX_FILTER_BOX) : mipFilter;
    for (UINT level = first + 1; level < texture->GetLevelCount(); ++level) {
        // Halving rounds down and stops at 1, so 5x1 is followed by 2x1 and 1x1. The sizes must
        // agree with the texture's own levels, or WriteLevel refuses them.
        int w = std::max(1, width / 2), h = std::max(1, height / 2);
        // The source is the previous result in memory and not the stored level, so the precision
        // lost in a 16-bit format does not add up from level to level.
        pixels = Resize(pixels, width, height, w, h, filter);
        width = w;
        height = h;
        HRESULT hr = WriteLevel(texture, level, pixels, width, height);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Counts the levels down to 1x1. The longer side decides: 256x64 goes through 256, 128, 64, 32,
// 16, 8, 4, 2 and 1, which makes 9.
UINT FullChain(UINT width, UINT height) {
    UINT levels = 1;
    while (width > 1 || height > 1) {
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
        ++levels;
    }
    return levels;
}

// Rounds up and keeps exact powers: 100 gives 128, 128 stays, and 0 gives 1.
UINT NextPowerOfTwo(UINT v) {
    UINT p = 1;
    while (p < v)
        p <<= 1;
    return p;
}

bool ValidFilter(DWORD filter) {
    if (filter == D3DX_DEFAULT) return true;
    // The low byte must name one of the filter kinds, so a filter of plain 0 is refused. Above it
    // only the mirror and dither flags may be set.
    DWORD kind = filter & 0xff;
    return kind >= D3DX_FILTER_NONE && kind <= D3DX_FILTER_BOX &&
           (filter & ~DWORD(0xff | D3DX_FILTER_MIRROR | D3DX_FILTER_DITHER)) == 0;
}

} // namespace

HRESULT WINAPI D3DXCreateTextureFromFileExA(LPDIRECT3DDEVICE8 pDevice, LPCSTR pSrcFile, UINT Width,
                                            UINT Height, UINT MipLevels, DWORD Usage,
                                            D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                            DWORD MipFilter, D3DCOLOR ColorKey,
                                            D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* /*pPalette*/,
                                            LPDIRECT3DTEXTURE8* ppTexture) {
    // Cleared before the arguments are checked, so the caller finds null after any failure; the
    // pointer is set only at the very end.
    if (ppTexture) *ppTexture = nullptr;
    if (!pDevice || !pSrcFile || !ppTexture || !ValidFilter(Filter) || !ValidFilter(MipFilter))
        return D3DERR_INVALIDCALL;

    std::vector<unsigned char> bytes;
    std::string error;
    Image image;
    if (!bwd3dx::ReadWholeFile(pSrcFile, &bytes, &error, size_t(256) << 20)) {
        // The debug output of the original library; here the process's standard error, so
        // that a missing picture is never only a black one.
        std::fprintf(stderr, "D3DXCreateTextureFromFile: %s: %s (looked for %s)\n", pSrcFile,
                     error.c_str(), bwd3dx::LookedFor(pSrcFile).c_str());
        return D3DXERR_INVALIDDATA;
    }
    if (!bwd3dx::DecodeImage(bytes.data(), bytes.size(), &image, &error)) {
        std::fprintf(stderr, "D3DXCreateTextureFromFile: %s: not a picture that can be read: %s\n",
                     pSrcFile, error.c_str());
        return D3DXERR_INVALIDDATA;
    }
    bytes.clear();

    // A colour key turns the matching texels (alpha included) into transparent black.
    if (ColorKey != 0)
        for (uint32_t& p : image.pixels)
            if (p == ColorKey) p = 0;

    // Both 0 and D3DX_DEFAULT ask for the file's own size. The device limits below then apply to
    // either choice.
    UINT width = (Width == 0 || Width == D3DX_DEFAULT) ? UINT(image.width) : Width;
    UINT height = (Height == 0 || Height == D3DX_DEFAULT) ? UINT(image.height) : Height;
    D3DCAPS8 caps;
    if (SUCCEEDED(pDevice->GetDeviceCaps(&caps))) {
        // Rounding up comes before the clamp, so a side of 100 becomes 128 and is then cut to the
        // device's maximum. If the caps cannot be read, the size stays as requested.
        if (caps.TextureCaps & D3DPTEXTURECAPS_POW2) {
            width = NextPowerOfTwo(width);
            height = NextPowerOfTwo(height);
        }
        if (caps.MaxTextureWidth) width = std::min<UINT>(width, caps.MaxTextureWidth);
        if (caps.MaxTextureHeight) height = std::min<UINT>(height, caps.MaxTextureHeight);
    }
    // This limit holds even when the device reported none.
    if (width == 0 || height == 0 || width > UINT(bwd3dx::kMaxImageSide) ||
        height > UINT(bwd3dx::kMaxImageSide))
        return D3DERR_INVALIDCALL;
    UINT full = FullChain(width, height);
    // A request for more levels than the chain has is cut: 20 levels for 256x64 become 9.
    UINT levels = (MipLevels == 0 || MipLevels == D3DX_DEFAULT) ? full : std::min(MipLevels, full);

    // Unknown keeps the file's kind of colour; formats we cannot write become the nearest
    // 32-bit one, keeping alpha where the request or the file had it.
    D3DFORMAT format = Format;
    // The format recorded for the file decides, not the alpha values found in its texels.
    bool fileAlpha = FormatHasAlpha(image.fileD3DFormat);
    if (format == D3DFMT_UNKNOWN || format == D3DFORMAT(D3DX_DEFAULT))
        format = fileAlpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    else if (FormatBytes(format) == 0)
        format = FormatHasAlpha(format) || fileAlpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;

    IDirect3DTexture8* texture = nullptr;
    HRESULT hr = pDevice->CreateTexture(width, height, levels, Usage, format, Pool, &texture);
    // A success code without a texture is also turned into an error, since the code below uses the
    // pointer at once.
    if (FAILED(hr) || !texture) return FAILED(hr) ? hr : D3DERR_INVALIDCALL;

    std::vector<uint32_t> top =
        Resize(image.pixels, image.width, image.height, int(width), int(height), Filter);
    hr = WriteLevel(texture, 0, top, int(width), int(height));
    if (SUCCEEDED(hr))
        hr = BuildMips(texture, 0, std::move(top), int(width), int(height), MipFilter);
    // Nobody else has seen the texture yet, so it is released here, and *ppTexture is still null.
    if (FAILED(hr)) {
        texture->Release();
        return hr;
    }
    // This describes the picture in the file, not the texture, whose size and format may differ.
    // It is filled only when the whole load succeeds.
    if (pSrcInfo) {
        pSrcInfo->Width = UINT(image.width);
        pSrcInfo->Height = UINT(image.height);
        pSrcInfo->Depth = 1;
        pSrcInfo->MipLevels = 1;
        pSrcInfo->Format = image.fileD3DFormat;
        pSrcInfo->ResourceType = D3DRTYPE_TEXTURE;
        pSrcInfo->ImageFileFormat = image.fileFormat;
    }
    *ppTexture = texture;
    return S_OK;
}

HRESULT WINAPI D3DXCreateTextureFromFileA(LPDIRECT3DDEVICE8 pDevice, LPCSTR pSrcFile,
                                          LPDIRECT3DTEXTURE8* ppTexture) {
    // Takes size and format from the file, asks for the full mip chain in the managed pool, and
    // passes 0 as the colour key, which turns keying off.
    return D3DXCreateTextureFromFileExA(pDevice, pSrcFile, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT,
                                        0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                        D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}

HRESULT WINAPI D3DXGetImageInfoFromFileA(LPCSTR pSrcFile, D3DXIMAGE_INFO* pSrcInfo) {
    if (!pSrcFile || !pSrcInfo) return D3DERR_INVALIDCALL;
    std::vector<unsigned char> bytes;
    Image image;
    // The same limit of 256 MiB as for loading. A failure is only returned, not printed, and
    // leaves *pSrcInfo unchanged.
    if (!bwd3dx::ReadWholeFile(pSrcFile, &bytes, nullptr, size_t(256) << 20) ||
        !bwd3dx::ReadImageInfo(bytes.data(), bytes.size(), &image, nullptr))
        return D3DXERR_INVALIDDATA;
    pSrcInfo->Width = UINT(image.width);
    pSrcInfo->Height = UINT(image.height);
    pSrcInfo->Depth = 1;
    pSrcInfo->MipLevels = 1;
    pSrcInfo->Format = image.fileD3DFormat;
    pSrcInfo->ResourceType = D3DRTYPE_TEXTURE;
    pSrcInfo->ImageFileFormat = image.fileFormat;
    return S_OK;
}

HRESULT WINAPI D3DXFilterTexture(LPDIRECT3DBASETEXTURE8 pBaseTexture,
                                 const PALETTEENTRY* /*pPalette*/, UINT SrcLevel, DWORD Filter) {
    if (!pBaseTexture || !ValidFilter(Filter)) return D3DERR_INVALIDCALL;
    // Cube and volume textures stop here, which is what makes the cast below valid.
    if (pBaseTexture->GetType() != D3DRTYPE_TEXTURE) return D3DERR_NOTAVAILABLE;
    IDirect3DTexture8* texture = static_cast<IDirect3DTexture8*>(pBaseTexture);
    if (SrcLevel == D3DX_DEFAULT) SrcLevel = 0;
    if (SrcLevel >= texture->GetLevelCount()) return D3DERR_INVALIDCALL;
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    // ReadLevel has unlocked the source again before BuildMips locks the levels after it.
    HRESULT hr = ReadLevel(texture, SrcLevel, &pixels, &width, &height);
    if (FAILED(hr)) return hr;
    // The filter is taken as a mip filter, so D3DX_DEFAULT means box filtering here. If SrcLevel
    // is the last level there is nothing to fill and the result is S_OK.
    return BuildMips(texture, SrcLevel, std::move(pixels), width, height, Filter);
}
