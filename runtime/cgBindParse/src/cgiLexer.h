// Scanner of the binding comments in the compiler's object output. Only lines that begin
// with "#" or "//" are read; everything else is assembler text and is skipped unseen.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Cg/cgiParseData.h"

// The value handed with each token: which member is set depends on the token.
union cgiTokenValue {
    int32_t Integer;
    double Number;
    cgiParseString* String;
    char Character;
};

// Token numbers; single-character tokens use the character's code.
enum cgiTokenNumber {
    cgiTokEnd = 0,
    cgiTokProfile = 257,
    cgiTokSemantic = 258,
    cgiTokProgram = 259,
    cgiTokVar = 260,
    cgiTokVin = 261,
    cgiTokVout = 262,
    cgiTokConst = 263,
    cgiTokDefault = 264,
    cgiTokIdent = 265,
    cgiTokType = 266,
    cgiTokInteger = 267,
    cgiTokFloat = 268,
    cgiTokCharacter = 269,
};

// Longest identifier plus one, and the line buffer's size.
enum { MAX_STR_LEN = 4096 };

extern cgiTokenValue cgiLexValue;

void cgiLexSetFile(FILE* fp);
void cgiLexSetText(const char* buf);
int cgiLex();
// The number of the input line that holds the token scanned last (a line longer than the
// line buffer counts once per piece), or 0 once the input has ended.
int cgiLexLineNumber();

bool cgiReadLine();
bool cgiNextBindingLine();
int cgiMatchKeyword(const char* buf, const char* keyword);
int cgiScanFloat(const char* buf);
int cgiScanInt(const char* buf);
int cgiScanIdent(const char* buf);
