// Scanner of the binding comments: selects the comment lines of the compiler's object output
// and splits them into tokens for the grammar.
#include "cgiLexer.h"

#include <cstdlib>
#include <cstring>

#include "cg_internal.h"

#define CGI_MODULE "runtime/cgBindParse/src/cgiLexer"

cgiTokenValue cgiLexValue;

static FILE* LexFile = NULL;
static const char* LexText = NULL;
static bool LexSourceSet = false;
static char LineBuffer[MAX_STR_LEN];
static char* Cursor = NULL;
// The token before the cursor on the current line; cgiTokEnd at the start of a line. The
// keywords name statements and var types, and the same words are valid Cg names, which the
// compiler writes into those statements: a word is taken for a keyword only where a
// statement or a var type may begin.
static int PrevToken = cgiTokEnd;
static int LineNumber = 0;

void cgiLexSetFile(FILE* fp) {
    CGI_ASSERT(fp != NULL);
    LexFile = fp;
    LexText = NULL;
    LexSourceSet = true;
    Cursor = NULL;
    PrevToken = cgiTokEnd;
    LineNumber = 0;
}

void cgiLexSetText(const char* buf) {
    CGI_ASSERT(buf != NULL);
    LexFile = NULL;
    LexText = buf;
    LexSourceSet = true;
    Cursor = NULL;
    PrevToken = cgiTokEnd;
    LineNumber = 0;
}

static bool cgiIsDigit(char c) {
    return c >= '0' && c <= '9';
}
static bool cgiIsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
static bool cgiIsIdentChar(char c) {
    return cgiIsLetter(c) || cgiIsDigit(c) || c == '_';
}

int cgiLexLineNumber() {
    return Cursor != NULL ? LineNumber : 0;
}

bool cgiReadLine() {
    if (LexText == NULL) {
        FILE* fp = LexSourceSet ? LexFile : stdin;
        if (fgets(LineBuffer, MAX_STR_LEN - 1, fp) == NULL) return false;
        LineNumber++;
        return true;
    }
    if (*LexText == '\0') return false;
    LineNumber++;
    // A line longer than a stream would deliver at once comes in the same pieces of at most
    // MAX_STR_LEN - 2 characters, line feed included.
    size_t len = 0;
    while (LexText[len] != '\0' && LexText[len] != '\n' && len < MAX_STR_LEN - 2)
        len++;
    if (LexText[len] == '\n' && len < MAX_STR_LEN - 2) len++;
    memcpy(LineBuffer, LexText, len);
    LineBuffer[len] = '\0';
    LexText += len;
    return true;
}

bool cgiNextBindingLine() {
    while (cgiReadLine()) {
        if (LineBuffer[0] == '#') {
            Cursor = LineBuffer + 1;
            PrevToken = cgiTokEnd;
            return true;
        }
        if (LineBuffer[0] == '/' && LineBuffer[1] == '/') {
            Cursor = LineBuffer + 2;
            PrevToken = cgiTokEnd;
            return true;
        }
    }
    Cursor = NULL;
    return false;
}

int cgiMatchKeyword(const char* buf, const char* keyword) {
    CGI_ASSERT(buf != NULL);
    CGI_ASSERT(keyword != NULL);
    int len = (int)strlen(keyword);
    CGI_ASSERT(len > 0);
    if (strncmp(buf, keyword, (size_t)len) != 0 || cgiIsIdentChar(buf[len])) return 0;
    return len;
}

int cgiScanFloat(const char* buf) {
    if (!cgiIsDigit(buf[0]) && buf[0] != '-' && buf[0] != '.') return 0;
    bool point = buf[0] == '.';
    int len = 1;
    while (cgiIsDigit(buf[len]) || (buf[len] == '.' && !point)) {
        if (buf[len] == '.') point = true;
        len++;
    }
    if (buf[len] == 'e' || buf[len] == 'E') {
        int end = len + 1;
        if (buf[end] == '+' || buf[end] == '-') end++;
        while (cgiIsDigit(buf[end]))
            end++;
        if (end > len + 1) len = end;
    }
    return point ? len : 0;
}

int cgiScanInt(const char* buf) {
    if (!cgiIsDigit(buf[0]) && buf[0] != '-') return 0;
    int len = 1;
    while (cgiIsDigit(buf[len]))
        len++;
    return len;
}

int cgiScanIdent(const char* buf) {
    if (!cgiIsLetter(buf[0]) && buf[0] != '_') return 0;
    int ScanLen = 1;
    while (cgiIsIdentChar(buf[ScanLen]))
        ScanLen++;
    CGI_ASSERT(ScanLen < MAX_STR_LEN);
    return ScanLen;
}

struct cgiKeyword {
    const char* Text;
    int Token;
    int Value;
};

