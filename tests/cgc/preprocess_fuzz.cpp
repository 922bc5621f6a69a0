// Fuzz target over the preprocessor and the compile after it. The first byte picks the
// profile and some -D definitions; the rest is the main source. Includes are served from
// memory: "self.h" is the input itself (so includes recurse), "lib.h" a header of macros
// and conditionals, "half.h" the input's second half; every other name is missing. Any
// input must end in an object or an error, with every output line traced to a file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver.h"
#include "preprocess.h"

namespace {

const char* kLib =
    "#ifndef LIB_H\n#define LIB_H\n"
    "#define SQ(x) ((x) * (x))\n#define CAT(a, b) a ## b\n#define STR(x) #x\n"
    "#if defined(LEVEL) && LEVEL > 1\n#define GAIN 2\n#else\n#define GAIN 1\n#endif\n"
    "float4 lib_scale(float4 v) { return v * GAIN; }\n#endif\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string src(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string half = src.substr(src.size() / 2);
    cgc::FileReader reader = [&](const std::string& path, std::string& text) {
        if (path == "self.h")
            text = src;
        else if (path == "lib.h")
            text = kLib;
        else if (path == "half.h")
            text = half;
        else
            return false;
        return true;
    };
    std::vector<std::string> defines;
    if (data[0] & 2) defines.push_back("LEVEL=2");
    if (data[0] & 4) defines.push_back("F(x)=x+x");
    if (data[0] & 8) defines.push_back("EMPTY=");

    cgc::PreprocessOptions po;
    po.readFile = reader;
    po.defines = defines;
    cgc::Diagnostics diag(po.fileName);
    cgc::PreprocessResult pre = cgc::preprocess(src, po, diag);
    size_t lines = 0;
    for (char c : pre.text)
        lines += c == '\n';
    if (!diag.failed() && lines != pre.lines.size()) __builtin_trap();
    for (const cgc::LineOrigin& o : pre.lines)
        if (o.file < 0 || static_cast<size_t>(o.file) >= pre.files.size()) __builtin_trap();

    cgc::CompileOptions o;
    o.profile = (data[0] & 1) ? "dx8ps" : "dx8vs";
    o.readFile = reader;
    o.defines = defines;
    cgc::CompileResult r = cgc::compileSource(src, o);
    if (r.ok && r.object.empty()) __builtin_trap();
    if (!r.ok && r.listing.find(": error C") == std::string::npos) __builtin_trap();
    return 0;
}
