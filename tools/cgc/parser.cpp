/*
 * Turns a token list into a Program tree by recursive descent. parse() runs a Parser whose cursor
 * moves through topLevel() into declarations, statements and expressions, with precedence climbing
 * for binary operators. Type names are resolved against the built-in words and the structs
 * finished so far, so a struct must come before its first use; variable and function names stay as
 * text in the nodes. A syntax error is recorded by report() and unwound with SyntaxError, which
 * function() catches to skip one bad function and run() catches to stop. Size and depth limits are
 * checked as the tree grows.
 */
#include "parser.h"

#include <algorithm>
#include <cstring>

namespace cgc {

namespace {

// Nesting deeper than this is refused, so that hostile input cannot exhaust
// the stack of the recursive descent.
const int kMaxDepth = 200;
// Operator chains are parsed in loops, so they build trees deeper than the
// parser's own nesting; every later phase walks those trees recursively, and
// this bound keeps those walks within the default stack.
const int kMaxExprDepth = 256;
// Structs inside structs, for the same reason.
const int kMaxStructDepth = 16;
// Arrays are unrolled into their elements, and every value is copied
// whole where control flow merges; these keep one value small.
const int kMaxArraySize = 256;
const long kMaxComponents = 4096;

// Counts the numbers one value of the type holds: float3x4 m[10] gives 3 * 4 * 10 = 120. A struct
// brings the total that structDecl() summed, so its members are not walked again.
long componentsOf(const Type& t) {
    long n = t.base == Base::Struct ? t.st->components : t.isMatrix ? t.rows * t.cols : t.cols;
    return t.arraySize > 0 ? n * t.arraySize : n;
}

// Carries no message: whoever throws it has already called report(), so a catcher only decides
// where parsing goes on.
struct SyntaxError {};

// C0, C12, c95: a constant register named as a semantic.
bool isConstantRegister(const std::string& w) {
    // One or two digits are accepted, so c0 to c99 pass, while c100 and COLOR are too long and
    // remain ordinary semantics.
    if (w.size() < 2 || w.size() > 3 || (w[0] != 'C' && w[0] != 'c')) return false;
    for (size_t i = 1; i < w.size(); ++i)
        if (w[i] < '0' || w[i] > '9') return false;
    return true;
}

// Reads what follows the base word: nothing is a scalar, "3" a vector of 3, "4x3" a matrix of 4
// rows and 3 columns. `t` may be partly filled in when this returns false, so callers pass a
// scratch Type.
bool parseDims(const char* p, Type& t) {
    if (*p == 0) return true;
    if (*p < '1' || *p > '4') return false;
    t.cols = *p - '0';
    ++p;
    if (*p == 0) return true;
    if (*p != 'x' || p[1] < '1' || p[1] > '4' || p[2] != 0) return false;
    // The first digit was stored as a vector width; the "x" shows that it was the row count, so it
    // moves over before the second digit takes its place.
    t.rows = t.cols;
    t.cols = p[1] - '0';
    t.isMatrix = true;
    return true;
}

} // namespace

// Recognises the built-in type words and writes `out` only on success. parseType() and atType()
// try it before the struct list, so a struct named like a built-in type is not reached by its bare
// name.
bool builtinType(const std::string& w, Type& out) {
    Type t;
    const char* s = w.c_str();
    struct Prefix {
        const char* text;
        Base base;
        bool half;
    };
    static const Prefix kPrefixes[] = {{"float", Base::Float, false},
                                       {"half", Base::Float, true},
                                       {"fixed", Base::Float, true},
                                       {"int", Base::Int, false},
                                       {"bool", Base::Bool, false}};
    if (w == "void") {
        out = Type::scalar(Base::Void);
        return true;
    }
    if (w == "sampler") {
        t.base = Base::Sampler;
        out = t;
        return true;
    }
    // A plain "sampler" was accepted above without a kind; these record theirs, so sampler2D gets
    // "2D". A suffix not listed falls through to the prefixes, matches none of them and yields
    // false.
    for (const char* k : {"1D", "2D", "3D", "RECT", "CUBE"}) {
        if (w == std::string("sampler") + k) {
            t.base = Base::Sampler;
            t.samplerKind = k;
            out = t;
            return true;
        }
    }
    for (const Prefix& p : kPrefixes) {
        size_t n = std::strlen(p.text);
        if (w.compare(0, n, p.text) == 0) {
            t.base = p.base;
            t.isHalf = p.half;
            // No word can start with two of these prefixes, so a bad suffix settles the answer at
            // once: "float5" and "floaty" are not types, and stay free to be names.
            if (!parseDims(s + n, t)) return false;
            out = t;
            return true;
        }
    }
    return false;
}

namespace {

// Holds the cursor and the tree under construction for a single parse. It keeps references to the
// tokens and the diagnostics, so both must outlive it, and run() moves the tree out, so it can be
// called once.
class Parser {
  public:
    Parser(const std::vector<Token>& toks, Diagnostics& diag) : toks_(toks), diag_(diag) {}

