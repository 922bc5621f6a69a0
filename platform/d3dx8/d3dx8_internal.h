// Helpers shared by the parts of the D3DX8 stand-in.
#pragma once

#include <d3dx8.h>

#include <cstddef>
#include <string>
#include <vector>

namespace bwd3dx {

// A new ID3DXBuffer holding a copy of `size` bytes (zeroes when `data` is null).
LPD3DXBUFFER MakeBuffer(const void* data, size_t size);

// Reads a whole file. Windows paths work too: when the name as given does not open and it
// holds backslashes, they are read as folder separators. Folders and files larger than
// `maxBytes` are refused.
bool ReadWholeFile(const char* path, std::vector<unsigned char>* out, std::string* error,
                   size_t maxBytes = size_t(1) << 30);

} // namespace bwd3dx
