// The demo's Cg programs from data/, compiled by the project's compiler and assembled by its
// D3DX, as token streams: the programs the device will really be given.
#pragma once

#include "driver.h"

#include <d3dx8.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Finds the demo's .cg files for one profile and turns each into shader tokens. DemoShaders lists
// the matching file names, and an entry from that list goes to DemoShaderName for an
// identifier-like label or to DemoShaderTokens to be read, compiled and assembled. Entries hold
// the bare file name, so the directory is joined on again when the file is read.
struct DemoShader {
    std::string file;
};

// The demo names its programs *V.cg / vs.cg (vertex) and *P.cg / ps.cg (pixel).
inline std::vector<DemoShader> DemoShaders(const std::string& profile) {
    std::vector<DemoShader> out;
    // With the error code, a directory that can't be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(BW_DATA_DIR, ec)) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() != ".cg") continue;
        // The character at size - 4 is the one just before ".cg"; in "vs.cg" that is a lower-case
        // 's', hence the separate comparison.
        const bool vertex = name == "vs.cg" || (name.size() > 4 && name[name.size() - 4] == 'V');
        const bool pixel = name == "ps.cg" || (name.size() > 4 && name[name.size() - 4] == 'P');
        if ((profile == "dx8vs" && vertex) || (profile == "dx8ps" && pixel)) out.push_back({name});
    }
    // Directory iteration has no specified order; sorting makes the list repeatable.
    std::sort(out.begin(), out.end(),
              [](const DemoShader& a, const DemoShader& b) { return a.file < b.file; });
    return out;
}

inline std::string DemoShaderName(const DemoShader& s) {
    std::string n = s.file.substr(0, s.file.size() - 3);
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

// Returns an empty vector on failure and writes the reason to error, which must not be null;
// success leaves error untouched.
inline std::vector<DWORD> DemoShaderTokens(const DemoShader& s, const std::string& profile,
                                           std::string* error) {
    std::ifstream f(std::string(BW_DATA_DIR) + "/" + s.file);
    std::stringstream text;
    text << f.rdbuf();
    cgc::CompileOptions o;
    o.fileName = s.file;
    o.profile = profile;
    cgc::CompileResult r = cgc::compileSource(text.str(), o);
    if (!r.ok) {
        *error = "compile failed: " + r.listing;
        return {};
    }
    LPD3DXBUFFER code = nullptr, errors = nullptr;
    HRESULT hr = D3DXAssembleShader(r.object.data(), static_cast<UINT>(r.object.size()), 0, nullptr,
                                    &code, &errors);
    std::vector<DWORD> tokens;
    if (SUCCEEDED(hr) && code) {
        const DWORD* t = static_cast<const DWORD*>(code->GetBufferPointer());
        // The buffer size is in bytes, so 20 bytes make 5 tokens; they are copied out before
        // Release frees the buffer.
        tokens.assign(t, t + code->GetBufferSize() / sizeof(DWORD));
    } else {
        *error = "assembly failed: " + r.object;
    }
    if (code) code->Release();
    if (errors) errors->Release();
    return tokens;
}