    // Returns a program even after a syntax error, holding what was finished before it, so the
    // caller has to consult the diagnostics. The loop ends only at Tok::End, which therefore has
    // to be the last token of the list.
    std::unique_ptr<Program> run() {
        prog_ = std::make_unique<Program>();
        try {
            while (peek().kind != Tok::End)
                topLevel();
        } catch (SyntaxError&) {
        }
        return std::move(prog_);
    }

  private:
    // Looking past the end gives the last token again, so lookahead needs no bounds checks. The
    // list must not be empty.
    const Token& peek(int k = 0) const {
        size_t i = pos_ + k;
        return i < toks_.size() ? toks_[i] : toks_.back();
    }
    // The cursor stops on the last token instead of passing it. The reference points into the
    // token list, which the parser does not change, so it stays valid after later calls and
    // callers can read a token they have already stepped over.
    const Token& next() {
        const Token& t = peek();
        if (pos_ + 1 < toks_.size()) ++pos_;
        return t;
    }
    bool accept(Tok k) {
        if (peek().kind != k) return false;
        next();
        return true;
    }
    // Errors inside a function's definition are kept with the function and
    // reported only if the entry reaches it (see function()).
    void report(int line, int code, const std::string& text) {
        if (capture_)
            capture_->push_back({line, code, text});
        else
            diag_.error(line, code, text);
    }

    // The cursor must still be on the offending token, because the message quotes it: syntax
    // error: expected ";", found "}". Being noreturn, it lets primary() end without returning a
    // value.
    [[noreturn]] void fail(const std::string& what) {
        const Token& t = peek();
        std::string got = t.kind == Tok::End ? "end of file" : "\"" + t.text + "\"";
        report(t.line, kErrSyntax, "syntax error: " + what + ", found " + got);
        throw SyntaxError{};
    }
    // Takes the line explicitly, because a size is known to be too large only after the cursor has
    // moved beyond the declaration's own tokens.
    [[noreturn]] void limit(int line, const std::string& text) {
        report(line, kErrLimit, text);
        throw SyntaxError{};
    }
    const Token& expect(Tok k, const char* what) {
        if (peek().kind != k) fail(std::string("expected ") + what);
        return next();
    }

    // Counts nested calls, not source brackets. One pair of parentheses passes through expr(),
    // binary() and unary() and so costs three levels, which means 200 levels hold fewer than 70
    // nested pairs. Any new recursive path needs a guard somewhere on its cycle.
    struct DepthGuard {
        Parser& p;
        explicit DepthGuard(Parser& parser) : p(parser) {
            if (++p.depth_ > kMaxDepth) p.fail("nesting too deep");
        }
        ~DepthGuard() { --p.depth_; }
    };

    // Structs are added only after their closing brace, so a struct cannot contain itself and the
    // sizes and depths read from a found struct are final. The pointer stays good as the list
    // grows, because each struct is allocated on its own.
    const StructDecl* findStruct(const std::string& name) const {
        for (const auto& s : prog_->structs)
            if (s->name == name) return s.get();
        return nullptr;
    }

    // A type word at the cursor (built-in, struct name, or "struct Name").
    bool atType(int k = 0) const {
        const Token& t = peek(k);
        if (t.kind == Tok::KwStruct) return true;
        if (t.kind != Tok::Ident) return false;
        Type ty;
        return builtinType(t.text, ty) || findStruct(t.text) != nullptr;
    }

    // Consumes one type without any array suffix, which belongs to the declared name and is read
    // by arraySuffix(). It does not return on an unknown type, since the parser could not tell
    // what the following words mean.
    Type parseType() {
        if (accept(Tok::KwStruct)) {
            const Token& name = expect(Tok::Ident, "a struct name");
            const StructDecl* s = findStruct(name.text);
            if (!s) {
                report(name.line, kErrUndefined, "undefined struct \"" + name.text + "\"");
                throw SyntaxError{};
            }
            Type t;
            t.base = Base::Struct;
            t.st = s;
            return t;
        }
        const Token& t = expect(Tok::Ident, "a type");
        Type ty;
        if (builtinType(t.text, ty)) return ty;
        if (const StructDecl* s = findStruct(t.text)) {
            ty = Type();
            ty.base = Base::Struct;
            ty.st = s;
            return ty;
        }
        report(t.line, kErrUndefined, "unknown type \"" + t.text + "\"");
        throw SyntaxError{};
    }