// The order matters only among words that share a beginning, and there the identifier rule
// of cgiMatchKeyword already keeps "half" from matching "half2".
static const cgiKeyword Keywords[] = {
    {"profile", cgiTokProfile, 0},   {"semantic", cgiTokSemantic, 0},
    {"program", cgiTokProgram, 0},   {"var", cgiTokVar, 0},
    {"$vin", cgiTokVin, 0},          {"$vout", cgiTokVout, 0},
    {"const", cgiTokConst, 0},       {"default", cgiTokDefault, 0},
    {"texobj1D", cgiTokType, 40},    {"texobj2D", cgiTokType, 41},
    {"texobj3D", cgiTokType, 42},    {"texobjRECT", cgiTokType, 43},
    {"texobjCUBE", cgiTokType, 44},  {"half", cgiTokType, 0},
    {"half2", cgiTokType, 1},        {"half3", cgiTokType, 2},
    {"half4", cgiTokType, 3},        {"half1x1", cgiTokType, 4},
    {"half1x2", cgiTokType, 5},      {"half1x3", cgiTokType, 6},
    {"half1x4", cgiTokType, 7},      {"half2x1", cgiTokType, 8},
    {"half2x2", cgiTokType, 9},      {"half2x3", cgiTokType, 10},
    {"half2x4", cgiTokType, 11},     {"half3x1", cgiTokType, 12},
    {"half3x2", cgiTokType, 13},     {"half3x3", cgiTokType, 14},
    {"half3x4", cgiTokType, 15},     {"half4x1", cgiTokType, 16},
    {"half4x2", cgiTokType, 17},     {"half4x3", cgiTokType, 18},
    {"half4x4", cgiTokType, 19},     {"float", cgiTokType, 20},
    {"float2", cgiTokType, 21},      {"float3", cgiTokType, 22},
    {"float4", cgiTokType, 23},      {"float1x1", cgiTokType, 24},
    {"float1x2", cgiTokType, 25},    {"float1x3", cgiTokType, 26},
    {"float1x4", cgiTokType, 27},    {"float2x1", cgiTokType, 28},
    {"float2x2", cgiTokType, 29},    {"float2x3", cgiTokType, 30},
    {"float2x4", cgiTokType, 31},    {"float3x1", cgiTokType, 32},
    {"float3x2", cgiTokType, 33},    {"float3x3", cgiTokType, 34},
    {"float3x4", cgiTokType, 35},    {"float4x1", cgiTokType, 36},
    {"float4x2", cgiTokType, 37},    {"float4x3", cgiTokType, 38},
    {"float4x4", cgiTokType, 39},    {"sampler1D", cgiTokType, 40},
    {"sampler2D", cgiTokType, 41},   {"sampler3D", cgiTokType, 42},
    {"samplerRECT", cgiTokType, 43}, {"samplerCUBE", cgiTokType, 44},
};

// atoi and atof read the token's own text, not what follows it on the line.
static char TokenText[MAX_STR_LEN];
static const char* cgiTokenText(int len) {
    memcpy(TokenText, Cursor, (size_t)len);
    TokenText[len] = '\0';
    return TokenText;
}

// Where a keyword may stand. A statement begins a line, or follows the last token of a
// statement on a line that chains them (a var statement ends in its flag, a semantic
// statement in a name, a const statement in a number); a var type follows "var". Anywhere
// else (after a type word, a '.', a ':', a statement word) the word is a name.
static bool cgiKeywordAllowed(const cgiKeyword& keyword) {
    if (keyword.Token == cgiTokVin || keyword.Token == cgiTokVout) return true;
    if (keyword.Token == cgiTokType) return PrevToken == cgiTokVar;
    return PrevToken == cgiTokEnd || PrevToken == cgiTokIdent || PrevToken == cgiTokInteger ||
           PrevToken == cgiTokFloat;
}

static int cgiScanToken();

int cgiLex() {
    int token = cgiScanToken();
    PrevToken = token == '\n' ? cgiTokEnd : token;
    return token;
}

static int cgiScanToken() {
    for (;;) {
        if (Cursor == NULL || *Cursor == '\0') {
            if (!cgiNextBindingLine()) return cgiTokEnd;
        }
        char* start = Cursor;
        while (*Cursor == ' ' || *Cursor == '\t' || *Cursor == '\r')
            Cursor++;
        if (Cursor == start) break;
    }

    char c = *Cursor;
    if (strchr("\n(),.:=[]", c) != NULL) {
        Cursor++;
        return (unsigned char)c;
    }
    for (const cgiKeyword& keyword : Keywords) {
        if (!cgiKeywordAllowed(keyword)) continue;
        int len = cgiMatchKeyword(Cursor, keyword.Text);
        if (len > 0) {
            Cursor += len;
            cgiLexValue.Integer = keyword.Value;
            return keyword.Token;
        }
    }
    int len = cgiScanFloat(Cursor);
    if (len > 0) {
        cgiLexValue.Number = atof(cgiTokenText(len));
        Cursor += len;
        return cgiTokFloat;
    }
    len = cgiScanInt(Cursor);
    if (len > 0) {
        // atoi's own conversion, without its undefined behaviour on overflow.
        cgiLexValue.Integer = (int32_t)strtol(cgiTokenText(len), NULL, 10);
        Cursor += len;
        return cgiTokInteger;
    }
    len = cgiScanIdent(Cursor);
    if (len > 0) {
        cgiLexValue.String = cgiNewParseString(cgiTokenText(len));
        Cursor += len;
        return cgiTokIdent;
    }
    cgiLexValue.Character = c;
    Cursor++;
    return cgiTokCharacter;
}
