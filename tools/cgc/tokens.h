// The lexer: Cg source text to a flat list of tokens with line numbers.
#pragma once
#include <string>
#include <vector>

#include "diag.h"

namespace cgc {

enum class Tok {
    End,
    Ident,
    Number, // integer or real literal; Token::number holds its value
    String, // "text" on one line; Token::text holds it without the quotes
    // punctuation and operators
    LParen,
    RParen,
    LBrace,
    RBrace,
    LBracket,
    RBracket,
    Comma,
    Semicolon,
    Colon,
    Dot,
    Question,
    Plus,
    Minus,
    Star,
    Slash,
    Percent,
    Assign,
    PlusAssign,
    MinusAssign,
    StarAssign,
    SlashAssign,
    PlusPlus,
    MinusMinus,
    Less,
    Greater,
    LessEq,
    GreaterEq,
    EqEq,
    NotEq,
    AndAnd,
    OrOr,
    Not,
    // keywords
    KwStruct,
    KwUniform,
    KwIn,
    KwOut,
    KwInout,
    KwConst,
    KwStatic,
    KwReturn,
    KwIf,
    KwElse,
    KwFor,
    KwWhile,
    KwDo,
    KwTrue,
    KwFalse,
    KwDiscard,
};

struct Token {
    Tok kind = Tok::End;
    std::string text;
    double number = 0;
    bool isInteger = false;
    int line = 0;
};

// Splits the source into tokens. Lines that begin with '#' (preprocessor
// directives) are skipped; comments of both C forms are blanks. Lexical errors
// are reported and the offending character dropped, so the list always ends
// with a Tok::End token.
std::vector<Token> tokenize(const std::string& source, Diagnostics& diag);

// The spelling of a token kind, for messages.
const char* tokName(Tok kind);

} // namespace cgc