    // ": WORD" or ": register(c4)" (also "register(ps, s0)", the profile is
    // not checked), or both. `reg` receives the register; null where none may
    // be bound.
    std::string parseSemantic(std::string* reg = nullptr) {
        std::string sem;
        while (accept(Tok::Colon)) {
            const Token& w = expect(Tok::Ident, "a semantic");
            // Only tried where a register may be bound; for a function result, C6 is kept as a
            // plain semantic. For ": COLOR : C6" the loop returns "COLOR" and sets `reg` to "c6".
            if (reg && isConstantRegister(w.text)) {
                // ": C6" is the older spelling of ": register(c6)".
                *reg = "c" + w.text.substr(1);
                continue;
            }
            if (w.text != "register" || peek().kind != Tok::LParen) {
                sem = w.text;
                continue;
            }
            if (!reg) fail("a semantic (register() binds only parameters and globals)");
            next();
            std::string r = expect(Tok::Ident, "a register such as c4 or s0").text;
            // With two words, as in register(ps, s0), the first is the profile and is overwritten,
            // leaving "s0".
            if (accept(Tok::Comma)) r = expect(Tok::Ident, "a register such as c4 or s0").text;
            expect(Tok::RParen, "\")\"");
            *reg = r;
        }
        return sem;
    }

    // An optional "[N]" after a declared name.
    void arraySuffix(Type& t) {
        if (!accept(Tok::LBracket)) return;
        const Token& n = peek();
        // The size must be a literal whole number; a named constant is refused because names are
        // not evaluated while parsing.
        if (n.kind != Tok::Number || !n.isInteger || n.number < 1 || n.number > kMaxArraySize)
            fail("an array size from 1 to " + std::to_string(kMaxArraySize));
        next();
        expect(Tok::RBracket, "\"]\"");
        if (peek().kind == Tok::LBracket)
            fail("\"=\" or \";\" (arrays of arrays are not supported)");
        if (t.base == Base::Void) fail("an element type");
        // Set before the check so that componentsOf() includes the array: float4x4 a[256] is 16 *
        // 256 = 4096 numbers and just fits, while a struct of 17 numbers is refused from 241
        // elements on (4097).
        t.arraySize = static_cast<int>(n.number);
        if (componentsOf(t) > kMaxComponents)
            limit(n.line, "array " + t.name() + " is too large (more than " +
                              std::to_string(kMaxComponents) + " numbers)");
    }

    // An initialiser: an expression or a brace list of initialisers.
    ExprPtr initializer() {
        if (peek().kind != Tok::LBrace) return expr();
        DepthGuard g(*this);
        auto e = make(ExprKind::InitList, next().line);
        // The brace is tested again after each comma, so a trailing comma as in {1, 2,} is
        // accepted. An empty list {} is refused after the loop.
        while (!accept(Tok::RBrace)) {
            e->args.push_back(initializer());
            if (!accept(Tok::Comma)) {
                expect(Tok::RBrace, "\",\" or \"}\"");
                break;
            }
        }
        if (e->args.empty()) fail("an initialiser inside the braces");
        return done(std::move(e));
    }

