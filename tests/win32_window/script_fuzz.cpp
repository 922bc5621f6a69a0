// libFuzzer target: the input script and command-line readers take any bytes without crashing,
// and every message they accept is one the window side can deliver.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "automation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<bw::automation::ScriptedMessage> script;
    std::string error;
    if (bw::automation::ParseScript(text, "fuzz", script, error)) {
        int last = 0;
        for (const auto& m : script) {
            if (m.frame < 1 || m.frame < last || m.message == 0) __builtin_trap();
            last = m.frame;
        }
    } else if (error.empty()) {
        __builtin_trap();
    }
    // The same bytes as a command line, split at NUL bytes.
    std::vector<std::string> args{"brandwake"};
    std::string cur;
    for (char c : text) {
        if (c == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    args.push_back(cur);
    std::vector<const char*> argv;
    for (const auto& a : args) {
        // A script file named on the fuzzed command line is not read.
        if (a.rfind("--input", 0) == 0) return 0;
        argv.push_back(a.c_str());
    }
    bw::automation::Options o;
    if (!bw::automation::ParseOptions(int(argv.size()), argv.data(), o, error) && error.empty())
        __builtin_trap();
    return 0;
}
