// The preprocessor: #define (object- and function-like), #undef, #include "...", the
// conditionals with defined() and integer expressions, #error, and -D from the command
// line. It runs before the lexer and hands it one text; #pragma and #line lines pass through
// unchanged. Every output line remembers the file and line it came from, so that the later
// phases' messages name what the author wrote.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "diag.h"

namespace cgc {

// Reads the file at path into text; false when it cannot be read.
using FileReader = std::function<bool(const std::string& path, std::string& text)>;

// Reads a regular file from the file system.
bool readSourceFile(const std::string& path, std::string& text);

struct PreprocessOptions {
    std::string fileName = "source.cg"; // the main file as messages name it; includes are
                                        // looked for beside it
    std::vector<std::string> defines;   // "NAME", "NAME=VALUE" or "NAME(a,b)=VALUE"
    FileReader readFile;                // null: readSourceFile
};

// Bounds that keep hostile input from hanging the compiler or exhausting memory.
struct PreprocessLimits {
    int includeDepth = 32;          // files open at once
    int includes = 1024;            // #include directives followed in one compile
    size_t sourceBytes = 16u << 20; // text of all files read
    size_t outputTokens = 1u << 20; // tokens handed on to the lexer
    size_t work = 1u << 22;         // tokens made while expanding macros
    int nesting = 200;              // macro arguments inside arguments; #if parentheses
};

struct PreprocessResult {
    std::string text;               // for the lexer
    std::vector<std::string> files; // every file read, the main file first
    std::vector<LineOrigin> lines;  // the origin of each line of text, first line first
};

// Preprocesses source, the text of options.fileName. Errors go to diag with the file and
// line they concern; the result is usable only when diag has no errors.
PreprocessResult preprocess(const std::string& source, const PreprocessOptions& options,
                            Diagnostics& diag, const PreprocessLimits& limits = {});

} // namespace cgc
