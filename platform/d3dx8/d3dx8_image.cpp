// Image file decoding for the texture loader, through well-kept libraries: stb_image reads
// PNG, JPEG, TGA, PPM and most BMPs; SDL2's BMP reader covers the BMP kinds stb does not
// (RLE, and the palettes with 16 and 24 bits per pixel).
#include "d3dx8_internal.h"

#include <SDL.h>
#include <stb_image.h>

#include <cstring>

namespace {

// Identifies an image file held in memory and decodes it to 0xAARRGGBB pixels. ReadImageInfo sorts
// files by their first bytes, sends BMPs to BmpInfo and the rest to stb_image's header reader, and
// applies CheckSize before anything is decoded. DecodeImage must run it first, because both
// decoders compare their result with the width and height it stored in the same Image. stb_image
// gets the first try; SDL follows only for BMPs.
bool StartsWith(const unsigned char* data, size_t size, const char* magic, size_t n) {
    return size >= n && std::memcmp(data, magic, n) == 0;
}

// Built byte by byte, so neither alignment nor the machine's byte order matters. FE FF FF FF reads
// as -2.
int32_t ReadLE32(const unsigned char* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
}

int16_t ReadLE16(const unsigned char* p) {
    return static_cast<int16_t>(p[0] | p[1] << 8);
}

// Takes long long so the product cannot overflow. Both limits are inclusive: 16384 by 1024 is
// exactly 16 << 20 pixels and passes, while 16384 by 1025 is refused.
bool CheckSize(long long width, long long height, std::string* error) {
    if (width <= 0 || height <= 0) {
        *error = "the image has no pixels";
        return false;
    }
    if (width > bwd3dx::kMaxImageSide || height > bwd3dx::kMaxImageSide ||
        width * height > bwd3dx::kMaxImagePixels) {
        *error = "the image is too large (" + std::to_string(width) + " by " +
                 std::to_string(height) + ")";
        return false;
    }
    return true;
}

// The BMP header as far as the size and the bit depth; the decoders do the rest.
bool BmpInfo(const unsigned char* data, size_t size, bwd3dx::Image* info, std::string* error) {
    // 14 bytes of file header plus 12 of the smallest info header; the 12-byte branch reads up to
    // byte 25, the last of these 26.
    if (size < 14 + 12) {
        *error = "truncated BMP header";
        return false;
    }
    int32_t headerSize = ReadLE32(data + 14);
    // Wide enough to negate a height of -2147483648, which an int could not hold; CheckSize then
    // refuses it.
    long long width, height;
    int bits;
    if (headerSize == 12) {
        width = ReadLE16(data + 18);
        height = ReadLE16(data + 20);
        bits = ReadLE16(data + 24);
    } else if (headerSize >= 16 && size >= 14 + 16) {
        // Longer headers store 32-bit sizes, which moves the bit depth to bytes 28 and 29; hence
        // the test for at least 30 bytes.
        width = ReadLE32(data + 18);
        height = ReadLE32(data + 22);
        bits = ReadLE16(data + 28);
    } else {
        *error = "bad BMP header size";
        return false;
    }
    // A negative height marks a top-down picture.
    if (height < 0) height = -height;
    // Runs before info is written, so the casts to int below cannot lose anything and a refused
    // size leaves info unchanged.
    if (!CheckSize(width, height, error)) return false;
    info->width = static_cast<int>(width);
    info->height = static_cast<int>(height);
    info->fileFormat = D3DXIFF_BMP;
    switch (bits) {
    case 1:
    case 2:
    case 4:
    case 8:
        info->fileD3DFormat = D3DFMT_P8;
        break;
    case 16:
        info->fileD3DFormat = D3DFMT_X1R5G5B5;
        break;
    case 24:
        info->fileD3DFormat = D3DFMT_R8G8B8;
        break;
    case 32:
        // Provisional: alpha is not examined here, and DecodeWithStb changes this to A8R8G8B8 when
        // it finds a fourth channel.
        info->fileD3DFormat = D3DFMT_X8R8G8B8;
        break;
    default:
        // An odd bit depth is not refused here; the decoders decide whether it can be read.
        info->fileD3DFormat = D3DFMT_UNKNOWN;
        break;
    }
    return true;
}

D3DFORMAT FormatFromChannels(int channels) {
    switch (channels) {
    case 1:
        return D3DFMT_L8;
    case 2:
        return D3DFMT_A8L8;
    case 3:
        return D3DFMT_R8G8B8;
    default:
        return D3DFMT_A8R8G8B8;
    }
}

bool DecodeWithStb(const unsigned char* data, size_t size, bwd3dx::Image* out) {
    int w = 0, h = 0, channels = 0;
    // Asks for 4 channels whatever the file holds, while channels receives the file's own count.
    // The cast is sound because ReadImageInfo refuses sizes above 0x7fffffff.
    stbi_uc* rgba = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 4);
    if (!rgba) return false;
    // The decoded size must agree with the header's, since callers of DecodeImage see only the
    // latter.
    if (w != out->width || h != out->height) {
        stbi_image_free(rgba);
        return false;
    }
    out->pixels.resize(size_t(w) * size_t(h));
    for (size_t i = 0; i < out->pixels.size(); ++i) {
        const stbi_uc* p = rgba + i * 4;
        // stb delivers bytes in the order R, G, B, A: 10 20 30 FF becomes 0xFF102030.
        out->pixels[i] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    stbi_image_free(rgba);
    if (out->fileFormat == D3DXIFF_BMP && out->fileD3DFormat == D3DFMT_X8R8G8B8 && channels == 4)
        out->fileD3DFormat = D3DFMT_A8R8G8B8;
    return true;
}

bool DecodeWithSdl(const unsigned char* data, size_t size, bwd3dx::Image* out) {
    SDL_RWops* stream = SDL_RWFromConstMem(data, static_cast<int>(size));
    if (!stream) return false;
    // The 1 makes SDL close the stream, on failure too, so it is not freed here.
    SDL_Surface* loaded = SDL_LoadBMP_RW(stream, 1);
    if (!loaded) return false;
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    // Read before loaded is freed; the converted surface has an alpha mask in any case and could
    // not tell.
    bool keepsAlpha = loaded->format->Amask != 0;
    SDL_FreeSurface(loaded);
    if (!argb) return false;
    // Locking comes last in the chain, so the unlock below runs only after a successful lock.
    bool ok = argb->w == out->width && argb->h == out->height && SDL_LockSurface(argb) == 0;
    if (ok) {
        out->pixels.resize(size_t(argb->w) * size_t(argb->h));
        for (int y = 0; y < argb->h; ++y) {
            // Rows are stepped by pitch, in bytes, because a surface row may be padded beyond its
            // width.
            const uint32_t* row = reinterpret_cast<const uint32_t*>(
                static_cast<const unsigned char*>(argb->pixels) + size_t(y) * argb->pitch);
            uint32_t* dst = out->pixels.data() + size_t(y) * argb->w;
            for (int x = 0; x < argb->w; ++x)
                dst[x] = keepsAlpha ? row[x] : row[x] | 0xff000000u;
        }
        SDL_UnlockSurface(argb);
    }
    SDL_FreeSurface(argb);
    return ok;
}

} // namespace