    void topLevel() {
        if (accept(Tok::Semicolon)) return;
        if (peek().kind == Tok::Ident && peek().text == "typedef") {
            report(peek().line, kErrUnsupported, "typedef is not supported");
            throw SyntaxError{};
        }
        // Three tokens of lookahead separate a definition, "struct S {", from a global of that
        // type, "struct S g;", which goes on to parseType().
        if (peek().kind == Tok::KwStruct && peek(1).kind == Tok::Ident &&
            peek(2).kind == Tok::LBrace) {
            structDecl();
            return;
        }
        bool isStatic = false, isConst = false, isUniform = false;
        for (;;) {
            if (accept(Tok::KwStatic))
                isStatic = true;
            else if (accept(Tok::KwConst))
                isConst = true;
            else if (accept(Tok::KwUniform))
                isUniform = true;
            else if (peek().kind == Tok::Ident && peek().text == "inline")
                next(); // every function is inlined anyway
            else if (peek().kind == Tok::KwIn || peek().kind == Tok::KwOut ||
                     peek().kind == Tok::KwInout)
                fail("a global cannot be in or out");
            else
                break;
        }
        // Must come before parseType(), which does not know "string" as a type and would end the
        // parse with an error.
        if (peek().kind == Tok::Ident && peek().text == "string") {
            stringGlobals();
            return;
        }
        int line = peek().line;
        Type type = parseType();
        const Token& name = expect(Tok::Ident, "a name");
        if (peek().kind == Tok::LParen) {
            function(type, name, line);
            return;
        }
        std::string varName = name.text;
        int varLine = name.line;
        // One pass for each declared name. `type` is copied afresh every time, so in "float a[2],
        // b;" the array size stays with `a`.
        for (;;) {
            auto sym = std::make_unique<Symbol>();
            sym->kind = Symbol::Global;
            sym->name = varName;
            sym->type = type;
            arraySuffix(sym->type);
            sym->line = varLine;
            sym->isConst = isConst;
            // Cg makes every global that is not static a uniform input of the program.
            sym->isUniform = !isStatic || isUniform;
            sym->semantic = parseSemantic(&sym->reg);
            if (accept(Tok::Assign)) {
                // The program's globalInits owns the expression and the symbol only points at it.
                // The node itself does not move when the list grows, so earlier symbols keep valid
                // pointers.
                prog_->globalInits.push_back(initializer());
                sym->init = prog_->globalInits.back().get();
            }
            prog_->globals.push_back(std::move(sym));
            if (!accept(Tok::Comma)) break;
            const Token& more = expect(Tok::Ident, "a name");
            varName = more.text;
            varLine = more.line;
        }
        expect(Tok::Semicolon, "\";\"");
    }

    // string NAME : SEMANTIC = "text";  Files written for effect frameworks
    // describe themselves in string globals; no profile computes with a
    // string, so they are read and left out of the program.
    void stringGlobals() {
        next();
        do {
            expect(Tok::Ident, "a name");
            if (accept(Tok::Colon)) expect(Tok::Ident, "a semantic");
            if (accept(Tok::Assign)) expect(Tok::String, "a string");
        } while (accept(Tok::Comma));
        expect(Tok::Semicolon, "\";\"");
    }

    // Relies on topLevel() having seen "struct", a name and "{", which is why the first two are
    // taken without checks.
    void structDecl() {
        next();
        auto s = std::make_unique<StructDecl>();
        const Token& name = next();
        s->name = name.text;
        s->line = name.line;
        // A repeated name is reported but parsing goes on, so later errors are found too.
        // findStruct() searches from the front, so uses keep meaning the first definition.
        if (findStruct(s->name))
            report(name.line, kErrRedefined, "struct \"" + s->name + "\" is defined twice");
        expect(Tok::LBrace, "\"{\"");
        while (!accept(Tok::RBrace)) {
            Member m;
            m.line = peek().line;
            if (accept(Tok::KwUniform)) m.isUniform = true;
            m.type = parseType();
            if (m.type.base == Base::Void) fail("a member type");
            m.name = expect(Tok::Ident, "a member name").text;
            arraySuffix(m.type);
            m.semantic = parseSemantic(&m.reg);
            expect(Tok::Semicolon, "\";\"");
            if (s->find(m.name) >= 0)
                report(m.line, kErrRedefined, "member \"" + m.name + "\" is declared twice");
            if (m.type.base == Base::Struct) s->depth = std::max(s->depth, m.type.st->depth + 1);
            // The running total is tested after every member. No single member can exceed 4096
            // numbers, so the sum stays small when the limit is hit and cannot overflow.
            s->components += componentsOf(m.type);
            if (s->components > kMaxComponents)
                limit(m.line, "struct \"" + s->name + "\" is too large (more than " +
                                  std::to_string(kMaxComponents) + " numbers)");
            if (s->depth > kMaxStructDepth) {
                report(m.line, kErrLimit,
                       "structs nested too deeply (more than " + std::to_string(kMaxStructDepth) +
                           " levels)");
                throw SyntaxError{};
            }
            s->members.push_back(std::move(m));
        }
        accept(Tok::Semicolon);
        prog_->structs.push_back(std::move(s));
    }

