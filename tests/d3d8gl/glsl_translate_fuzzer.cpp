// Feeds arbitrary token streams to the GLSL translator. A stream the decoders refuse must be
// refused with a message; one they accept must become a whole shader: the version line first,
// brackets and parentheses balanced, nothing but printable text.
#include "glsl_translate.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

void CheckSource(const std::string& s) {
    if (s.rfind("#version 330 core\n", 0) != 0) __builtin_trap();
    int braces = 0, parens = 0, brackets = 0;
    for (char ch : s) {
        if ((ch < 32 || ch > 126) && ch != '\n') __builtin_trap();
        braces += ch == '{' ? 1 : ch == '}' ? -1 : 0;
        parens += ch == '(' ? 1 : ch == ')' ? -1 : 0;
        brackets += ch == '[' ? 1 : ch == ']' ? -1 : 0;
        if (braces < 0 || parens < 0 || brackets < 0) __builtin_trap();
    }
    if (braces || parens || brackets) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<DWORD> tokens(size / sizeof(DWORD));
    if (!tokens.empty()) std::memcpy(tokens.data(), data, tokens.size() * sizeof(DWORD));
    for (int pixel = 0; pixel < 2; ++pixel) {
        bwd3d::gl::GlslShader out;
        std::string error;
        bool ok =
            pixel ? bwd3d::gl::TranslatePixelShader(tokens.data(), tokens.size(), &out, &error)
                  : bwd3d::gl::TranslateVertexShader(tokens.data(), tokens.size(), &out, &error);
        if (ok) {
            CheckSource(out.source);
            CheckSource(out.flatSource);
        } else if (error.empty())
            __builtin_trap();
    }
    return 0;
}
