// Feeds arbitrary compiler output to the bindings reader and turns the record into
// parameters, as a compile does. The first byte picks the profile.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cg_internal.h"
#include "cgiCompilerBindings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The runtime's tables live for the process; building them here keeps them out of the
    // per-input leak check.
    cgiInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    int profile = data[0] % 7;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The reader's documented limits: lines (and so identifiers) shorter than its 4096-byte
    // line buffer. Text lines beyond it arrive in pieces; the harness keeps them well inside.
    size_t lineLength = 0;
    for (char c : text) {
        lineLength = c == '\n' ? 0 : lineLength + 1;
        if (lineLength >= 4000) return 0;
    }

    cgContextData context{nullptr, nullptr};
    cgProgram* program = cgiNewProgram(&context);
    ParseProgram = program;
    cgiReadBindings(program->ParamList, text.c_str(), profile);
    ParseProgram = nullptr;
    for (cgParamNode* node = program->ParamList->Head; node != nullptr; node = node->Next)
        (void)cgiResourceName(node->Param->Resource, node->Param->ResourceIndex);
    cgiFreeProgram(program);
    return 0;
}