    // The token after the function whose parameter list opens at `open`, or
    // 0 where the braces and parentheses do not balance.
    size_t endOfFunction(size_t open) const {
        size_t i = open;
        int depth = 0;
        for (; i < toks_.size() && toks_[i].kind != Tok::End; ++i) {
            if (toks_[i].kind == Tok::LParen) ++depth;
            if (toks_[i].kind == Tok::RParen && --depth == 0) break;
        }
        for (++i; i < toks_.size() && toks_[i].kind != Tok::End; ++i) {
            // A semicolon before any brace is a prototype, which ends here.
            if (toks_[i].kind == Tok::Semicolon) return i + 1;
            if (toks_[i].kind == Tok::LBrace) break;
            // Only tokens that a semantic can contain may stand between ")" and "{". Anything else
            // means the opening brace is missing, and scanning on would take the next function's
            // body for this one.
            if (toks_[i].kind != Tok::Colon && toks_[i].kind != Tok::Ident &&
                toks_[i].kind != Tok::LParen && toks_[i].kind != Tok::RParen &&
                toks_[i].kind != Tok::Comma)
                return 0;
        }
        depth = 0;
        for (; i < toks_.size() && toks_[i].kind != Tok::End; ++i) {
            if (toks_[i].kind == Tok::LBrace) ++depth;
            if (toks_[i].kind == Tok::RBrace && --depth == 0) return i + 1;
        }
        return 0;
    }

    // A file often holds a vertex and a pixel entry side by side, each with
    // what only its own profile knows. An error inside one function does not
    // fail the others: the function is skipped to its closing brace and
    // keeps its messages, which the checker reports if the entry reaches it.
    void function(const Type& ret, const Token& name, int line) {
        // topLevel() has only peeked at "(", so this is the position endOfFunction() has to start
        // from, however far the body gets before failing.
        size_t open = pos_;
        std::vector<DeferredError> errors;
        std::vector<DeferredError>* outer = capture_;
        capture_ = &errors;
        try {
            functionBody(ret, name, line);
            capture_ = outer;
        } catch (SyntaxError&) {
            // Restored before anything is reported: otherwise report() would append to `errors`
            // while the loop below walks it. The list is also local to this call, so the pointer
            // must not outlive it on either path.
            capture_ = outer;
            size_t end = capture_ ? 0 : endOfFunction(open);
            if (end == 0) {
                // With no end to skip to, the messages cannot stay with the function. They go to
                // the diagnostics, and the rethrow ends the parse in run().
                for (const DeferredError& d : errors)
                    report(d.line, d.code, d.text);
                throw;
            }
            pos_ = end;
            // Stands in for the failed function under its name, with no parameters and no body
            // even if those had parsed. Its `errors` list is what tells it from a prototype.
            auto f = std::make_unique<FuncDecl>();
            f->ret = ret;
            f->name = name.text;
            f->line = line;
            f->errors = std::move(errors);
            prog_->funcs.push_back(std::move(f));
        }
    }

    void functionBody(const Type& ret, const Token& name, int line) {
        auto f = std::make_unique<FuncDecl>();
        f->ret = ret;
        f->name = name.text;
        f->line = line;
        expect(Tok::LParen, "\"(\"");
        // "(void)" is an empty parameter list, recognised only when ")" follows directly.
        if (!(peek().kind == Tok::Ident && peek().text == "void" && peek(1).kind == Tok::RParen)) {
            // Testing for ")" on every pass covers "()" and also lets a comma stand before the
            // closing parenthesis.
            while (peek().kind != Tok::RParen) {
                auto p = std::make_unique<Symbol>();
                p->kind = Symbol::Param;
                for (;;) {
                    if (accept(Tok::KwIn)) {
                        p->isIn = true;
                    } else if (accept(Tok::KwOut)) {
                        p->isOut = true;
                        p->isIn = false;
                    } else if (accept(Tok::KwInout)) {
                        p->isOut = p->isIn = true;
                    } else if (accept(Tok::KwUniform)) {
                        p->isUniform = true;
                    } else if (accept(Tok::KwConst)) {
                        p->isConst = true;
                    } else {
                        break;
                    }
                }
                p->line = peek().line;
                p->type = parseType();
                p->name = expect(Tok::Ident, "a parameter name").text;
                arraySuffix(p->type);
                p->semantic = parseSemantic(&p->reg);
                f->params.push_back(std::move(p));
                if (!accept(Tok::Comma)) break;
            }
        } else {
            next();
        }
        expect(Tok::RParen, "\")\"");
        f->semantic = parseSemantic();
        // A prototype is stored as well, with a null body, so code that walks the functions must
        // expect one.
        if (!accept(Tok::Semicolon)) {
            if (peek().kind != Tok::LBrace) fail("\"{\" or \";\"");
            f->body = block();
        }
        prog_->funcs.push_back(std::move(f));
    }

