// Fuzz target over the whole compiler: the first byte picks the profile, the
// rest is the source. Any input must end in an object or an error, never a
// crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    cgc::CompileOptions o;
    o.profile = (data[0] & 1) ? "dx8ps" : "dx8vs";
    // An #include in the input reads nothing from the machine the fuzzer runs on.
    o.readFile = [](const std::string&, std::string&) { return false; };
    std::string src(reinterpret_cast<const char*>(data + 1), size - 1);
    cgc::CompileResult r = cgc::compileSource(src, o);
    if (r.ok && r.object.empty()) __builtin_trap();
    return 0;
}
