// Messages of one compile, in the "FILE(LINE) : error CNNNN: TEXT" form that
// build tools and editors recognise.
#pragma once
#include <string>
#include <vector>

namespace cgc {

// Message numbers, grouped by the phase that reports them.
enum DiagCode {
    kErrOption = 1,       // command line
    kErrFile = 2,         // source file cannot be read
    kErrLex = 101,        // a character or number the lexer cannot take
    kErrPreprocess = 102, // a directive, macro or #include the preprocessor cannot take
    kErrSyntax = 1001,    // parser
    kErrUndefined = 1008, // unknown name
    kErrRedefined = 1009,
    kErrType = 1020,        // type mismatch, wrong operand shape
    kErrCall = 1031,        // wrong arguments to a function or intrinsic
    kErrNoEntry = 1110,     // the entry function does not exist
    kErrUnsupported = 1200, // a construct this compiler does not translate
    kErrSemantic = 1300,    // a semantic the profile does not know
    kErrProfile = 5001,     // an operation the profile cannot do
    kErrLimit = 5002,       // over an instruction or register limit of the profile
    kErrSampler = 5010,     // sampler and texture coordinate set disagree
    kErrInternal = 9999,    // a fault of the compiler itself, reported rather than crashing
    kWarnUnused = 7001,
    kWarnTruncate = 7002, // a vector silently made shorter
    kWarnBound = 7003,    // a varying member without a semantic given a free TEXCOORDn
};

// Where a line of the preprocessed text came from: an index into the file names and the
// line in that file.
struct LineOrigin {
    int file = 0;
    int line = 0;
};

class Diagnostics {
  public:
    explicit Diagnostics(std::string file = "cgc") : file_(std::move(file)) {}

    // line counts lines of the text being compiled; with origins set, it is the line of
    // the preprocessed text and the message names the file and line it came from.
    void error(int line, int code, const std::string& text);
    void warning(int line, int code, const std::string& text);
    // A message about a line of a named file, as the preprocessor reports.
    void error(const std::string& file, int line, int code, const std::string& text);
    void warning(const std::string& file, int line, int code, const std::string& text);
    void setOrigins(std::vector<std::string> files, std::vector<LineOrigin> lines);

    int errorCount() const { return errors_; }
    bool failed() const { return errors_ > 0; }
    const std::vector<std::string>& messages() const { return messages_; }
    // All messages, one per line.
    std::string text() const;
    const std::string& file() const { return file_; }

  private:
    void add(int line, const char* kind, int code, const std::string& text);
    void addIn(const std::string& file, int line, const char* kind, int code,
               const std::string& text);
    void countError(const std::string& file, int line, int code, const std::string& text);

    std::string file_;
    std::vector<std::string> originFiles_;
    std::vector<LineOrigin> origins_;
    std::vector<std::string> messages_;
    int errors_ = 0;
};

} // namespace cgc