namespace bwd3dx {

bool ReadImageInfo(const unsigned char* data, size_t size, Image* info, std::string* error) {
    std::string unused;
    if (!error) error = &unused;
    if (!data || size == 0) {
        *error = "the file is empty";
        return false;
    }
    // Both decoder libraries take the length as an int.
    if (size > size_t(0x7fffffff)) {
        *error = "the file is too large";
        return false;
    }
    // BMPs skip stb's header check, which would refuse the kinds that only SDL can decode.
    if (StartsWith(data, size, "BM", 2)) return BmpInfo(data, size, info, error);
    if (StartsWith(data, size, "DDS ", 4)) {
        *error = "DDS files are not supported";
        return false;
    }
    // stb reads more kinds than D3DX8 did; the ones D3DX8 never read stay refused.
    if (StartsWith(data, size, "GIF8", 4) || StartsWith(data, size, "8BPS", 4) ||
        StartsWith(data, size, "#?", 2) || StartsWith(data, size, "\x53\x80\xF6\x34", 4)) {
        *error = "unsupported image file format";
        return false;
    }
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &channels)) {
        *error = "unrecognised or broken image file";
        return false;
    }
    if (!CheckSize(w, h, error)) return false;
    info->width = w;
    info->height = h;
    info->fileD3DFormat = FormatFromChannels(channels);
    if (StartsWith(data, size, "\x89PNG", 4)) {
        info->fileFormat = D3DXIFF_PNG;
    } else if (StartsWith(data, size, "\xFF\xD8", 2)) {
        info->fileFormat = D3DXIFF_JPG;
        // Replaces the format derived from the channel count: a colour JPEG is reported as
        // X8R8G8B8, not R8G8B8.
        info->fileD3DFormat = channels == 1 ? D3DFMT_L8 : D3DFMT_X8R8G8B8;
    } else if (size >= 2 && data[0] == 'P' && (data[1] == '5' || data[1] == '6')) {
        info->fileFormat = D3DXIFF_PPM;
    } else {
        // TGA has no signature at its start, so it is what remains once stb has accepted the file
        // and no other kind matched.
        info->fileFormat = D3DXIFF_TGA;
    }
    return true;
}

bool DecodeImage(const unsigned char* data, size_t size, Image* out, std::string* error) {
    std::string unused;
    if (!error) error = &unused;
    if (!ReadImageInfo(data, size, out, error)) return false;
    if (DecodeWithStb(data, size, out)) return true;
    if (out->fileFormat == D3DXIFF_BMP && DecodeWithSdl(data, size, out)) return true;
    // The reason comes from stb even when SDL was tried as well, and may be null.
    const char* reason = stbi_failure_reason();
    *error = std::string("cannot decode the image") + (reason ? std::string(": ") + reason : "");
    // Drops pixels left from earlier use of the same Image; the size and format fields stay filled
    // in.
    out->pixels.clear();
    return false;
}

} // namespace bwd3dx
