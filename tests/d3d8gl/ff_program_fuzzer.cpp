// Feeds arbitrary keys to the fixed-function program generators. Keys come from the device's
// state, but any bytes must still give a whole shader: the version line first, brackets and
// parentheses balanced, nothing but printable text.
#include "ff_program.h"

#include <cstdint>
#include <cstring>
#include <string>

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
    bwd3d::gl::FfVertexKey vk;
    bwd3d::gl::CascadeKey ck;
    std::memcpy(&vk, data, size < sizeof vk ? size : sizeof vk);
    const size_t rest = size > sizeof vk ? size - sizeof vk : 0;
    std::memcpy(&ck, data + (size - rest), rest < sizeof ck ? rest : sizeof ck);
    CheckSource(bwd3d::gl::GenerateFixedFunctionVertexGlsl(vk));
    CheckSource(bwd3d::gl::GenerateCascadeGlsl(ck));
    // Equal keys hash alike, whatever their bytes.
    const bwd3d::gl::FfVertexKey copy = vk;
    if (bwd3d::gl::FfKeyHash()(copy) != bwd3d::gl::FfKeyHash()(vk)) __builtin_trap();
    return 0;
}