    StmtPtr block() {
        DepthGuard g(*this);
        auto s = std::make_unique<Stmt>();
        s->kind = StmtKind::Block;
        s->line = expect(Tok::LBrace, "\"{\"").line;
        while (!accept(Tok::RBrace)) {
            // Names the missing brace at the end of input, where statement() would complain about
            // a missing expression.
            if (peek().kind == Tok::End) fail("\"}\"");
            s->body.push_back(statement());
        }
        return s;
    }

    // Leaves the semicolon to the caller, so that statement() and the header of a for loop can
    // share it.
    StmtPtr declaration() {
        auto group = std::make_unique<Stmt>();
        group->kind = StmtKind::Block;
        // "float a, b;" becomes a block of two declarations. Being unscoped, it leaves both names
        // visible in the enclosing block.
        group->scoped = false;
        group->line = peek().line;
        bool isConst = false;
        while (peek().kind == Tok::KwConst || peek().kind == Tok::KwStatic) {
            if (next().kind == Tok::KwConst) isConst = true;
        }
        Type type = parseType();
        if (type.base == Base::Void) fail("a variable type");
        do {
            auto d = std::make_unique<Stmt>();
            d->kind = StmtKind::VarDecl;
            const Token& name = expect(Tok::Ident, "a variable name");
            d->line = name.line;
            d->var = std::make_unique<Symbol>();
            d->var->kind = Symbol::Local;
            d->var->name = name.text;
            d->var->type = type;
            arraySuffix(d->var->type);
            d->var->line = name.line;
            d->var->isConst = isConst;
            d->var->isUniform = false;
            if (accept(Tok::Assign)) d->expr = initializer();
            group->body.push_back(std::move(d));
        } while (accept(Tok::Comma));
        return group;
    }

    StmtPtr statement() {
        DepthGuard g(*this);
        const Token& t = peek();
        auto s = std::make_unique<Stmt>();
        s->line = t.line;
        switch (t.kind) {
        case Tok::LBrace:
            return block();
        case Tok::Semicolon:
            next();
            s->kind = StmtKind::Empty;
            return s;
        case Tok::KwReturn:
            next();
            s->kind = StmtKind::Return;
            if (peek().kind != Tok::Semicolon) s->expr = expr();
            expect(Tok::Semicolon, "\";\"");
            return s;
        case Tok::KwDiscard:
            next();
            s->kind = StmtKind::Discard;
            expect(Tok::Semicolon, "\";\"");
            return s;
        case Tok::KwIf:
            next();
            s->kind = StmtKind::If;
            expect(Tok::LParen, "\"(\"");
            s->expr = expr();
            expect(Tok::RParen, "\")\"");
            // The nested call takes any "else" that follows it first, so an else belongs to the
            // nearest if.
            s->then = statement();
            if (accept(Tok::KwElse)) s->els = statement();
            return s;
        case Tok::KwWhile:
            next();
            s->kind = StmtKind::While;
            expect(Tok::LParen, "\"(\"");
            s->expr = expr();
            expect(Tok::RParen, "\")\"");
            s->then = statement();
            return s;
        case Tok::KwDo:
            fail("a statement (do loops are not supported)");
        case Tok::KwFor:
            next();
            s->kind = StmtKind::For;
            expect(Tok::LParen, "\"(\"");
            // Every part of the header may be absent: for (;;) leaves init, expr and step null,
            // and later phases have to allow for that.
            if (!accept(Tok::Semicolon)) {
                if (atType() || peek().kind == Tok::KwConst) {
                    s->init = declaration();
                } else {
                    auto e = std::make_unique<Stmt>();
                    e->kind = StmtKind::Expr;
                    e->line = peek().line;
                    e->expr = expr();
                    s->init = std::move(e);
                }
                expect(Tok::Semicolon, "\";\"");
            }
            if (peek().kind != Tok::Semicolon) s->expr = expr();
            expect(Tok::Semicolon, "\";\"");
            if (peek().kind != Tok::RParen) s->step = expr();
            expect(Tok::RParen, "\")\"");
            s->then = statement();
            return s;
        default:
            break;
        }
        if (t.kind == Tok::Ident) {
            // Words of Cg this compiler does not translate, named rather than
            // left to read as undefined variables.
            if ((t.text == "break" || t.text == "continue") && peek(1).kind == Tok::Semicolon &&
                !findStruct(t.text)) {
                s->kind = t.text == "break" ? StmtKind::Break : StmtKind::Continue;
                next();
                next();
                return s;
            }
            static const char* const kRefused[][2] = {
                {"switch", "switch is not supported (use if and else)"},
                {"typedef", "typedef is not supported"},
                {"goto", "goto is not supported"},
            };
            for (const auto& r : kRefused)
                if (t.text == r[0] && !findStruct(t.text)) {
                    report(t.line, kErrUnsupported, r[1]);
                    throw SyntaxError{};
                }
        }
        // A type word starts a declaration only if a name follows: "float3 v;" declares, while
        // "float3(1, 2, 3);" is an expression. const and static need no such test.
        if (t.kind == Tok::KwConst || t.kind == Tok::KwStatic ||
            (atType() && peek(1).kind == Tok::Ident)) {
            StmtPtr d = declaration();
            expect(Tok::Semicolon, "\";\"");
            return d;
        }
        s->kind = StmtKind::Expr;
        s->expr = expr();
        expect(Tok::Semicolon, "\";\"");
        return s;
    }

