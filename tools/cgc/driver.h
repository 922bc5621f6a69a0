// One compile, from source text to object text and listing: the phases in order.
#pragma once
#include <string>

#include "codegen.h"
#include "preprocess.h"

namespace cgc {

struct CompileOptions {
    std::string fileName = "source.cg"; // as messages name it
    std::string profile = "dx8vs";      // "dx8vs" or "dx8ps"
    std::string entry = "main";
    std::vector<std::string> defines; // -D: "NAME" or "NAME=VALUE"
    FileReader readFile;              // for #include; null: the file system
};

struct CompileResult {
    bool ok = false;
    std::string object;  // empty unless ok
    std::string listing; // every message, one per line
    AsmProgram code;
    IrProgram ir;
};

CompileResult compileSource(const std::string& source, const CompileOptions& opt);

} // namespace cgc
