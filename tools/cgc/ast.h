// The syntax tree: what the parser builds and the type checker annotates.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "tokens.h"

namespace cgc {

struct StructDecl;

enum class Base { Void, Bool, Int, Float, Sampler, Struct, Error };

// A value type. Scalars and vectors have rows 1 and cols 1 to 4; matrices have
// rows and cols 1 to 4 and isMatrix set (a matrix floatRxC has R rows of C
// components). Half and fixed types compute as float; isHalf only remembers
// the spelling.
struct Type {
    Base base = Base::Void;
    int rows = 1;
    int cols = 1;
    bool isMatrix = false;
    bool isHalf = false;
    std::string samplerKind; // "1D", "2D", "3D", "RECT", "CUBE"; empty for plain sampler
    const StructDecl* st = nullptr;
    int arraySize = 0; // above 0: an array of that many values of the type without it

    static Type scalar(Base b) {
        Type t;
        t.base = b;
        return t;
    }
    static Type vec(Base b, int n) {
        Type t;
        t.base = b;
        t.cols = n;
        return t;
    }
    static Type error() { return scalar(Base::Error); }
    bool isNumeric() const {
        return arraySize == 0 && (base == Base::Float || base == Base::Int || base == Base::Bool);
    }
    bool isArray() const { return arraySize > 0; }
    Type element() const {
        Type e = *this;
        e.arraySize = 0;
        return e;
    }
    // Constant registers one value of the type takes.
    int registerRows() const { return (isMatrix ? rows : 1) * (arraySize > 0 ? arraySize : 1); }
    // A scalar or vector of a numeric base.
    bool isVector() const { return isNumeric() && !isMatrix; }
    bool isScalar() const { return isVector() && cols == 1; }
    bool isError() const { return base == Base::Error; }
    bool operator==(const Type& o) const {
        return base == o.base && rows == o.rows && cols == o.cols && isMatrix == o.isMatrix &&
               samplerKind == o.samplerKind && st == o.st && arraySize == o.arraySize;
    }
    // The spelling used in messages and in binding statements ("float4x4").
    std::string name() const;
};

struct Expr;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;

// A named storage place: a global, a parameter or a local variable.
struct Symbol {
    enum Kind { Global, Param, Local } kind = Local;
    std::string name;
    Type type;
    int line = 0;
    bool isUniform = false; // a global without static, or an entry parameter marked uniform
    bool isConst = false;   // a static const global or a const local
    bool isOut = false;     // out or inout parameter
    bool isIn = true;       // in or inout parameter
    std::string semantic;   // as written, upper case kept
    std::string reg;        // register(...) binding as written ("c4", "s0"), or empty
    Expr* init = nullptr;   // initialiser of a global (owned by Program::globalInits)
    int uniformId = -1;     // index into the program's uniform table, set by lowering
};

enum class ExprKind {
    Number,    // number, isInteger
    Bool,      // number 0 or 1
    Name,      // name -> sym
    Unary,     // op args[0]; Minus, Not, Plus, pre/post ++ --
    Binary,    // op args[0] args[1]
    Assign,    // op (Assign or compound) args[0] = args[1]
    Ternary,   // args[0] ? args[1] : args[2]
    Call,      // name(args...) -> func or intrinsic
    Construct, // ctype(args...)
    Member,    // args[0].name -> swizzle or struct member
    Index,     // args[0][args[1]]
    InitList,  // { args... }, in an initialiser; type is the type it initialises
};

struct FuncDecl;

struct Expr {
    ExprKind kind = ExprKind::Number;
    int line = 0;
    Tok op = Tok::End;
    double number = 0;
    bool isInteger = false;
    bool postfix = false; // x++ rather than ++x
    std::string name;
    std::vector<ExprPtr> args;
    Type ctype;    // the type of a Construct
    int depth = 1; // levels of the tree below and including this node

    // Filled in by the type checker.
    Type type;
    Symbol* sym = nullptr;
    const FuncDecl* func = nullptr;
    int intrinsic = -1;
    int swizzle[4] = {0, 1, 2, 3};
    int swizzleLen = 0; // 0: not a swizzle
    int member = -1;    // struct member index
    bool lvalue = false;
};

enum class StmtKind {
    Block,
    VarDecl,
    Expr,
    Return,
    If,
    For,
    While,
    Empty,
    Discard,
    Break,
    Continue
};

struct Stmt {
    StmtKind kind = StmtKind::Empty;
    int line = 0;
    std::vector<StmtPtr> body;   // Block
    std::unique_ptr<Symbol> var; // VarDecl
    ExprPtr expr;                // VarDecl init, Expr, Return value, If/For/While cond
    StmtPtr init, then, els;     // For init; If then/else; For/While body in `then`
    bool scoped = true;          // Block: false for the declarations of one statement
    ExprPtr step;                // For step
};

struct Member {
    Type type;
    std::string name;
    std::string semantic;
    std::string reg; // register(...) binding, for a uniform member
    int line = 0;
    bool isUniform = false; // declared uniform: a parameter of the program, not a varying
};

struct StructDecl {
    std::string name;
    std::vector<Member> members;
    int line = 0;
    int depth = 1;       // 1 + the deepest struct among the members
    long components = 0; // scalars in one value of the struct
    int find(const std::string& n) const {
        for (size_t i = 0; i < members.size(); ++i)
            if (members[i].name == n) return static_cast<int>(i);
        return -1;
    }
};

// An error found while parsing a function, reported only if it is used.
struct DeferredError {
    int line = 0;
    int code = 0;
    std::string text;
};

struct FuncDecl {
    Type ret;
    std::string name;
    std::string semantic; // of the return value
    std::vector<std::unique_ptr<Symbol>> params;
    StmtPtr body; // null for a prototype and for a function that did not parse
    int line = 0;
    std::vector<DeferredError> errors; // why the function did not parse; empty if it did
};

struct Program {
    std::vector<std::unique_ptr<StructDecl>> structs;
    std::vector<std::unique_ptr<FuncDecl>> funcs;
    std::vector<std::unique_ptr<Symbol>> globals;
    std::vector<ExprPtr> globalInits; // owned initialisers of globals
};

} // namespace cgc