    ExprPtr make(ExprKind k, int line) {
        auto e = std::make_unique<Expr>();
        e->kind = k;
        e->line = line;
        return e;
    }

    // Called once a node has all its operands: records its depth and refuses
    // trees the later phases could not walk.
    ExprPtr done(ExprPtr e) {
        int d = 0;
        // Reading the depth stored in each child keeps this cheap, as no subtree is walked. Each
        // operator in a chain such as a + b + c puts the tree so far on its left and adds one
        // level.
        for (const ExprPtr& a : e->args)
            d = std::max(d, a->depth);
        e->depth = d + 1;
        if (e->depth > kMaxExprDepth) {
            report(e->line, kErrLimit,
                   "expression nested too deeply (more than " + std::to_string(kMaxExprDepth) +
                       " levels)");
            throw SyntaxError{};
        }
        return e;
    }

    ExprPtr expr() {
        DepthGuard g(*this);
        ExprPtr lhs = ternary();
        Tok k = peek().kind;
        if (k == Tok::Assign || k == Tok::PlusAssign || k == Tok::MinusAssign ||
            k == Tok::StarAssign || k == Tok::SlashAssign) {
            int line = next().line;
            auto e = make(ExprKind::Assign, line);
            e->op = k;
            e->args.push_back(std::move(lhs));
            // Recursing into expr() groups to the right: a = b = c becomes a = (b = c). Whether
            // the left side can be assigned to is not checked here.
            e->args.push_back(expr());
            return done(std::move(e));
        }
        return lhs;
    }

    ExprPtr ternary() {
        ExprPtr c = binary(0);
        if (peek().kind != Tok::Question) return c;
        // The else branch below calls ternary() directly, after binary() has released its own
        // guards. Without this one, a long chain a ? b : c ? d : e would recurse unbounded.
        DepthGuard g(*this);
        auto e = make(ExprKind::Ternary, next().line);
        e->args.push_back(std::move(c));
        e->args.push_back(expr());
        expect(Tok::Colon, "\":\"");
        // Calling ternary() and not expr() keeps an assignment out of the else branch: a ? b : c =
        // d reads as (a ? b : c) = d.
        e->args.push_back(ternary());
        return done(std::move(e));
    }

    // Higher numbers bind tighter. "?" and the assignment operators give -1, which makes binary()
    // stop and hand them back to ternary() and expr().
    static int precedence(Tok k) {
        switch (k) {
        case Tok::OrOr:
            return 1;
        case Tok::AndAnd:
            return 2;
        case Tok::EqEq:
        case Tok::NotEq:
            return 3;
        case Tok::Less:
        case Tok::Greater:
        case Tok::LessEq:
        case Tok::GreaterEq:
            return 4;
        case Tok::Plus:
        case Tok::Minus:
            return 5;
        case Tok::Star:
        case Tok::Slash:
        case Tok::Percent:
            return 6;
        default:
            return -1;
        }
    }

    // Precedence climbing over the left-associative binary operators.
    ExprPtr binary(int minPrec) {
        DepthGuard g(*this);
        ExprPtr lhs = unary();
        for (;;) {
            int p = precedence(peek().kind);
            if (p < 0 || p < minPrec) return lhs;
            const Token& op = next();
            auto e = make(ExprKind::Binary, op.line);
            e->op = op.kind;
            e->args.push_back(std::move(lhs));
            // Asking for p + 1 on the right makes equal operators group to the left. In a - b - c,
            // minus is 5, so the right side is read with a minimum of 6 and stops after b; the
            // loop then builds (a - b) - c. In a + b * c, the star is 6 and is taken into the
            // right side.
            e->args.push_back(binary(p + 1));
            lhs = done(std::move(e));
        }
    }

