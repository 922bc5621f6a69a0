// Helpers shared by the parts of the D3DX8 stand-in.
#pragma once

#include <d3dx8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bwd3dx {

// A new ID3DXBuffer holding a copy of `size` bytes (zeroes when `data` is null).
LPD3DXBUFFER MakeBuffer(const void* data, size_t size);

// Reads a whole file. Names made for Windows work too: when the name as given does not open,
// backslashes are read as folder separators and letter case is ignored where no name matches
// exactly. Folders and files larger than `maxBytes` are refused.
bool ReadWholeFile(const char* path, std::vector<unsigned char>* out, std::string* error,
                   size_t maxBytes = size_t(1) << 30);

// Where a file the program names is looked for, as a full path (the working folder's for a
// relative name), for messages about a file that could not be read.
std::string LookedFor(const char* path);

} // namespace bwd3dx

namespace bwd3dx {

// A decoded picture: rows top to bottom, 0xAARRGGBB pixels.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    D3DXIMAGE_FILEFORMAT fileFormat = D3DXIFF_BMP;
    D3DFORMAT fileD3DFormat = D3DFMT_UNKNOWN; // what the file stores, for D3DXIMAGE_INFO
};

// Pictures larger than this are refused before any decoder allocates for them.
constexpr int kMaxImageSide = 16384;
constexpr long long kMaxImagePixels = 16ll << 20;

// Size and kind of an image file from its header; false for files no decoder here reads.
bool ReadImageInfo(const unsigned char* data, size_t size, Image* info, std::string* error);
// Decodes BMP (every common kind), PNG, JPEG, TGA and PPM.
bool DecodeImage(const unsigned char* data, size_t size, Image* out, std::string* error);

} // namespace bwd3dx

namespace bwd3dx {

struct XMaterial {
    D3DMATERIAL8 material = {};
    std::string textureFilename; // as stored in the file; empty when there is none
    bool hasTexture = false;
};

// Everything D3DXLoadMeshFromX keeps of a text .x file: all its meshes merged into one, with
// the frame transforms applied and polygons split into triangle fans.
struct XMeshData {
    std::vector<float> positions; // 3 per vertex
    std::vector<float> normals;   // 3 per vertex when hasNormals
    std::vector<float> texcoords; // 2 per vertex when hasTexcoords
    bool hasNormals = false;
    bool hasTexcoords = false;
    std::vector<uint32_t> indices;    // 3 per triangle
    std::vector<uint32_t> attributes; // material of each triangle
    std::vector<XMaterial> materials;
};

// Reads the text .x format (xof 0302 / 0303, "txt "); binary and compressed files are refused.
// On failure `error` says why and where; it is kNoMeshInFile when the file is sound but holds
// no faces.
extern const char kNoMeshInFile[];
bool ParseXFile(const unsigned char* data, size_t size, XMeshData* out, std::string* error);

} // namespace bwd3dx
