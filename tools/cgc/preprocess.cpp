/*
 * Turns the text of one source file and its includes into a single stream of output lines, with
 * directives obeyed and macros expanded. A file is first lexed into logical lines of tokens. Text
 * lines then collect until the next directive, which forces them to be expanded and written before
 * it takes effect. Macro calls are expanded on a work stack, and each token carries a set of the
 * macros that may no longer expand in it. Counters for bytes, work, output, includes and nesting
 * are shared by the whole run, and passing one sets a flag that ends all further work.
 */
#include "preprocess.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unordered_map>

namespace cgc {

// Leaves text untouched unless the whole file was read, so a caller can try another path after a
// false. An empty file succeeds with an empty text, because only the state of the input stream is
// checked after the copy.
bool readSourceFile(const std::string& path, std::string& text) {
    struct stat info;
    // A folder or a device may open without an error on some systems, so the kind is checked
    // first. stat follows symbolic links, so a link to a regular file is accepted.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    text = ss.str();
    return true;
}

namespace {

// Punct is also the fallback: a byte that starts none of the other kinds becomes a Punct token of
// its own.
enum class PK { Ident, Number, String, Punct };

// Each token keeps its own line, because tokens of many lines are expanded together and are sorted
// back into output lines by this number.
struct PTok {
    PK kind = PK::Punct;
    std::string text;
    int line = 0;           // physical line of the file, or of the macro invocation
    bool space = false;     // white space before it in the source
    bool fromMacro = false; // made by an expansion: set apart from its neighbours on output
    bool noExpand = false;  // a macro name met inside its own expansion: never expands
    // An index into Preprocessor::sets_; 0 is the empty set, which a token from the source starts
    // with.
    int hide = 0;           // the macros whose expansion made it (an interned set)
};

// The lines that splitLines returns have at least one token, which lets their readers use toks[0]
// without a test.
struct LogicalLine {
    std::vector<PTok> toks;
    int line = 0; // where it begins
};

struct Macro {
    // True for "F()" as well, where params is empty, so the kind of macro cannot be told from
    // params alone.
    bool function = false;
    std::vector<std::string> params;
    std::vector<PTok> body;
    // What the hide sets hold in place of the name. A redefinition keeps the number, so sets
    // already attached to tokens still name the right macro.
    int id = 0;
};

// One entry for each #if, #ifdef or #ifndef still open in the current file, the innermost last.
struct Cond {
    bool active; // the current group is being read
    bool taken;  // some group of this #if has been read (or the whole #if is inside a
                 // group that is not)
    bool sawElse;
    // Where the #if stands, for the message when the file ends without its #endif.
    int line;
};

// Plain ASCII ranges, so the answer does not depend on the locale; a byte of 0x80 or above is not
// part of a name.
bool isIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isIdentChar(char c) {
    return isIdentStart(c) || (c >= '0' && c <= '9');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Punctuators of more than one character, so that a macro body's "+=" or "&&" stays one
// token when the expansion is written out with blanks around it.
const char* const kLongPuncts[] = {
    "<<=", ">>=", "##", "++", "--", "+=", "-=", "*=", "/=", "%=", "&=", "|=",
    "^=",  "<=",  ">=", "==", "!=", "&&", "||", "<<", ">>", "->", "::"};

// Lexes one preprocessing token at text[i]; returns its length (at least 1).
size_t lexToken(const std::string& text, size_t i, PK& kind) {
    // The caller must pass an i inside the text. Nothing is reported from here: malformed numbers
    // and strings still come back as tokens, and their users judge them.
    const size_t n = text.size();
    char c = text[i];
    if (isIdentStart(c)) {
        size_t e = i + 1;
        while (e < n && isIdentChar(text[e]))
            ++e;
        kind = PK::Ident;
        return e - i;
    }
    // Numbers are taken loosely, as in C: digits, letters, "_" and dots run on together. "1.5f"
    // and "12abc" are one token each, and ".5" is a number while a lone "." is not.
    if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(text[i + 1]))) {
        size_t e = i + 1;
        while (e < n) {
            char d = text[e];
            // A sign belongs to the number only right after an e, so "1e+5" is one token but "1+5"
            // is three. By the same rule "0x1e+3" is one token.
            if ((d == '+' || d == '-') && (text[e - 1] == 'e' || text[e - 1] == 'E')) {
                ++e;
            } else if (isIdentChar(d) || d == '.') {
                ++e;
            } else {
                break;
            }
        }
        kind = PK::Number;
        return e - i;
    }
    // The token keeps its quotes. A string with no closing quote ends before the line feed, so a
    // reader that needs a whole string must check the last character.
    if (c == '"') {
        size_t e = i + 1;
        while (e < n && text[e] != '"' && text[e] != '\n') {
            // Steps over the escaped character too, so that \" does not end the string. The line
            // feed is left out of this, which keeps a string from running on into the next line.
            if (text[e] == '\\' && e + 1 < n && text[e + 1] != '\n') ++e;
            ++e;
        }
        if (e < n && text[e] == '"') ++e;
        kind = PK::String;
        return e - i;
    }
    kind = PK::Punct;
    // Every long punctuator's second character is one of these.
    if (i + 1 >= n || std::char_traits<char>::find("=<>&|+-#:", 9, text[i + 1]) == nullptr)
        return 1;
    // The table lists the longest forms first, and the first match wins: "<<=" has to be tried
    // before "<<" and "<=". At the end of the text compare sees a shorter piece, which does not
    // match.
    for (const char* p : kLongPuncts) {
        size_t len = std::char_traits<char>::length(p);
        if (text.compare(i, len, p) == 0) return len;
    }
    return 1;
}

// Splits a file into logical lines of tokens: comments become blanks (a block comment may
// carry a line on into the next), a backslash before the line feed joins two lines, and
// carriage returns are blanks.
std::vector<LogicalLine> splitLines(const std::string& text, const std::string& file,
                                    Diagnostics& diag) {
    // Tokens are numbered by physical line even where lines are joined, so one logical line may
    // hold tokens with different numbers. Lines without tokens are dropped.
    std::vector<LogicalLine> out;
    LogicalLine cur;
    int line = 1;
    cur.line = 1;
    bool space = false;
    const size_t n = text.size();
    size_t i = 0;
    // Closes the current logical line and starts the next, stamped with the present value of line.
    // A caller that has passed a line feed must therefore count it first.
    auto endLine = [&]() {
        if (!cur.toks.empty()) out.push_back(std::move(cur));
        cur = LogicalLine();
        cur.line = line;
        space = false;
    };
    while (i < n) {
        char c = text[i];
        if (c == '\\' && (i + 1 < n && (text[i + 1] == '\n' || (text[i + 1] == '\r' && i + 2 < n &&
                                                                text[i + 2] == '\n')))) {
            // Passes the backslash with "\n" (2 characters) or "\r\n" (3). The physical line is
            // counted, but endLine is not called, so the logical line goes on.
            i += text[i + 1] == '\n' ? 2 : 3;
            ++line;
            continue;
        }
        if (c == '\n') {
            ++i;
            ++line;
            endLine();
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            space = true;
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            // Stops in front of the line feed, so that the branch above still sees it and ends the
            // logical line.
            while (i < n && text[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            int start = line;
            i += 2;
            while (i + 1 < n && !(text[i] == '*' && text[i + 1] == '/')) {
                // Line feeds inside the comment are counted without ending the logical line, which
                // is how a directive can continue after a comment of several lines.
                if (text[i] == '\n') ++line;
                ++i;
            }
            if (i + 1 >= n) {
                // Reported at the line where the comment opened, as the end of the file would tell
                // the reader little. The rest of the text is skipped.
                diag.error(file, start, kErrLex, "unterminated comment");
                i = n;
            } else {
                i += 2;
            }
            space = true;
            continue;
        }
        PTok t;
        size_t len = lexToken(text, i, t.kind);
        t.text = text.substr(i, len);
        t.line = line;
        // Records the blank before this token, then clears the flag so that the next token starts
        // afresh.
        t.space = space;
        space = false;
        cur.toks.push_back(std::move(t));
        i += len;
    }
    // The last line may have no line feed after it.
    endLine();
    return out;
}

// Joins a path named by #include to the folder of the file that names it.
std::string joinPath(const std::string& includer, const std::string& name) {
    // Works on the text of the path alone, without asking the disk. From "shaders/a.cg" the name
    // "../lib/b.h" becomes "lib/b.h". Normalising matters because included files are recognised
    // again by comparing these strings.
    std::filesystem::path p(name);
    if (p.is_absolute()) return p.lexically_normal().string();
    std::filesystem::path dir = std::filesystem::path(includer).parent_path();
    return (dir / p).lexically_normal().string();
}

// Holds the state of one run and is used for one only, since run() moves the result out. The
// options, the diagnostics and the limits are kept as references and must outlive the object.
class Preprocessor {
  public:
    Preprocessor(const PreprocessOptions& options, Diagnostics& diag,
                 const PreprocessLimits& limits)
        : opt_(options), diag_(diag), lim_(limits) {
        // Makes the empty set number 0. The shortcuts in unite and intersect, and the default of
        // PTok::hide, depend on that number.
        sets_.push_back({});
        setIndex_[{}] = 0;
    }

    // The file name must be entered first, because error() looks up files[file_] even for a bad
    // command-line macro. The main file is also put on the stack, so that an include leading back
    // to it is noticed.
    PreprocessResult run(const std::string& source) {
        res_.files.push_back(opt_.fileName);
        stack_.push_back(std::filesystem::path(opt_.fileName).lexically_normal().string());
        defineFromCommandLine();
        if (!stopped_) runFile(0, source, 1);
        return std::move(res_);
    }

  private:
    // ---- messages and bounds ------------------------------------------------------------

    void error(int line, const std::string& text) {
        // The message goes to whichever file is being read, so runFile has to set file_ on entry
        // and put it back on leaving.
        diag_.error(res_.files[static_cast<size_t>(file_)], line, kErrPreprocess, text);
    }
    void warning(int line, const std::string& text) {
        diag_.warning(res_.files[static_cast<size_t>(file_)], line, kErrPreprocess, text);
    }
    // Reports a bound reached once and stops all further work.
    void stop(int line, const std::string& text) {
        // Only the first bound is reported. The loops and the recursive calls look at stopped_ and
        // wind down by themselves.
        if (!stopped_) error(line, text);
        stopped_ = true;
    }
    // Hide sets make expansion end, but not soon: thirty macros that each name the next one twice
    // would give 2^30 tokens. Counting the tokens handled bounds that. Returns false once the run
    // has stopped, so callers can leave at once.
    bool spend(int line, size_t tokens) {
        work_ += tokens;
        if (work_ > lim_.work) stop(line, "macro expansion too large");
        return !stopped_;
    }

    // ---- hide sets ----------------------------------------------------------------------

    int intern(std::vector<int> s) {
        // Gives equal sets equal numbers, so a token needs just one int. The vector must be sorted
        // and free of duplicates; otherwise the same set could get two numbers and the binary
        // search in hides would fail.
        auto it = setIndex_.find(s);
        if (it != setIndex_.end()) return it->second;
        int id = static_cast<int>(sets_.size());
        setIndex_.emplace(s, id);
        sets_.push_back(std::move(s));
        return id;
    }
    // Depends on the sorted order that intern requires.
    bool hides(int set, int macro) const {
        const std::vector<int>& s = sets_[static_cast<size_t>(set)];
        return std::binary_search(s.begin(), s.end(), macro);
    }
    // Set operations are asked for the same pairs over and over (every token of one
    // expansion gets the same union), so their answers are kept.
    static uint64_t pairKey(int a, int b, int op) {
        // The low two bits hold the operation, as one table serves all three. For a = 1, b = 2, op
        // = 1 the key is (2^32 + 2) * 4 + 1. The multiplication drops the top two bits of a, so
        // keys stay distinct while a is below 2^30.
        return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32 | static_cast<uint32_t>(b)) *
                   4 +
               static_cast<uint64_t>(op);
    }
    int unite(int a, int b) {
        // Covers the common cases without a lookup: the same set twice, or one side empty.
        if (a == b || b == 0) return a;
        if (a == 0) return b;
        auto cached = setOps_.find(pairKey(a, b, 0));
        if (cached != setOps_.end()) return cached->second;
        std::vector<int> s;
        // These references point into sets_, which intern may enlarge and so move. They must not
        // be used after the call to intern.
        const auto &x = sets_[static_cast<size_t>(a)], &y = sets_[static_cast<size_t>(b)];
        std::set_union(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(s));
        int id = intern(std::move(s));
        setOps_.emplace(pairKey(a, b, 0), id);
        return id;
    }
    // The set with one macro added. Here the second half of the key is a macro number and not a
    // set number, which is why the operation is part of the key.
    int with(int set, int macro) {
        auto cached = setOps_.find(pairKey(set, macro, 1));
        if (cached != setOps_.end()) return cached->second;
        // A copy, because the stored set is shared by its number and must not change. Inserting at
        // lower_bound keeps the copy sorted.
        std::vector<int> s = sets_[static_cast<size_t>(set)];
        auto at = std::lower_bound(s.begin(), s.end(), macro);
        if (at == s.end() || *at != macro) s.insert(at, macro);
        int id = intern(std::move(s));
        setOps_.emplace(pairKey(set, macro, 1), id);
        return id;
    }
    // Keeps the macros found in both sets; an empty side makes the answer empty at once.
    int intersect(int a, int b) {
        if (a == b) return a;
        if (a == 0 || b == 0) return 0;
        auto cached = setOps_.find(pairKey(a, b, 2));
        if (cached != setOps_.end()) return cached->second;
        std::vector<int> s;
        const auto &x = sets_[static_cast<size_t>(a)], &y = sets_[static_cast<size_t>(b)];
        std::set_intersection(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(s));
        int id = intern(std::move(s));
        setOps_.emplace(pairKey(a, b, 2), id);
        return id;
    }

    // ---- files --------------------------------------------------------------------------

    void runFile(int file, const std::string& text, int depth) {
        // Calls itself through directiveLine and include for nested files, so the current file
        // number is saved here and restored on both ways out.
        int savedFile = file_;
        file_ = file;
        // Added up over the run, and a file included twice counts twice. This bounds the total
        // text even when each file is small.
        bytes_ += text.size();
        if (bytes_ > lim_.sourceBytes) {
            stop(1, "the sources and their includes are too large");
            file_ = savedFile;
            return;
        }
        std::vector<LogicalLine> lines =
            splitLines(text, res_.files[static_cast<size_t>(file)], diag_);
        // Belongs to this file alone: an #if must be closed in the file that opened it, and an
        // #endif in an included file cannot close one of the includer.
        std::vector<Cond> conds;
        // Text lines are gathered so that a macro call may spread its arguments over several
        // lines. A directive ends the gathering, so a call cannot reach across one.
        std::vector<PTok> pending; // text lines not yet expanded
        for (LogicalLine& l : lines) {
            if (stopped_) break;
            bool directive = l.toks[0].kind == PK::Punct && l.toks[0].text == "#";
            bool active = conds.empty() || conds.back().active;
            if (!directive) {
                if (active)
                    for (PTok& t : l.toks)
                        pending.push_back(std::move(t));
                continue;
            }
            // Must come before the directive is obeyed. The waiting text has to be expanded with
            // the macros as they were above a #define or #undef, and written before the text of an
            // #include.
            flush(pending);
            directiveLine(l, conds, depth);
        }
        flush(pending);
        // After a stop the rest of the file was not read, so a missing #endif would mean nothing.
        if (!stopped_)
            for (const Cond& c : conds)
                error(c.line, "unterminated #if (no #endif before the end of the file)");
        file_ = savedFile;
    }

    // Handles the conditional directives first, in skipped groups too, because nested #if and
    // #endif pairs must still be counted there. The other directives follow after the test of
    // active.
    void directiveLine(LogicalLine& l, std::vector<Cond>& conds, int depth) {
        const std::vector<PTok>& t = l.toks;
        int line = t[0].line;
        bool active = conds.empty() || conds.back().active;
        if (t.size() == 1) return; // the null directive
        // Empty when the "#" is followed by something other than a name, as in "# 12"; it then
        // matches no directive and ends in the error at the bottom.
        const std::string& word = t[1].kind == PK::Ident ? t[1].text : std::string();
        std::vector<PTok> rest(t.begin() + 2, t.end());
        if (word == "if" || word == "ifdef" || word == "ifndef") {
            // In a skipped group the condition is not evaluated, so mistakes in it are not
            // reported.
            bool value = false;
            if (active) {
                if (word == "if")
                    value = evaluate(rest, line);
                else
                    value = definedTest(word, rest, line);
            }
            // An #if inside a skipped group starts as not active but already taken, so none of its
            // #elif or #else groups can open. An active #if with a false condition starts as
            // {false, false}, which leaves them open.
            conds.push_back({active && value, !active || value, false, line});
            return;
        }
        if (word == "elif" || word == "else" || word == "endif") {
            if (conds.empty()) {
                error(line, "#" + word + " without #if");
                return;
            }
            Cond& c = conds.back();
            if (word == "endif") {
                conds.pop_back();
                return;
            }
            if (c.sawElse) {
                error(line, "#" + word + " after #else");
                return;
            }
            if (word == "else") {
                c.sawElse = true;
                // The #else group is read only if no earlier group was. Setting taken afterwards
                // keeps the entry true to its meaning.
                c.active = !c.taken;
                c.taken = true;
                return;
            }
            // Once a group has been read, the later conditions are not evaluated at all: after
            // "#if 1", a malformed #elif gives no message.
            if (c.taken) {
                c.active = false;
            } else {
                c.active = evaluate(rest, line);
                c.taken = c.active;
            }
            return;
        }
        // From here on a skipped group is silent: its #error, #include and unknown directives do
        // nothing.
        if (!active) return;
        if (word == "define") {
            define(rest, line);
        } else if (word == "undef") {
            // Removing a name that is not defined is no error. A macro defined again after #undef
            // gets a new number.
            if (rest.empty() || rest[0].kind != PK::Ident)
                error(line, "#undef expects a macro name");
            else
                macros_.erase(rest[0].text);
        } else if (word == "include") {
            include(rest, line, depth);
        } else if (word == "pragma" || word == "line") {
            // The file is remembered under the path it was entered with, which include compares
            // before it opens anything. The line is still passed on below.
            if (word == "pragma" && rest.size() == 1 && rest[0].text == "once")
                once_.insert(res_.files[static_cast<size_t>(file_)]);
            // Handed on unchanged; the lexer skips them.
            std::string text = "#" + word;
            // The tokens are not expanded, and one blank is put before each, whatever the spacing
            // was in the source.
            for (const PTok& r : rest)
                text += " " + r.text;
            emitLine(text, line);
        } else if (word == "error") {
            // An ordinary error and not a stop, so reading goes on and later mistakes are reported
            // in the same run.
            error(line, "#error" + spelling(rest, true));
        } else if (word == "warning") {
            warning(line, "#warning" + spelling(rest, true));
        } else {
            // Shows the token itself when it is not a name, since word is then empty.
            error(line, "unknown preprocessor directive #" + (word.empty() ? t[1].text : word));
        }
    }

    // Finds, checks and reads the named file, then runs it in place. The cheap checks come before
    // the read, and those on the path are made again if the fallback changes it.
    void include(std::vector<PTok> rest, int line, int depth) {
        // The name may come from a macro. A quoted name or a "<" is taken as it stands.
        if (!rest.empty() && rest[0].kind != PK::String && !(rest[0].text == "<"))
            rest = expand(std::move(rest), 0);
        if (stopped_) return;
        if (!rest.empty() && rest[0].text == "<") {
            error(line, "#include <...> names a system header, and there are none: name the "
                        "file in quotes, relative to the including file");
            return;
        }
        // The lexer also returns a string that lacks its closing quote; this refuses one, and the
        // size test refuses a lone quote.
        if (rest.empty() || rest[0].kind != PK::String || rest[0].text.size() < 2 ||
            rest[0].text.back() != '"') {
            error(line, "#include expects a file name in quotes");
            return;
        }
        // Takes off the two quotes: the 5 characters of "a.h" with its quotes leave 3. Backslashes
        // are kept as written, not read as escapes.
        std::string name = rest[0].text.substr(1, rest[0].text.size() - 2);
        // A zero byte would end the path early in the C call that opens it, and so name another
        // file than the message shows.
        if (name.empty() || name.find('\0') != std::string::npos) {
            error(line, "#include expects a file name in quotes");
            return;
        }
        std::string path = joinPath(res_.files[static_cast<size_t>(file_)], name);
        if (once_.count(path)) return;
        // Only files still open count. Including the same file twice, one after the other, is
        // allowed.
        for (const std::string& open : stack_)
            if (open == path) {
                error(line, "#include \"" + name + "\" includes itself (through \"" + path + "\")");
                return;
            }
        // The main file has depth 1. With a limit of 3, the main file, an include and an include
        // within that may be open, and a further one stops the run.
        if (depth >= lim_.includeDepth) {
            stop(line, "#include nested too deeply (more than " +
                           std::to_string(lim_.includeDepth) + " files)");
            return;
        }
        if (++includes_ > lim_.includes) {
            stop(line,
                 "too many #include directives (more than " + std::to_string(lim_.includes) + ")");
            return;
        }
        std::string text;
        // A reader given in the options replaces the disk, for the first try and for the fallback
        // alike.
        const FileReader& read = opt_.readFile ? opt_.readFile : FileReader(readSourceFile);
        if (!read(path, text)) {
            // A relative name not found beside the including file is looked for
            // from the current folder, where a program compiled from text (its
            // source written to a temporary file elsewhere) has its headers.
            std::string here = std::filesystem::path(name).lexically_normal().string();
            // The test against path avoids asking the reader twice for the same name.
            bool found =
                !std::filesystem::path(name).is_absolute() && here != path && read(here, text);
            if (!found) {
                diag_.error(res_.files[static_cast<size_t>(file_)], line, kErrFile,
                            "cannot open the include file \"" + name + "\"");
                return;
            }
            path = here;
            // The path is a different one now, so both checks have to be made again for it.
            if (once_.count(path)) return;
            for (const std::string& open : stack_)
                if (open == path) {
                    error(line,
                          "#include \"" + name + "\" includes itself (through \"" + path + "\")");
                    return;
                }
        }
        // Each inclusion gets an entry of its own, so a file included twice appears twice in
        // files. The output lines refer to these numbers.
        int index = static_cast<int>(res_.files.size());
        res_.files.push_back(path);
        stack_.push_back(path);
        // The path is on the stack only while the file runs; taking it off afterwards is what lets
        // the file be included again.
        runFile(index, text, depth + 1);
        stack_.pop_back();
    }

    // ---- macros -------------------------------------------------------------------------

    void defineFromCommandLine() {
        // Rewrites NAME=VALUE as the text "NAME VALUE" and gives it to define. A name alone gets
        // the body 1, and "NAME=" an empty one.
        for (const std::string& d : opt_.defines) {
            size_t eq = d.find('=');
            std::string head = d.substr(0, eq);
            std::string body = eq == std::string::npos ? "1" : d.substr(eq + 1);
            // Lexing errors are collected here and thrown away, so that the user gets one message
            // naming the whole option.
            Diagnostics local("cgc");
            // The blank matters: "N=(1)" becomes "N (1)" and stays a plain macro, while "F(x)=x*2"
            // becomes "F(x) x*2" and takes a parameter.
            std::vector<LogicalLine> lines = splitLines(head + " " + body, "cgc", local);
            if (head.empty() || !isIdentStart(head[0]) || local.failed() || lines.size() != 1 ||
                lines[0].toks[0].kind != PK::Ident) {
                diag_.error("cgc", 0, kErrOption,
                            "-D expects NAME or NAME=VALUE, not \"" + d + "\"");
                continue;
            }
            define(lines[0].toks, 0);
        }
    }

    // Expects the tokens after the word #define. The macro is stored only at the end, so a faulty
    // definition leaves an earlier one in force.
    void define(const std::vector<PTok>& t, int line) {
        if (t.empty() || t[0].kind != PK::Ident) {
            error(line, "#define expects a macro name");
            return;
        }
        const std::string& name = t[0].text;
        // replaceDefined looks for this word before any expansion, so a macro of that name would
        // clash with it.
        if (name == "defined") {
            error(line, "\"defined\" cannot be a macro name");
            return;
        }
        Macro m;
        size_t i = 1;
        // The parenthesis must touch the name: "F(x) x" has a parameter, while "F (x)" is a plain
        // macro whose body begins with "(".
        if (t.size() > 1 && t[1].text == "(" && !t[1].space) {
            m.function = true;
            i = 2;
            bool expectName = true;
            for (;; ++i) {
                if (i >= t.size()) {
                    error(line, "missing ')' in the parameters of macro \"" + name + "\"");
                    return;
                }
                const PTok& p = t[i];
                // Closes the list after a name, or at once for "()". In "(a,)" a name is still
                // due, so the ")" falls through to the error below.
                if (p.text == ")" && (!expectName || m.params.empty())) {
                    ++i;
                    break;
                }
                if (expectName && p.kind == PK::Ident) {
                    for (const std::string& q : m.params)
                        if (q == p.text) {
                            error(line, "parameter \"" + p.text + "\" of macro \"" + name +
                                            "\" appears twice");
                            return;
                        }
                    m.params.push_back(p.text);
                    expectName = false;
                    continue;
                }
                if (!expectName && p.text == ",") {
                    expectName = true;
                    continue;
                }
                // The lexer has no token for three dots, so "..." arrives as single dots and the
                // first one is caught here.
                if (p.text == "." || p.text == "...") {
                    error(line, "variadic macros are not supported (macro \"" + name + "\")");
                    return;
                }
                error(line, "\"" + p.text + "\" in the parameters of macro \"" + name + "\"");
                return;
            }
        }
        m.body.assign(t.begin() + static_cast<std::ptrdiff_t>(i), t.end());
        if (!m.body.empty()) m.body[0].space = false;
        // A "##" needs a token on both sides, which substitute takes for granted.
        if (!m.body.empty() && (m.body.front().text == "##" || m.body.back().text == "##")) {
            error(line, "\"##\" cannot begin or end the body of macro \"" + name + "\"");
            return;
        }
        // Only macros with a parameter list give "#" a meaning. substitute uses the index of the
        // parameter after it without a test, so this check must stay in front of it.
        if (m.function)
            for (size_t k = 0; k < m.body.size(); ++k)
                if (m.body[k].text == "#" &&
                    (k + 1 >= m.body.size() || paramIndex(m, m.body[k + 1]) < 0)) {
                    error(line, "\"#\" in macro \"" + name + "\" is not followed by a parameter");
                    return;
                }
        auto old = macros_.find(name);
        if (old != macros_.end()) {
            // Repeating the same definition is silent, as happens when a header is read twice. A
            // different one warns and replaces the old.
            if (!sameDefinition(old->second, m)) warning(line, "macro \"" + name + "\" redefined");
            m.id = old->second.id;
        } else {
            m.id = nextMacroId_++;
        }
        macros_[name] = std::move(m);
    }

    // The spacing between body tokens counts only as present or absent, and that before the first
    // not at all. Parameters must agree by name, not just in number.
    static bool sameDefinition(const Macro& a, const Macro& b) {
        if (a.function != b.function || a.params != b.params || a.body.size() != b.body.size())
            return false;
        for (size_t i = 0; i < a.body.size(); ++i)
            if (a.body[i].text != b.body[i].text || (i > 0 && a.body[i].space != b.body[i].space))
                return false;
        return true;
    }

    // The position of the parameter that t names, or -1; with no parameters the answer is -1 for
    // every token.
    static int paramIndex(const Macro& m, const PTok& t) {
        if (t.kind != PK::Ident) return -1;
        for (size_t i = 0; i < m.params.size(); ++i)
            if (m.params[i] == t.text) return static_cast<int>(i);
        return -1;
    }

    // Expands every macro in toks. Rescanning follows the hide-set rule: a name made by
    // its own expansion stays as it is, so no definition can expand without end.
    std::vector<PTok> expand(std::vector<PTok> toks, int nesting) {
        std::vector<PTok> out;
        // Bounds the recursion through substitute, which expands each argument by a new call one
        // level deeper, and so protects the native stack.
        if (nesting > lim_.nesting) {
            stop(toks.empty() ? 0 : toks[0].line, "macro arguments nested too deeply");
            return out;
        }
        // The input is reversed so that its next token is at the back. An expansion is pushed onto
        // the same stack, so it is rescanned together with the source that follows it. With
        // "#define G F", the F made from G(1) finds its "(" there.
        std::vector<PTok> stack(std::make_move_iterator(toks.rbegin()),
                                std::make_move_iterator(toks.rend()));
        while (!stack.empty() && !stopped_) {
            PTok t = std::move(stack.back());
            stack.pop_back();
            auto it = t.kind == PK::Ident && !t.noExpand ? macros_.find(t.text) : macros_.end();
            if (it == macros_.end()) {
                // Reached only when no macro has this name. A token from a macro body carries the
                // line of the call, so __LINE__ in a body gives that line.
                if (t.kind == PK::Ident && t.text == "__LINE__" && !t.noExpand) {
                    t.kind = PK::Number;
                    t.text = std::to_string(t.line);
                }
                out.push_back(std::move(t));
                continue;
            }
            const Macro& m = it->second;
            // With "#define f f + 1", f gives "f + 1", and the new f has f in its set. The mark is
            // lasting, so the name stays unexpanded even if it is later moved to another place.
            if (hides(t.hide, m.id)) {
                t.noExpand = true;
                out.push_back(std::move(t));
                continue;
            }
            std::vector<PTok> body;
            if (!m.function) {
                body = substitute(m, {}, with(t.hide, m.id), t, nesting);
            } else {
                // Without "(" the name is ordinary text. It is not marked, so it can still expand
                // later. With "#define CALL(g) g(1)" and a function-like F, CALL(F) first expands
                // the argument F alone, which stays F, and then finds F(1) on the rescan.
                if (stack.empty() || stack.back().text != "(") {
                    out.push_back(std::move(t));
                    continue;
                }
                stack.pop_back();
                // Starts with one empty argument, since a call with no commas has one. Each comma
                // outside inner parentheses adds another, so F((a,b),c) has two.
                std::vector<std::vector<PTok>> args(1);
                int depth = 0;
                bool closed = false;
                PTok close;
                while (!stack.empty()) {
                    PTok a = std::move(stack.back());
                    stack.pop_back();
                    if (a.text == "(") ++depth;
                    if (a.text == ")") {
                        if (depth == 0) {
                            closed = true;
                            close = std::move(a);
                            break;
                        }
                        --depth;
                    }
                    if (a.text == "," && depth == 0)
                        args.emplace_back();
                    else
                        args.back().push_back(std::move(a));
                }
                // The search has used up all the remaining tokens, so there is nothing left to go
                // on with.
                if (!closed) {
                    error(t.line, "unterminated argument list of macro \"" + t.text + "\"");
                    return out;
                }
                size_t taken = 0;
                for (const std::vector<PTok>& a : args)
                    taken += a.size();
                // Tokens collected as arguments are charged as well as those produced, because
                // nested calls collect the same tokens again at each level.
                if (!spend(t.line, taken)) break;
                // "F()" has been read as one empty argument. That is right for a macro with one
                // parameter, but one without parameters takes none.
                if (m.params.empty() && args.size() == 1 && args[0].empty()) args.clear();
                if (args.size() != m.params.size()) {
                    error(t.line, "macro \"" + t.text + "\" takes " +
                                      std::to_string(m.params.size()) + " argument" +
                                      (m.params.size() == 1 ? "" : "s") + ", given " +
                                      std::to_string(args.size()));
                    // The call has already been taken off the stack, so it leaves nothing in the
                    // output.
                    continue;
                }
                // Only macros that hide both the name and its ")" stay hidden. With "#define f(a)
                // a*g" and "#define g(a) f(a)", f(2)(9) gives 2*g with f hidden in g. The "(9)"
                // comes from the source, so f is allowed again and the result is 2*9*g.
                body = substitute(m, args, with(intersect(t.hide, close.hide), m.id), t, nesting);
            }
            if (!spend(t.line, body.size())) break;
            if (out.size() + outputTokens_ > lim_.outputTokens) {
                stop(t.line, "the preprocessed text is too large");
                break;
            }
            // Pushed from the last to the first, so the first token of the expansion is the next
            // one read.
            for (auto b = body.rbegin(); b != body.rend(); ++b)
                stack.push_back(std::move(*b));
        }
        return out;
    }

    // Builds the body with its arguments put in. An argument beside "#" or "##" is used as
    // written; elsewhere it is fully expanded first. Rescanning the result is left to expand.
    std::vector<PTok> substitute(const Macro& m, const std::vector<std::vector<PTok>>& args,
                                 int hide, const PTok& at, int nesting) {
        std::vector<PTok> out;
        const std::vector<PTok>& b = m.body;
        bool pasteLeftEmpty = false; // the left side of a "##" was an empty argument
        for (size_t i = 0; i < b.size() && !stopped_; ++i) {
            const PTok& t = b[i];
            if (m.function && t.text == "#" && i + 1 < b.size()) {
                int p = paramIndex(m, b[i + 1]);
                PTok s;
                s.kind = PK::String;
                // p cannot be -1 here, because define refuses a "#" with no parameter after it.
                s.text = stringize(args[static_cast<size_t>(p)]);
                s.space = t.space;
                out.push_back(std::move(s));
                ++i;
                continue;
            }
            if (t.text == "##" && i + 1 < b.size()) {
                // Moves i on to the right operand, so the loop does not meet it again as an
                // ordinary token.
                const PTok& next = b[++i];
                int p = paramIndex(m, next);
                std::vector<PTok> right;
                if (p >= 0)
                    right = args[static_cast<size_t>(p)];
                else
                    right.push_back(next);
                // Pasting with an empty argument leaves the left side as it is.
                if (right.empty()) continue;
                // With an empty left argument the last token in out belongs to something earlier.
                // In the body "a x##y" with x empty, pasting onto out.back() would join a to y, so
                // the right side is added on its own.
                if (out.empty() || pasteLeftEmpty) {
                    pasteLeftEmpty = false;
                    for (PTok& r : right)
                        out.push_back(std::move(r));
                    continue;
                }
                PTok pasted;
                // Only the two tokens that touch are joined: with "a b" on the left and "c d" on
                // the right the result is "a bc d". If they do not form one token, the error is
                // reported and both are kept apart.
                if (!paste(out.back(), right[0], pasted, at.line)) {
                    for (PTok& r : right)
                        out.push_back(std::move(r));
                    continue;
                }
                out.back() = std::move(pasted);
                for (size_t k = 1; k < right.size(); ++k)
                    out.push_back(std::move(right[k]));
                continue;
            }
            int p = m.function ? paramIndex(m, t) : -1;
            if (p >= 0) {
                const std::vector<PTok>& arg = args[static_cast<size_t>(p)];
                bool pastedNext = i + 1 < b.size() && b[i + 1].text == "##";
                // An argument before "##" stays unexpanded: with "#define CAT(a,b) a##b" and
                // "#define X 1", CAT(X,2) gives X2 and not 12.
                std::vector<PTok> value = pastedNext ? arg : expand(arg, nesting + 1);
                pasteLeftEmpty = pastedNext && arg.empty();
                // The spacing before a parameter comes from the body, not from the call.
                if (!value.empty()) value[0].space = t.space;
                for (PTok& v : value)
                    out.push_back(std::move(v));
                continue;
            }
            pasteLeftEmpty = false;
            out.push_back(t);
        }
        for (PTok& o : out) {
            // A union, so tokens from an argument keep the macros already hidden in them. All take
            // the line of the macro name, which puts a call written over several lines on one
            // output line.
            o.hide = unite(o.hide, hide);
            o.line = at.line;
            o.fromMacro = true;
        }
        // The expansion stands where the name stood, so it takes over the blank before it.
        if (!out.empty()) out[0].space = at.space;
        return out;
    }

    bool paste(const PTok& a, const PTok& b, PTok& result, int line) {
        std::string text = a.text + b.text;
        PK kind;
        // The joined text must lex as one token to its end: "+" and "+" give "++", but "a" and "-"
        // would lex as two.
        if (text.empty() || lexToken(text, 0, kind) != text.size()) {
            error(line, "pasting \"" + a.text + "\" and \"" + b.text +
                            "\" does not give a valid preprocessing token");
            return false;
        }
        // Line, spacing and hide set come from the left token. The mark against expansion is
        // cleared, since the joined name is a new one and may be a macro itself.
        result = a;
        result.kind = kind;
        result.text = text;
        result.noExpand = false;
        return true;
    }

    // The source text for a message: white space between tokens becomes one blank, however long it
    // was.
    static std::string spelling(const std::vector<PTok>& toks, bool leadingSpace) {
        std::string s;
        for (size_t i = 0; i < toks.size(); ++i) {
            if ((i > 0 && toks[i].space) || (i == 0 && leadingSpace)) s += ' ';
            s += toks[i].text;
        }
        return s;
    }

    // Makes a string token of an argument as written. Quotes and backslashes are escaped only
    // inside strings, so a + "x\n" becomes "a + \"x\\n\"". Blanks before the first token are
    // dropped.
    static std::string stringize(const std::vector<PTok>& toks) {
        std::string s = "\"";
        for (size_t i = 0; i < toks.size(); ++i) {
            if (i > 0 && toks[i].space) s += ' ';
            if (toks[i].kind == PK::String) {
                for (char c : toks[i].text) {
                    if (c == '"' || c == '\\') s += '\\';
                    s += c;
                }
            } else {
                s += toks[i].text;
            }
        }
        return s + "\"";
    }

    // ---- conditions ---------------------------------------------------------------------

    bool definedTest(const std::string& word, const std::vector<PTok>& rest, int line) {
        // A missing name gives false for #ifdef and #ifndef alike, so the group is skipped and a
        // later #else is read.
        if (rest.empty() || rest[0].kind != PK::Ident) {
            error(line, "#" + word + " expects a macro name");
            return false;
        }
        bool defined = macros_.count(rest[0].text) > 0;
        return word == "ifdef" ? defined : !defined;
    }

    // defined NAME and defined(NAME) are answered before expansion, so that the names
    // they test are not expanded.
    std::vector<PTok> replaceDefined(const std::vector<PTok>& toks, int line, bool& ok) {
        // Puts 1 or 0 in place of each test. It runs once, before expansion, so a "defined" that
        // comes out of a macro is just a name like any other.
        std::vector<PTok> out;
        for (size_t i = 0; i < toks.size(); ++i) {
            if (toks[i].kind != PK::Ident || toks[i].text != "defined") {
                out.push_back(toks[i]);
                continue;
            }
            size_t k = i + 1;
            bool paren = k < toks.size() && toks[k].text == "(";
            if (paren) ++k;
            if (k >= toks.size() || toks[k].kind != PK::Ident ||
                (paren && (k + 1 >= toks.size() || toks[k + 1].text != ")"))) {
                error(line, "\"defined\" expects a macro name");
                ok = false;
                return out;
            }
            PTok v = toks[i];
            v.kind = PK::Number;
            v.text = macros_.count(toks[k].text) ? "1" : "0";
            out.push_back(v);
            // Left on the last token used, as the loop adds one: for "defined ( A )" starting at
            // 0, k is 2 and i becomes 3.
            i = paren ? k + 1 : k;
        }
        return out;
    }

    // Any error, already reported by the step that found it, makes the condition false.
    bool evaluate(const std::vector<PTok>& rest, int line) {
        bool ok = true;
        std::vector<PTok> toks = replaceDefined(rest, line, ok);
        if (!ok) return false;
        toks = expand(std::move(toks), 0);
        if (stopped_) return false;
        if (toks.empty()) {
            error(line, "#if with no expression");
            return false;
        }
        // The evaluator refers to toks without copying it, so toks must stay as it is until the
        // value has been read.
        Eval e{*this, toks, 0, line, true, 0};
        int64_t v = e.conditional();
        // A whole expression must use up every token; "#if 1 2" stops after the 1 and is refused
        // here.
        if (e.ok && e.pos < toks.size()) e.fail("\"" + toks[e.pos].text + "\" in #if expression");
        return e.ok && v != 0;
    }

    // Integer expressions of #if, evaluated in 64 bits with wrap-around; names left after
    // expansion are 0.
    struct Eval {
        Preprocessor& pp;
        const std::vector<PTok>& t;
        size_t pos;
        int line;
        // Cleared by the first error and not set again. The parsing functions then return quickly,
        // and later messages are held back.
        bool ok;
        // Counts conditional and unary calls together, since parentheses and chains of prefix
        // operators both deepen the native stack.
        int depth;

        void fail(const std::string& text) {
            if (ok) pp.error(line, text);
            ok = false;
        }
        bool at(const char* s) const { return pos < t.size() && t[pos].text == s; }
        bool take(const char* s) {
            if (!at(s)) return false;
            ++pos;
            return true;
        }
        // Sums are done unsigned, where overflow wraps, because signed overflow is undefined in
        // C++.
        static int64_t wrap(uint64_t v) { return static_cast<int64_t>(v); }

        int64_t conditional() {
            if (++depth > pp.lim_.nesting) {
                fail("#if expression nested too deeply");
                return 0;
            }
            // The levels in the table start at 1, so 0 admits every binary operator.
            int64_t c = binary(0);
            if (ok && take("?")) {
                int64_t a = conditional();
                if (!take(":")) fail("expected \":\" in #if expression");
                // Reads a whole conditional again, so "a ? b : c ? d : e" groups to the right.
                int64_t b = conditional();
                c = c != 0 ? a : b;
            }
            --depth;
            return c;
        }

        static int precedence(const std::string& op) {
            static const std::map<std::string, int> table = {
                {"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4},  {"&", 5},  {"==", 6},
                {"!=", 6}, {"<", 7},  {">", 7}, {"<=", 7}, {">=", 7}, {"<<", 8},
                {">>", 8}, {"+", 9},  {"-", 9}, {"*", 10}, {"/", 10}, {"%", 10}};
            // The -1 for other tokens, such as ")", "?" or ":", is what ends the loop in binary.
            auto it = table.find(op);
            return it == table.end() ? -1 : it->second;
        }

        // Operators of one level and above, left to right, by precedence climbing: the
        // recursion is as deep as the number of levels, not the length of the expression.
        int64_t binary(int minLevel) {
            int64_t lhs = unary();
            while (ok && pos < t.size()) {
                int level = precedence(t[pos].text);
                if (level < 0 || level < minLevel) break;
                std::string op = t[pos++].text;
                // Asking for a higher level on the right makes equal operators group to the left:
                // 8-3-2 reads 3 alone, gives 5, then 3. In 1+2*3 the "*" is at a higher level, so
                // the right side is 6.
                int64_t rhs = binary(level + 1);
                lhs = apply(op, lhs, rhs);
            }
            return lhs;
        }

        int64_t apply(const std::string& op, int64_t a, int64_t b) {
            uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
            if (op == "||") return a != 0 || b != 0;
            if (op == "&&") return a != 0 && b != 0;
            if (op == "|") return wrap(ua | ub);
            if (op == "^") return wrap(ua ^ ub);
            if (op == "&") return wrap(ua & ub);
            if (op == "==") return a == b;
            if (op == "!=") return a != b;
            if (op == "<") return a < b;
            if (op == ">") return a > b;
            if (op == "<=") return a <= b;
            if (op == ">=") return a >= b;
            // C++ leaves a 64-bit shift by a negative count or by more than 63 undefined, so those
            // get fixed answers: 0, or -1 when a negative value is shifted right.
            if (op == "<<") return b < 0 || b > 63 ? 0 : wrap(ua << b);
            if (op == ">>") return b < 0 || b > 63 ? (a < 0 ? -1 : 0) : a >> b;
            if (op == "+") return wrap(ua + ub);
            if (op == "-") return wrap(ua - ub);
            if (op == "*") return wrap(ua * ub);
            // Only "/" and "%" are left at this point.
            if (b == 0) {
                fail("division by zero in #if expression");
                return 0;
            }
            // The true quotient, 2^63, does not fit, and the division can trap on some processors.
            // The quotient wraps to INT64_MIN and the remainder is 0.
            if (a == INT64_MIN && b == -1) return op == "/" ? INT64_MIN : 0;
            return op == "/" ? a / b : a % b;
        }

        int64_t unary() {
            if (!ok) return 0;
            // A long run such as "!!!!1" calls itself once for each sign, so it is bounded in the
            // same way as parentheses.
            if (++depth > pp.lim_.nesting) {
                fail("#if expression nested too deeply");
                return 0;
            }
            int64_t v = 0;
            if (take("-"))
                v = wrap(0 - static_cast<uint64_t>(unary()));
            else if (take("+"))
                v = unary();
            else if (take("!"))
                v = unary() == 0;
            else if (take("~"))
                v = wrap(~static_cast<uint64_t>(unary()));
            else
                v = primary();
            --depth;
            return v;
        }

        int64_t primary() {
            if (pos >= t.size()) {
                fail("#if expression ends too early");
                return 0;
            }
            const PTok& k = t[pos];
            if (take("(")) {
                // Starts again at the lowest level, so anything may stand in parentheses, "?:"
                // included.
                int64_t v = conditional();
                if (!take(")")) fail("expected \")\" in #if expression");
                return v;
            }
            ++pos;
            // Names that are still here are not macros: true is 1 and every other name, false
            // among them, is 0.
            if (k.kind == PK::Ident) {
                if (k.text == "true") return 1;
                return 0;
            }
            if (k.kind == PK::Number) return number(k.text);
            fail("\"" + k.text + "\" in #if expression");
            return 0;
        }

        // Reads the digits that fit the base and takes what is left as the suffix. "0x1F" gives
        // 1*16 + 15 = 31. In "08" the 8 is no octal digit, so it becomes a suffix and is refused,
        // as is the ".5" of "1.5".
        int64_t number(const std::string& s) {
            size_t i = 0;
            int base = 10;
            if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
                base = 16;
                i = 2;
            } else if (s[0] == '0') {
                base = 8;
            }
            uint64_t v = 0;
            size_t digits = 0;
            for (; i < s.size(); ++i, ++digits) {
                char c = s[i];
                int d = isDigit(c)               ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : 99;
                if (d >= base) break;
                // Unsigned, so a number too large for 64 bits wraps.
                v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
            }
            std::string suffix = s.substr(i);
            // Setting this bit turns ASCII capitals into small letters, so "UL" is compared as
            // "ul".
            for (char& c : suffix)
                c = static_cast<char>(c | 0x20);
            if ((base == 16 && digits == 0) ||
                (suffix != "" && suffix != "u" && suffix != "l" && suffix != "ul" &&
                 suffix != "lu" && suffix != "ll" && suffix != "ull" && suffix != "llu")) {
                fail("\"" + s + "\" is not an integer (#if takes integers only)");
                return 0;
            }
            return wrap(v);
        }
    };

    // ---- output -------------------------------------------------------------------------

    void emitLine(const std::string& text, int line) {
        res_.text += text;
        res_.text += '\n';
        res_.lines.push_back({file_, line});
    }

    // Expands the waiting text and writes it out, leaving pending empty on every path. After a
    // stop the text is dropped.
    void flush(std::vector<PTok>& pending) {
        if (pending.empty() || stopped_) {
            pending.clear();
            return;
        }
        // A text already past the bound is refused before it is expanded (even though
        // macros that expand to nothing could have brought it back under).
        if (outputTokens_ + pending.size() > lim_.outputTokens) {
            stop(pending[0].line, "the preprocessed text is too large");
            pending.clear();
            return;
        }
        std::vector<PTok> toks = expand(std::move(pending), 0);
        pending.clear();
        outputTokens_ += toks.size();
        // Checked again because the expansion may have made the text longer.
        if (outputTokens_ > lim_.outputTokens) {
            stop(toks.empty() ? 0 : toks[0].line, "the preprocessed text is too large");
            return;
        }
        std::string text;
        // No line begun yet; real line numbers are not negative.
        int line = -1;
        bool prevMacro = false;
        for (const PTok& t : toks) {
            if (t.line != line) {
                if (line >= 0) emitLine(text, line);
                text.clear();
                line = t.line;
            } else if (t.space || t.fromMacro || prevMacro) {
                // Tokens of an expansion are kept apart on both sides. With "#define NEG -1", the
                // text "-NEG" is written "- - 1"; without blanks it would read as "--1".
                text += ' ';
            }
            text += t.text;
            prevMacro = t.fromMacro;
        }
        if (line >= 0) emitLine(text, line);
    }

    const PreprocessOptions& opt_;
    Diagnostics& diag_;
    const PreprocessLimits& lim_;
    PreprocessResult res_;
    // An index into res_.files for the file now being read.
    int file_ = 0;
    std::unordered_map<std::string, Macro> macros_;
    // Counts up and is not reused, so a macro that was removed cannot be mistaken for a later one
    // in a hide set.
    int nextMacroId_ = 1;
    // The hide sets by number. They are only added to, so a number held by a token stays valid for
    // the whole run.
    std::vector<std::vector<int>> sets_;
    // The way back from a set to its number, used by intern to find duplicates.
    std::map<std::vector<int>, int> setIndex_;
    std::unordered_map<uint64_t, int> setOps_;
    // The paths of the files now open, from the main file to the innermost include.
    std::vector<std::string> stack_;
    std::set<std::string> once_;
    size_t bytes_ = 0;
    size_t work_ = 0;
    size_t outputTokens_ = 0;
    int includes_ = 0;
    // Not cleared during a run: once a bound is passed, the work winds down to the end.
    bool stopped_ = false;
};

} // namespace

// Each call builds a new Preprocessor, so macros and counters do not carry over. A result comes
// back even after errors, so the caller has to ask diag whether it is complete.
PreprocessResult preprocess(const std::string& source, const PreprocessOptions& options,
                            Diagnostics& diag, const PreprocessLimits& limits) {
    Preprocessor pp(options, diag, limits);
    return pp.run(source);
}

} // namespace cgc
