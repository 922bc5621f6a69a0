/*
 * Cuts the whole source text into a token vector in one pass from left to right, with an index, a
 * line counter and a line-start flag as its state. Each turn of the loop looks at the current
 * character and either skips a blank, directive or comment, or takes one word, number, string or
 * operator. Lexical errors go to the diagnostics and the scan carries on, so one run can report
 * several. The keyword and operator tables serve both directions: the scan matches text against
 * them, and messages read spellings back from them.
 */
#include "tokens.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace cgc {

namespace {

struct Keyword {
    const char* text;
    Tok kind;
};

// A word must equal an entry exactly, case included, so "If" stays an identifier. A new keyword
// needs an entry here besides its Tok value, or it lexes as Tok::Ident.
const Keyword kKeywords[] = {
    {"struct", Tok::KwStruct},   {"uniform", Tok::KwUniform}, {"in", Tok::KwIn},
    {"out", Tok::KwOut},         {"inout", Tok::KwInout},     {"const", Tok::KwConst},
    {"static", Tok::KwStatic},   {"return", Tok::KwReturn},   {"if", Tok::KwIf},
    {"else", Tok::KwElse},       {"for", Tok::KwFor},         {"while", Tok::KwWhile},
    {"do", Tok::KwDo},           {"true", Tok::KwTrue},       {"false", Tok::KwFalse},
    {"discard", Tok::KwDiscard},
};

struct Punct {
    const char* text;
    Tok kind;
};

// Longest first, so that "<=" is not read as "<" followed by "=".
const Punct kPuncts[] = {
    {"+=", Tok::PlusAssign},  {"-=", Tok::MinusAssign}, {"*=", Tok::StarAssign},
    {"/=", Tok::SlashAssign}, {"++", Tok::PlusPlus},    {"--", Tok::MinusMinus},
    {"<=", Tok::LessEq},      {">=", Tok::GreaterEq},   {"==", Tok::EqEq},
    {"!=", Tok::NotEq},       {"&&", Tok::AndAnd},      {"||", Tok::OrOr},
    {"(", Tok::LParen},       {")", Tok::RParen},       {"{", Tok::LBrace},
    {"}", Tok::RBrace},       {"[", Tok::LBracket},     {"]", Tok::RBracket},
    {",", Tok::Comma},        {";", Tok::Semicolon},    {":", Tok::Colon},
    {".", Tok::Dot},          {"?", Tok::Question},     {"+", Tok::Plus},
    {"-", Tok::Minus},        {"*", Tok::Star},         {"/", Tok::Slash},
    {"%", Tok::Percent},      {"=", Tok::Assign},       {"<", Tok::Less},
    {">", Tok::Greater},      {"!", Tok::Not},
};

// The cast is needed because isalpha and isalnum are undefined for negative values, which bytes
// from 0x80 up are where char is signed.
bool isIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// Every branch of the loop must move i forward before it continues, or the scan would never end.
// Looking ahead to src[i + 1] is always preceded by a check against n.
std::vector<Token> tokenize(const std::string& src, Diagnostics& diag) {
    std::vector<Token> out;
    size_t i = 0;
    const size_t n = src.size();
    int line = 1;
    bool lineStart = true;
    while (i < n) {
        char c = src[i];
        if (c == '\n') {
            ++line;
            ++i;
            lineStart = true;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        // Only blanks may stand before the '#': any other character, even one that opens a
        // comment, clears lineStart. A '#' met later on the line is reported as an unexpected
        // character.
        if (lineStart && c == '#') {
            // There is no preprocessor: #pragma and #line change nothing and
            // are skipped; any other directive would silently change the
            // meaning of the text, so it is refused.
            size_t s = i + 1;
            while (s < n && (src[s] == ' ' || src[s] == '\t'))
                ++s;
            size_t e = s;
            while (e < n && isIdentChar(src[e]))
                ++e;
            std::string word = src.substr(s, e - s);
            if (word != "pragma" && word != "line")
                diag.error(line, kErrLex, "preprocessor directive #" + word + " is not supported");
            // Stops on the line feed without taking it, so that the main loop counts the line and
            // sets lineStart again.
            while (i < n && src[i] != '\n')
                ++i;
            continue;
        }
        lineStart = false;
        if (c == '/' && i + 1 < n && src[i + 1] == '/') {
            while (i < n && src[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && src[i + 1] == '*') {
            // Kept apart because line advances inside the comment, and an unterminated one is
            // reported where it opens.
            int startLine = line;
            i += 2;
            while (i + 1 < n && !(src[i] == '*' && src[i + 1] == '/')) {
                if (src[i] == '\n') ++line;
                ++i;
            }
            if (i + 1 >= n) {
                diag.error(startLine, kErrLex, "unterminated comment");
                i = n;
            } else {
                i += 2;
            }
            continue;
        }
        Token t;
        t.line = line;
        if (isIdentStart(c)) {
            size_t s = i;
            while (i < n && isIdentChar(src[i]))
                ++i;
            t.text = src.substr(s, i - s);
            t.kind = Tok::Ident;
            for (const Keyword& k : kKeywords)
                if (t.text == k.text) t.kind = k.kind;
            out.push_back(std::move(t));
            continue;
        }
        // A leading point needs a digit after it: ".5" is a number, while the point in "a.x" is
        // Tok::Dot. Signs are not part of a number, so "-1" gives Tok::Minus and then 1.
        if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(src[i + 1]))) {
            size_t s = i;
            bool real = false;
            while (i < n && isDigit(src[i]))
                ++i;
            if (i < n && src[i] == '.') {
                real = true;
                ++i;
                while (i < n && isDigit(src[i]))
                    ++i;
            }
            // i moves past the 'e' only when a digit follows the optional sign. "1e-3" is read
            // whole; in "1e+" the 'e' stays behind and makes the number malformed below.
            if (i < n && (src[i] == 'e' || src[i] == 'E')) {
                size_t e = i + 1;
                if (e < n && (src[e] == '+' || src[e] == '-')) ++e;
                if (e < n && isDigit(src[e])) {
                    real = true;
                    i = e;
                    while (i < n && isDigit(src[i]))
                        ++i;
                }
            }
            // Cut before the suffix, so that strtod gets the bare value, while t.text keeps the
            // suffix: "2.5h" has the number 2.5 and the text "2.5h".
            std::string digits = src.substr(s, i - s);
            // Cg's suffixes for float, half and fixed literals.
            if (i < n && (src[i] == 'f' || src[i] == 'F' || src[i] == 'h' || src[i] == 'H' ||
                          src[i] == 'x' || src[i] == 'X')) {
                real = true;
                ++i;
            }
            // Anything wordlike still attached spoils the number, and the whole run is dropped
            // without a token. "0x10" ends here: "0" is the digits, 'x' passes for a suffix and
            // "10" is left over.
            if (i < n && isIdentChar(src[i])) {
                while (i < n && isIdentChar(src[i]))
                    ++i;
                diag.error(line, kErrLex, "malformed number \"" + src.substr(s, i - s) + "\"");
                continue;
            }
            t.kind = Tok::Number;
            t.text = src.substr(s, i - s);
            t.number = std::strtod(digits.c_str(), nullptr);
            // A suffix is enough to make a literal real: "1" is an integer, "1f" is not, though
            // both hold the value 1.
            t.isInteger = !real;
            out.push_back(std::move(t));
            continue;
        }
        // A backslash has no special meaning, so the next quote ends the string. Without one on
        // the same line, the rest of that line is dropped and the line feed is left to the main
        // loop.
        if (c == '"') {
            size_t e = i + 1;
            while (e < n && src[e] != '"' && src[e] != '\n')
                ++e;
            if (e >= n || src[e] != '"') {
                diag.error(line, kErrLex, "a string without its closing '\"'");
                i = e;
                continue;
            }
            t.kind = Tok::String;
            t.text = src.substr(i + 1, e - i - 1);
            i = e + 1;
            out.push_back(std::move(t));
            continue;
        }
        bool matched = false;
        for (const Punct& p : kPuncts) {
            size_t len = std::strlen(p.text);
            // compare shortens the range at the end of src, so a final "<" is tested against "<="
            // without reading beyond the text.
            if (src.compare(i, len, p.text) == 0) {
                t.kind = p.kind;
                t.text = p.text;
                i += len;
                matched = true;
                break;
            }
        }
        if (matched) {
            out.push_back(std::move(t));
            continue;
        }
        char shown[16];
        unsigned char uc = static_cast<unsigned char>(c);
        if (uc >= 32 && uc < 127)
            std::snprintf(shown, sizeof shown, "'%c'", c);
        else
            std::snprintf(shown, sizeof shown, "0x%02x", uc);
        diag.error(line, kErrLex, std::string("unexpected character ") + shown);
        ++i;
    }
    // Added even for an empty source, so the list is never empty. It carries the last line
    // reached.
    Token end;
    end.kind = Tok::End;
    end.line = line;
    out.push_back(end);
    return out;
}

// Returns pointers to string literals, which the caller must not free. Kinds with varying text get
// a general name; the others are looked up in the lexer's own tables, so a message shows what the
// source would contain.
const char* tokName(Tok kind) {
    switch (kind) {
    case Tok::End:
        return "end of file";
    case Tok::Ident:
        return "identifier";
    case Tok::Number:
        return "number";
    case Tok::String:
        return "string";
    default:
        break;
    }
    for (const Punct& p : kPuncts)
        if (p.kind == kind) return p.text;
    for (const Keyword& k : kKeywords)
        if (k.kind == kind) return k.text;
    return "token";
}

} // namespace cgc