    ExprPtr unary() {
        DepthGuard g(*this);
        Tok k = peek().kind;
        if (k == Tok::Minus || k == Tok::Plus || k == Tok::Not || k == Tok::PlusPlus ||
            k == Tok::MinusMinus) {
            auto e = make(ExprKind::Unary, next().line);
            e->op = k;
            e->args.push_back(unary());
            return done(std::move(e));
        }
        // A cast: "(" type ")" operand.
        if (k == Tok::LParen && atType(1) && peek(2).kind == Tok::RParen) {
            auto e = make(ExprKind::Construct, next().line);
            e->ctype = parseType();
            expect(Tok::RParen, "\")\"");
            e->name = "cast";
            // The operand is a unary expression, so (float)a * b casts only a, while (float)a.x
            // casts the member.
            e->args.push_back(unary());
            return done(std::move(e));
        }
        return postfix(primary());
    }

    // Each suffix wraps the tree so far: a.b[i] is an Index over a Member over a. The guard is
    // released on every pass, so long chains are bounded by done() instead.
    ExprPtr postfix(ExprPtr e) {
        for (;;) {
            DepthGuard g(*this);
            if (accept(Tok::Dot)) {
                auto m = make(ExprKind::Member, peek().line);
                m->name = expect(Tok::Ident, "a member or swizzle").text;
                m->args.push_back(std::move(e));
                e = done(std::move(m));
            } else if (peek().kind == Tok::LBracket) {
                auto ix = make(ExprKind::Index, next().line);
                ix->args.push_back(std::move(e));
                ix->args.push_back(expr());
                expect(Tok::RBracket, "\"]\"");
                e = done(std::move(ix));
            } else if (peek().kind == Tok::PlusPlus || peek().kind == Tok::MinusMinus) {
                auto u = make(ExprKind::Unary, peek().line);
                u->op = next().kind;
                u->postfix = true;
                u->args.push_back(std::move(e));
                e = done(std::move(u));
            } else {
                return e;
            }
        }
    }

    // An argument is required after each comma, so f(a,) is an error, unlike a brace list.
    void callArgs(Expr& e) {
        expect(Tok::LParen, "\"(\"");
        if (accept(Tok::RParen)) return;
        do {
            e.args.push_back(expr());
        } while (accept(Tok::Comma));
        expect(Tok::RParen, "\")\"");
    }

    ExprPtr primary() {
        const Token& t = peek();
        if (t.kind == Tok::Number) {
            next();
            auto e = make(ExprKind::Number, t.line);
            e->number = t.number;
            e->isInteger = t.isInteger;
            return e;
        }
        if (t.kind == Tok::KwTrue || t.kind == Tok::KwFalse) {
            next();
            auto e = make(ExprKind::Bool, t.line);
            e->number = t.kind == Tok::KwTrue ? 1 : 0;
            return e;
        }
        if (t.kind == Tok::LParen) {
            next();
            // Grouping leaves no node of its own; it shows only in the shape of the tree.
            ExprPtr e = expr();
            expect(Tok::RParen, "\")\"");
            return e;
        }
        if (t.kind == Tok::Ident) {
            Type ty;
            // A built-in type name here always starts a constructor, so callArgs() reports an
            // error if no "(" follows.
            if (builtinType(t.text, ty)) {
                auto e = make(ExprKind::Construct, t.line);
                next();
                e->ctype = ty;
                e->name = t.text;
                callArgs(*e);
                return done(std::move(e));
            }
            next();
            if (peek().kind == Tok::LParen) {
                auto e = make(ExprKind::Call, t.line);
                e->name = t.text;
                callArgs(*e);
                return done(std::move(e));
            }
            auto e = make(ExprKind::Name, t.line);
            e->name = t.text;
            return e;
        }
        fail("an expression");
    }

    const std::vector<Token>& toks_;
    Diagnostics& diag_;
    // Where report() puts messages: the list of the function being parsed, or null to send them
    // straight to the diagnostics.
    std::vector<DeferredError>* capture_ = nullptr;
    std::unique_ptr<Program> prog_;
    size_t pos_ = 0;
    int depth_ = 0;
};

} // namespace

std::unique_ptr<Program> parse(const std::vector<Token>& tokens, Diagnostics& diag) {
    Parser p(tokens, diag);
    return p.run();
}

} // namespace cgc
