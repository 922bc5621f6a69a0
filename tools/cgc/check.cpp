/*
 * Gives each expression it reaches in a parsed program a type and reports what does not fit.
 * Checker declares the globals, then walks functions statement by statement, either all of them or
 * those reachable from an entry through a work list that calls fill. Expressions are typed bottom
 * up: a child's type flows into the rules for conversion, arithmetic, overloads and intrinsics,
 * and an error type passes through them mostly silently, so that one mistake gives one message.
 * Some nodes are rewritten in place on the way, so later readers see plainer forms. Separately,
 * VaryingBinder hands free TEXCOORD numbers to struct members that cross the program's interface
 * without a semantic.
 */
#include "check.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace cgc {

// Builds the spelling from the shape: float with cols 3 gives "float3", a 4 by 3 matrix gives
// "float4x3", and a scalar has no number. Since convertible compares these names for array
// elements, a change of spelling here also changes which arrays convert.
std::string Type::name() const {
    // An array spells its element first and then its size, so four float2 values read "float2[4]".
    // The recursion ends after one step because element() sets arraySize to 0.
    if (arraySize > 0) return element().name() + "[" + std::to_string(arraySize) + "]";
    std::string s;
    switch (base) {
    case Base::Void:
        return "void";
    case Base::Error:
        return "<error>";
    case Base::Struct:
        return st ? st->name : "struct";
    case Base::Sampler:
        return "sampler" + samplerKind;
    case Base::Bool:
        s = "bool";
        break;
    case Base::Int:
        s = "int";
        break;
    case Base::Float:
        s = isHalf ? "half" : "float";
        break;
    }
    if (isMatrix) return s + std::to_string(rows) + "x" + std::to_string(cols);
    if (cols > 1) s += std::to_string(cols);
    return s;
}

// Decides by elimination, so the order matters: errors first, then arrays, structs and samplers,
// and the shape rules only once both sides are known to be numeric. It answers yes or no and
// reports nothing; expectConvertible and the call rules add the messages and truncation warnings.
bool convertible(const Type& from, const Type& to) {
    // An error type fits everything, so an expression that was already reported does not cause a
    // second message where its value is used.
    if (from.isError() || to.isError()) return true;
    // Arrays must agree in size and in the spelled name of the element. Thus float3[2] does not
    // fit float2[2], although a single float3 fits a float2.
    if (from.isArray() || to.isArray())
        return from.arraySize == to.arraySize && convertible(from.element(), to.element()) &&
               from.element().name() == to.element().name();
    // Structs match by declaration, not by content: two structs with the same members are still
    // different types, since st points to the one declaration.
    if (from.base == Base::Struct || to.base == Base::Struct)
        return from.st == to.st && from.base == to.base;
    // A plain sampler, whose kind is empty, goes with a sampler of any kind, in both directions.
    // Two named kinds must be equal.
    if (from.base == Base::Sampler || to.base == Base::Sampler)
        return from.base == to.base && (from.samplerKind == to.samplerKind ||
                                        from.samplerKind.empty() || to.samplerKind.empty());
    if (!from.isNumeric() || !to.isNumeric()) return false;
    // A scalar fits any numeric shape, matrices included. This has to come before the matrix test
    // below, which would refuse a float where a float4x4 is expected.
    if (from.isScalar()) return true;
    // A 1x1 matrix (a row times a column) is its one number.
    if (from.isMatrix && from.rows == 1 && from.cols == 1 && !to.isMatrix) return to.cols == 1;
    if (from.isMatrix || to.isMatrix)
        return from.isMatrix == to.isMatrix && from.rows == to.rows && from.cols == to.cols;
    // Only vectors are left here. A float4 fits a float3 by losing its last component, but a
    // float2 does not fit a float3, because nothing supplies the third one.
    return from.cols >= to.cols;
}

namespace {

struct IntrinsicInfo {
    const char* name;
    int minArgs, maxArgs;
};

// The position of an entry is the number that call() stores in Expr::intrinsic and that
// intrinsic() switches on. Entries must therefore stay in the order of the k... constants; a new
// one inserted in the middle without its constant would shift the meaning of those after it.
const IntrinsicInfo kIntrinsics[kIntrinsicCount] = {
    {"mul", 2, 2},       {"dot", 2, 2},        {"normalize", 1, 1}, {"length", 1, 1},
    {"lerp", 3, 3},      {"saturate", 1, 1},   {"min", 2, 2},       {"max", 2, 2},
    {"abs", 1, 1},       {"rsqrt", 1, 1},      {"sqrt", 1, 1},      {"clamp", 3, 3},
    {"step", 2, 2},      {"cross", 2, 2},      {"tex2D", 2, 2},     {"distance", 2, 2},
    {"frac", 1, 1},      {"floor", 1, 1},      {"ceil", 1, 1},      {"trunc", 1, 1},
    {"round", 1, 1},     {"exp", 1, 1},        {"exp2", 1, 1},      {"log", 1, 1},
    {"log2", 1, 1},      {"log10", 1, 1},      {"pow", 2, 2},       {"sin", 1, 1},
    {"cos", 1, 1},       {"tan", 1, 1},        {"fmod", 2, 2},      {"sign", 1, 1},
    {"lit", 3, 3},       {"dst", 2, 2},        {"reflect", 2, 2},   {"any", 1, 1},
    {"all", 1, 1},       {"smoothstep", 3, 3}, {"radians", 1, 1},   {"degrees", 1, 1},
    {"tex2Dproj", 2, 2}, {"texCUBE", 2, 2},    {"clip", 1, 1},      {"transpose", 1, 1},
    {"sincos", 3, 3},
};

// Float wins over Int and Int over Bool, so int with float gives float and two bools stay bool.
// Anything that is neither Float nor Int ends up as Bool, hence callers must have ruled out
// non-numeric bases first.
Base promote(Base a, Base b) {
    if (a == Base::Float || b == Base::Float) return Base::Float;
    if (a == Base::Int || b == Base::Int) return Base::Int;
    return Base::Bool;
}

// Holds the state of one walk over a Program. The tree is owned elsewhere; scopes, queues and sets
// here keep raw pointers into it, so nodes may be moved between unique_ptrs during the walk, but a
// node that is still recorded must not be freed.
class Checker {
  public:
    Checker(Program& p, Diagnostics& d) : prog_(p), diag_(d) {}

    // The names of all functions are gathered before anything is checked, so a call may precede
    // the definition it uses. The global scope is pushed first and stays at the bottom of scopes_
    // until the end, visible to each function checked in between.
    void run(const std::string& entry) {
        for (auto& f : prog_.funcs)
            byName_[f->name].push_back(f.get());
        push();
        for (auto& g : prog_.globals) {
            if (g->type.base == Base::Void) err(g->line, kErrType, "a variable cannot be void");
            // The initialiser is checked before the name is declared, so a global sees those
            // written above it but not itself. The same order is kept for locals in stmt().
            if (g->init) initialise(*g->init, g->type, g->line, g->name);
            declare(g.get());
        }
        // Without an entry every function is checked directly, used or not, and the list that
        // reach() fills is simply left unread. With an entry, functions that cannot be reached
        // stay unchecked and their parse errors stay silent.
        if (entry.empty()) {
            for (auto& f : prog_.funcs)
                function(*f);
        } else {
            // The entry is the last definition of its name, the one lowering takes.
            FuncDecl* chosen = nullptr;
            // A definition that did not parse has no body but does have errors, and it still
            // counts as a candidate, so that its messages come out through reach(). A bare
            // prototype does not count. If nothing matches, only the globals have been checked and
            // no error is raised here.
            for (auto& f : prog_.funcs)
                if (f->name == entry && (f->body || !f->errors.empty())) chosen = f.get();
            if (chosen) reach(chosen);
            // Checking one function can queue more. The loop still ends, even with recursion,
            // because reach() admits a function only once. The entry is popped before the check,
            // since function() may grow work_ underneath.
            while (!work_.empty()) {
                FuncDecl* f = work_.back();
                work_.pop_back();
                function(*f);
            }
        }
        pop();
    }

  private:
    void err(int line, int code, const std::string& text) { diag_.error(line, code, text); }

    // The messages of a function that did not parse, once, when it is used.
    void brokenFunction(FuncDecl& f) {
        // The set's insert tells whether the function is new to it, which keeps the messages to
        // one round however many calls lead here.
        if (!reported_.insert(&f).second) return;
        for (const DeferredError& d : f.errors)
            err(d.line, d.code, d.text);
    }

    // Queues a callee instead of checking it on the spot: cur_, loops_ and scopes_ describe a
    // single function, and a nested check would overwrite them and see the caller's locals. A
    // function is marked when queued, not when finished, so one that calls itself is not queued
    // again. Prototypes have no body and stop here.
    void reach(FuncDecl* f) {
        if (!f->errors.empty()) brokenFunction(*f);
        if (!f->body || !checked_.insert(f).second) return;
        work_.push_back(f);
    }

    // Cg makes a longer vector fit a shorter one by dropping its last
    // components, and says so.
    void warnTruncation(const Type& from, const Type& to, int line) {
        if (from.isVector() && to.isVector() && !from.isScalar() && !to.isScalar() &&
            from.cols > to.cols)
            diag_.warning(line, kWarnTruncate,
                          "implicit truncation of " + from.name() + " to " + to.name());
    }

    void push() { scopes_.emplace_back(); }
    void pop() { scopes_.pop_back(); }
    // Adds a name to the innermost scope only; the same name further out is merely hidden. On a
    // real clash the first declaration stays in force, so later uses keep a definite type.
    void declare(Symbol* s) {
        auto& top = scopes_.back();
        auto was = top.find(s->name);
        // The replacement symbol is not itself in leaked_, so it behaves as an ordinary
        // declaration from then on, and declaring the name a third time in this scope is an error.
        if (was != top.end() && leaked_.count(was->second)) {
            // A loop counter left over from an earlier for gives way to a new
            // declaration of the name, as in the C compilers of the day.
            was->second = s;
            return;
        }
        if (was != top.end()) {
            err(s->line, kErrRedefined, "\"" + s->name + "\" is already defined in this scope");
            return;
        }
        top[s->name] = s;
    }
    // Searches from the innermost scope outwards and returns null for an unknown name; the caller
    // words the error, as only it has the line.
    Symbol* lookup(const std::string& n) {
        for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
            auto f = it->find(n);
            if (f != it->end()) return f->second;
        }
        return nullptr;
    }

    void expectConvertible(const Type& from, const Type& to, int line, const std::string& what) {
        if (!convertible(from, to))
            err(line, kErrType,
                "type mismatch in " + what + ": " + from.name() + " where " + to.name() +
                    " is expected");
        else
            warnTruncation(from, to, line);
    }

    // Expects scopes_ to hold just the globals. Parameters get a scope of their own, and a scoped
    // body block opens another inside it, so a local may reuse a parameter's name without a clash.
    // cur_ must be set before the body is walked because return statements compare against its
    // return type.
    void function(FuncDecl& f) {
        if (!f.errors.empty()) brokenFunction(f);
        if (!f.body) return;
        cur_ = &f;
        loops_ = 0;
        push();
        for (auto& p : f.params) {
            if (p->type.base == Base::Void) err(p->line, kErrType, "a parameter cannot be void");
            declare(p.get());
        }
        stmt(*f.body);
        pop();
        cur_ = nullptr;
    }

    void stmt(Stmt& s) {
        switch (s.kind) {
        case StmtKind::Block:
            // An unscoped block stands for one statement such as "float a, b;". Pushing a scope
            // for it would make both names vanish at the semicolon.
            if (s.scoped) push();
            for (auto& b : s.body)
                stmt(*b);
            if (s.scoped) pop();
            break;
        case StmtKind::VarDecl:
            // In "float x = x;" the right side means an outer x, because the new one is declared
            // only afterwards. A rejected sampler variable is declared all the same, which spares
            // its later uses an undefined-variable message.
            if (s.expr) initialise(*s.expr, s.var->type, s.line, s.var->name);
            if (s.var->type.base == Base::Sampler)
                err(s.line, kErrUnsupported, "local sampler variables are not supported");
            declare(s.var.get());
            break;
        case StmtKind::Expr:
            expr(*s.expr);
            break;
        case StmtKind::Return:
            if (s.expr) {
                Type t = expr(*s.expr);
                if (cur_->ret.base == Base::Void)
                    err(s.line, kErrType, "a void function cannot return a value");
                else
                    expectConvertible(t, cur_->ret, s.line, "return value");
            } else if (cur_->ret.base != Base::Void) {
                err(s.line, kErrType,
                    "return without a value in a function returning " + cur_->ret.name());
            }
            break;
        case StmtKind::If:
            condition(*s.expr);
            stmt(*s.then);
            if (s.els) stmt(*s.els);
            break;
        case StmtKind::For: {
            // The head gets its own scope, shared by condition, step and body. loops_ is raised
            // around the body alone, so break and continue are accepted there.
            push();
            if (s.init) stmt(*s.init);
            if (s.expr) condition(*s.expr);
            if (s.step) expr(*s.step);
            ++loops_;
            stmt(*s.then);
            --loops_;
            pop();
            // A variable declared in the head of a for stays visible after
            // the loop, with the value the loop left: programs of the era
            // count a second loop with the first one's variable. A name
            // already known in the enclosing scope keeps its meaning there.
            if (s.init && s.init->kind == StmtKind::Block)
                for (auto& d : s.init->body) {
                    // An entry of the head block that declares nothing has no variable to carry
                    // over.
                    Symbol* v = d->var.get();
                    if (!v) continue;
                    // After pop() the back of scopes_ is the scope around the loop. An ordinary
                    // declaration of the name there wins, while a counter left by an earlier loop
                    // is replaced by this one. With two loops that each declare i, a later "for (;
                    // i < 8; ++i)" thus uses the second i.
                    auto was = scopes_.back().find(v->name);
                    if (was != scopes_.back().end() && !leaked_.count(was->second)) continue;
                    scopes_.back()[v->name] = v;
                    leaked_.insert(v);
                }
            break;
        }
        case StmtKind::While:
            condition(*s.expr);
            ++loops_;
            stmt(*s.then);
            --loops_;
            break;
        case StmtKind::Empty:
        case StmtKind::Discard:
            break;
        case StmtKind::Break:
        case StmtKind::Continue:
            // loops_ starts at 0 for each function and counts both for and while bodies, so the
            // test also holds in nested loops after an inner one has closed.
            if (loops_ == 0)
                err(s.line, kErrSyntax,
                    std::string(s.kind == StmtKind::Break ? "break" : "continue") +
                        " outside a loop");
            break;
        }
    }

    // Sends brace lists to initList, because expr() refuses them, and treats everything else as an
    // assignment to type t. initList calls back here for each element or member, so nested lists
    // are handled to any depth.
    void initialise(Expr& e, const Type& t, int line, const std::string& name) {
        if (e.kind != ExprKind::InitList) {
            // Entries that elide() typed already keep that result. A second pass through expr()
            // would repeat their messages and warnings.
            Type from = typed_.count(&e) ? e.type : expr(e);
            expectConvertible(from, t, line, "initialiser of \"" + name + "\"");
            return;
        }
        initList(e, t, name);
    }

    // A brace list for a value of type t: one entry per element of an array
    // or member of a struct; the components of a vector or matrix in order,
    // from scalars, vectors or nested lists.
    void initList(Expr& e, const Type& t, const std::string& name) {
        // The list takes the type of what it initialises rather than one worked out from its
        // entries; nested lists get theirs the same way on the way down.
        e.type = t;
        auto count = [&](size_t want, const char* what) {
            if (e.args.size() == want) return true;
            err(e.line, kErrType,
                "initialiser of \"" + name + "\" gives " + std::to_string(e.args.size()) + " " +
                    what + " for " + t.name() + ", which has " + std::to_string(want));
            return false;
        };
        // Regrouping is tried only when the entry count is off. Eight numbers for a float2[4] are
        // regrouped, but four scalars already match the count, so each is taken as the initialiser
        // of one whole float2. If regrouping fails, the count test below reports the number of
        // entries as written.
        if ((t.isArray() || t.base == Base::Struct) &&
            e.args.size() !=
                (t.isArray() ? static_cast<size_t>(t.arraySize) : t.st->members.size()))
            elide(e, t);
        if (t.isArray()) {
            if (!count(static_cast<size_t>(t.arraySize), "elements")) return;
            for (auto& a : e.args)
                initialise(*a, t.element(), a->line, name);
            return;
        }
        if (t.base == Base::Struct) {
            if (!count(t.st->members.size(), "members")) return;
            for (size_t i = 0; i < e.args.size(); ++i)
                initialise(*e.args[i], t.st->members[i].type, e.args[i]->line, name);
            return;
        }
        if (!t.isNumeric()) {
            err(e.line, kErrType, "a brace list cannot initialise a " + t.name());
            return;
        }
        int total = 0;
        bool bad = false;
        std::vector<Expr*> leaves;
        // For a vector or matrix, inner braces carry no meaning, so they are looked through.
        // {a.xy, 1, 0} for a float4 adds up to 2 + 1 + 1 = 4 components. A lone scalar is not
        // spread here: {1} gives 1 of 4 and is refused.
        flatten(e, leaves);
        for (Expr* l : leaves) {
            Type a = typed_.count(l) ? l->type : expr(*l);
            if (a.isError()) {
                bad = true;
            } else if (!a.isNumeric()) {
                err(l->line, kErrType, "a " + a.name() + " cannot initialise a " + t.name());
                bad = true;
            } else {
                total += components(a);
            }
        }
        // The sum is compared only when all entries had a usable type, since a failed one
        // contributes nothing and would cause a misleading second error.
        if (!bad && total != components(t))
            err(e.line, kErrType,
                "initialiser of \"" + name + "\" gives " + std::to_string(total) +
                    " components for " + t.name() + ", which has " + std::to_string(components(t)));
    }

    // Counts the scalars in a value, arrays included: a float3x3[2] has 9 * 2 = 18. components()
    // is the narrower form, for a single numeric value; struct totals come ready made from
    // StructDecl::components.
    static long numbersIn(const Type& t) {
        long n = t.base == Base::Struct ? t.st->components : t.isMatrix ? t.rows * t.cols : t.cols;
        return t.isArray() ? n * t.arraySize : n;
    }

    // C's brace elision: "float2 offsets[4] = { -0.3, 0.4, ... }" lists the
    // numbers of every element in a row. A flat list of numeric values whose
    // sizes fit the elements one after the other is regrouped into one list
    // per element; anything else is left for the count to refuse.
    void elide(Expr& e, const Type& t) {
        // One inner brace means that the author of the list grouped it by hand, and then the
        // structure is taken as it stands.
        for (const ExprPtr& a : e.args)
            if (a->kind == ExprKind::InitList) return;
        long total = 0;
        for (const ExprPtr& a : e.args) {
            Type at = expr(*a);
            // The set stores the address of the node. That stays valid through the regrouping,
            // which moves the owning pointers but leaves the nodes where they are.
            typed_.insert(a.get());
            if (!at.isNumeric()) return;
            total += numbersIn(at);
        }
        // A cheap test before anything is moved: for float2[4] the entries must hold exactly 8
        // numbers. Matching totals are still no proof of a fit, which is why regroup() reports
        // separately through ok.
        if (total != numbersIn(t)) return;
        std::vector<ExprPtr> leaves = std::move(e.args);
        e.args.clear();
        size_t pos = 0;
        bool ok = true;
        // From here the entries have left e.args. On success the new inner lists become the
        // entries of e itself, so e keeps its address, line and type.
        ExprPtr whole = regroup(t, leaves, pos, ok, e.line);
        if (ok && pos == leaves.size() && whole->kind == ExprKind::InitList) {
            e.args = std::move(whole->args);
            return;
        }
        // Undo: put the leaves back in their order for the message.
        e.args.clear();
        // Leaves that regroup() took are gathered from the partial tree in order, and those from
        // pos onwards were not reached. Together they restore the original sequence, so the count
        // in the message matches what was written.
        collect(*whole, e.args);
        for (; pos < leaves.size(); ++pos)
            if (leaves[pos]) e.args.push_back(std::move(leaves[pos]));
    }

    // The next value of type t made from leaves[pos...]; ok turns false where a
    // leaf straddles two elements.
    ExprPtr regroup(const Type& t, std::vector<ExprPtr>& leaves, size_t& pos, bool& ok, int line) {
        // Builds the list for one value and moves pos past the leaves it takes. Aggregates recurse
        // per element or member, while a vector or matrix consumes leaves until it is full. On
        // failure the partial list is still returned, because it owns the leaves taken so far and
        // elide() needs them back.
        auto list = std::make_unique<Expr>();
        list->kind = ExprKind::InitList;
        list->line = line;
        if (t.isArray() || t.base == Base::Struct) {
            size_t n = t.isArray() ? static_cast<size_t>(t.arraySize) : t.st->members.size();
            for (size_t i = 0; i < n && ok; ++i)
                list->args.push_back(regroup(t.isArray() ? t.element() : t.st->members[i].type,
                                             leaves, pos, ok, line));
        } else {
            // For a float2 two scalars fill the element, have going 1, 2. A float3 as the first
            // leaf makes have 3 against a want of 2: it would spill into the next element, so ok
            // turns false.
            long want = numbersIn(t), have = 0;
            while (ok && have < want) {
                if (pos >= leaves.size() || !leaves[pos]->type.isNumeric()) {
                    ok = false;
                    break;
                }
                have += numbersIn(leaves[pos]->type);
                list->args.push_back(std::move(leaves[pos++]));
            }
            if (have != want) ok = false;
            // A single entry that fills the element by itself, such as a float2 for a float2, is
            // passed on without a list around it, so it is later checked as an ordinary
            // conversion.
            if (ok && list->args.size() == 1) return std::move(list->args[0]);
        }
        // New nodes must carry their own depth, one more than the deepest child, to keep the rule
        // that Expr::depth states.
        int d = 0;
        for (const ExprPtr& a : list->args)
            d = std::max(d, a->depth);
        list->depth = d + 1;
        return list;
    }

    static void collect(Expr& e, std::vector<ExprPtr>& out) {
        for (ExprPtr& a : e.args) {
            if (!a) continue;
            if (a->kind == ExprKind::InitList) // made by regroup: the list held no others
                collect(*a, out);
            else
                out.push_back(std::move(a));
        }
    }

    static void flatten(Expr& e, std::vector<Expr*>& out) {
        if (e.kind != ExprKind::InitList) {
            out.push_back(&e);
            return;
        }
        for (auto& a : e.args)
            flatten(*a, out);
    }

    // Whether evaluating e twice does what evaluating it once does.
    static bool pure(const Expr& e) {
        // Works on a checked tree, since it relies on func and intrinsic being filled in. A call
        // of a user function counts as impure whatever its body does, and sincos does because it
        // writes its last two arguments.
        if (e.kind == ExprKind::Assign) return false;
        if (e.kind == ExprKind::Unary && (e.op == Tok::PlusPlus || e.op == Tok::MinusMinus))
            return false;
        if (e.kind == ExprKind::Call && (e.func || e.intrinsic == kSincos)) return false;
        for (const ExprPtr& a : e.args)
            if (!pure(*a)) return false;
        return true;
    }

    // A deep copy that includes the checker's results, so the copy needs no second check. Symbols
    // and functions are shared by pointer, while child nodes are duplicated.
    static ExprPtr clone(const Expr& e) {
        auto c = std::make_unique<Expr>();
        c->kind = e.kind;
        c->line = e.line;
        c->op = e.op;
        c->number = e.number;
        c->isInteger = e.isInteger;
        c->postfix = e.postfix;
        c->name = e.name;
        c->ctype = e.ctype;
        c->depth = e.depth;
        c->type = e.type;
        c->sym = e.sym;
        c->func = e.func;
        c->intrinsic = e.intrinsic;
        for (int k = 0; k < 4; ++k)
            c->swizzle[k] = e.swizzle[k];
        c->swizzleLen = e.swizzleLen;
        c->member = e.member;
        // A copy is there to be read; clearing the flag keeps it from passing as something to
        // assign to.
        c->lvalue = false;
        for (const ExprPtr& a : e.args)
            c->args.push_back(clone(*a));
        return c;
    }

    // Exact up to kMaxCopied and only known to be larger beyond that: the loop gives up once the
    // sum passes the limit, which spares a full walk over trees that will be refused anyway.
    static long nodes(const Expr& e) {
        long n = 1;
        for (const ExprPtr& a : e.args)
            if ((n += nodes(*a)) > kMaxCopied) break;
        return n;
    }

    // Lane k of a checked value: the value itself for a scalar.
    static ExprPtr laneOf(const Expr& v, int k) {
        // For lane 2 of a vector v this yields v.z, and for a scalar a plain copy, so "c ? v : 0"
        // uses the same 0 in each lane. The caller keeps k below the size of v.
        ExprPtr c = clone(v);
        if (v.type.isScalar()) return c;
        auto m = std::make_unique<Expr>();
        m->kind = ExprKind::Member;
        m->line = v.line;
        m->name = std::string(1, "xyzw"[k]);
        for (int& s : m->swizzle)
            s = k;
        m->swizzleLen = 1;
        m->type = Type::scalar(v.type.base);
        m->type.isHalf = v.type.isHalf;
        m->depth = c->depth + 1;
        m->args.push_back(std::move(c));
        return m;
    }

    // "c ? a : b" with a boolN condition picks each lane by the lane of the
    // condition; it becomes the vector of N scalar selects.
    Type laneSelect(Expr& e, const Type& c) {
        // The condition was typed by the caller and must not be checked again; only the two
        // operands still need it.
        Type a = expr(*e.args[1]);
        Type b = expr(*e.args[2]);
        if (a.isError() || b.isError()) return set(e, Type::error());
        int n = c.cols;
        for (const Type& t : {a, b})
            if (!t.isVector() || (!t.isScalar() && t.cols != n)) {
                err(e.line, kErrType,
                    "?: with a " + c.name() + " condition takes scalars or vectors of " +
                        std::to_string(n) + " components, not " + t.name());
                return set(e, Type::error());
            }
        // The rewrite places each operand in every lane, so an x++ under a float3 condition would
        // run three times. Such operands are refused rather than evaluated once into a temporary.
        for (const ExprPtr& x : e.args)
            if (!pure(*x)) {
                err(e.line, kErrUnsupported,
                    "?: with a " + c.name() +
                        " condition is not supported where an operand assigns or calls a "
                        "function");
                return set(e, Type::error());
            }
        // Nested selects copy their operands again at every level: bounded
        // so that a hostile nest ends in a message.
        for (const ExprPtr& x : e.args)
            copied_ += nodes(*x) * n;
        // The charge is nodes times lanes: three operands of 5 nodes under a bool3 cost 15 * 3 =
        // 45. copied_ is not reset between selects, so the limit covers the whole check, and it is
        // tested before anything is copied.
        if (copied_ > kMaxCopied) {
            err(e.line, kErrLimit, "the ?: selects of vector conditions are too large");
            return set(e, Type::error());
        }
        // Run on the scalar bases alone, arith() yields just the promoted base: an int operand
        // against a float one makes float lanes.
        Type lane = arith(e.line, Type::scalar(a.base), Type::scalar(b.base), "?:");
        if (lane.isError()) return set(e, lane);
        Type r = Type::vec(lane.base, n);
        auto v = std::make_unique<Expr>();
        v->kind = ExprKind::Construct;
        v->line = e.line;
        v->ctype = r;
        v->name = r.name();
        v->type = r;
        int depth = 0;
        // With a bool2 condition, "c ? a : b" becomes float2(c.x ? a.x : b.x, c.y ? a.y : b.y).
        // The nodes are complete with types and depths because they are not sent through expr()
        // again.
        for (int k = 0; k < n; ++k) {
            auto t = std::make_unique<Expr>();
            t->kind = ExprKind::Ternary;
            t->line = e.line;
            t->type = lane;
            for (const ExprPtr& x : e.args)
                t->args.push_back(laneOf(*x, k));
            int d = 0;
            for (const ExprPtr& x : t->args)
                d = std::max(d, x->depth);
            t->depth = d + 1;
            depth = std::max(depth, t->depth);
            v->args.push_back(std::move(t));
        }
        v->depth = depth + 1;
        // Replacing e has to be the last step: it releases the old operands, which the lanes were
        // cloned from. The node keeps its address, so the parent's pointer to it still holds.
        e = std::move(*v);
        return e.type;
    }

    void condition(Expr& e) {
        Type t = expr(e);
        if (!t.isError() && !t.isScalar())
            err(e.line, kErrType, "a condition must be a scalar, not " + t.name());
    }

    Type set(Expr& e, Type t) {
        e.type = t;
        return t;
    }

    // Finds the common type of two operands, for operators and for intrinsics such as min and lerp
    // alike. A scalar takes the other side's shape, two vectors meet at the shorter, and matrices
    // must match exactly. So float4 with float3 gives float3 and a warning, while float4x4 with
    // float4 is an error that sends the writer to mul.
    Type arith(int line, const Type& a, const Type& b, const char* op) {
        if (a.isError() || b.isError()) return Type::error();
        if (!a.isNumeric() || !b.isNumeric()) {
            err(line, kErrType,
                std::string("operator ") + op + " cannot take " + a.name() + " and " + b.name());
            return Type::error();
        }
        Type r = a.isScalar() ? b : a;
        if (a.isVector() && b.isVector() && !a.isScalar() && !b.isScalar() && a.cols != b.cols) {
            // Vectors of two sizes meet at the shorter one.
            r = a.cols < b.cols ? a : b;
            warnTruncation(a.cols < b.cols ? b : a, r, line);
        } else if (!a.isScalar() && !b.isScalar()) {
            if (a.isMatrix != b.isMatrix || a.rows != b.rows || a.cols != b.cols) {
                err(line, kErrType,
                    std::string("type mismatch: operator ") + op + " between " + a.name() +
                        " and " + b.name());
                return Type::error();
            }
        }
        r.base = promote(a.base, b.base);
        // The half spelling survives only when both sides have it; r was copied from one operand
        // and would otherwise keep that side's flag.
        r.isHalf = a.isHalf && b.isHalf;
        return r;
    }

    // Types a node after its children and stores the result in e.type as well as returning it.
    // Children with an error type mostly end the matter without a new message. The node may come
    // back as another kind: vector selects turn into constructors and struct constructors into
    // brace lists, so callers should read e.kind afresh afterwards.
    Type expr(Expr& e) {
        switch (e.kind) {
        case ExprKind::Number:
            return set(e, Type::scalar(e.isInteger ? Base::Int : Base::Float));
        case ExprKind::Bool:
            return set(e, Type::scalar(Base::Bool));
        case ExprKind::Name: {
            Symbol* s = lookup(e.name);
            if (!s) {
                err(e.line, kErrUndefined, "undefined variable \"" + e.name + "\"");
                return set(e, Type::error());
            }
            e.sym = s;
            // Constants and uniforms can be read but not written. Member and Index nodes inherit
            // this flag from their base, so it also protects a single component or element of a
            // uniform.
            e.lvalue = !(s->isConst || (s->kind == Symbol::Global && s->isUniform) ||
                         (s->kind == Symbol::Param && s->isUniform));
            return set(e, s->type);
        }
        case ExprKind::Unary: {
            Type t = expr(*e.args[0]);
            if (t.isError()) return set(e, t);
            if (!t.isNumeric()) {
                err(e.line, kErrType,
                    std::string("operator ") + tokName(e.op) + " cannot take " + t.name());
                return set(e, Type::error());
            }
            if (e.op == Tok::PlusPlus || e.op == Tok::MinusMinus) {
                if (!e.args[0]->lvalue)
                    err(e.line, kErrType, "operand of ++ or -- must be a variable");
            }
            if (e.op == Tok::Not) {
                t.base = Base::Bool;
            }
            return set(e, t);
        }
        case ExprKind::Binary: {
            Type a = expr(*e.args[0]);
            Type b = expr(*e.args[1]);
            Type r = arith(e.line, a, b, tokName(e.op));
            switch (e.op) {
            case Tok::Less:
            case Tok::Greater:
            case Tok::LessEq:
            case Tok::GreaterEq:
            case Tok::EqEq:
            case Tok::NotEq:
            case Tok::AndAnd:
            case Tok::OrOr:
                // Comparison and logic keep the shape and change only the base: float3 < float3 is
                // a bool3, which can then drive a select lane by lane.
                if (!r.isError()) r.base = Base::Bool;
                break;
            default:
                break;
            }
            return set(e, r);
        }
        case ExprKind::Assign: {
            Type l = expr(*e.args[0]);
            Type r = expr(*e.args[1]);
            if (!l.isError() && !e.args[0]->lvalue) {
                err(e.line, kErrType, "the left side of an assignment must be a variable");
                return set(e, Type::error());
            }
            // A compound assignment is checked as the operation followed by a plain assignment:
            // for a float3 v, "v *= 2" first yields float3 from arith() and then converts that to
            // the type of v.
            if (e.op != Tok::Assign) {
                const char* op = e.op == Tok::PlusAssign    ? "+="
                                 : e.op == Tok::MinusAssign ? "-="
                                 : e.op == Tok::StarAssign  ? "*="
                                                            : "/=";
                r = arith(e.line, l, r, op);
            }
            expectConvertible(r, l, e.line, "assignment");
            return set(e, l);
        }
        case ExprKind::Ternary: {
            Type c = expr(*e.args[0]);
            if (c.isVector() && c.cols > 1) return laneSelect(e, c);
            if (!c.isError() && !c.isScalar())
                err(e.line, kErrType, "a condition must be a scalar, not " + c.name());
            Type a = expr(*e.args[1]);
            Type b = expr(*e.args[2]);
            if (a.isError() || b.isError()) return set(e, Type::error());
            if (convertible(b, a) && (b.isScalar() || a == b || !a.isNumeric())) return set(e, a);
            if (convertible(a, b) && a.isScalar()) return set(e, b);
            // Two vectors or matrices of one shape but different base are promoted, int3 with
            // float3 giving float3. Unlike arithmetic, a select does not shorten: float4 against
            // float3 falls through to the error.
            if (a.isNumeric() && b.isNumeric() && a.cols == b.cols && a.isMatrix == b.isMatrix &&
                a.rows == b.rows)
                return set(e, arith(e.line, a, b, "?:"));
            err(e.line, kErrType,
                "type mismatch between " + a.name() + " and " + b.name() + " in ?:");
            return set(e, Type::error());
        }
        case ExprKind::Construct:
            return construct(e);
        case ExprKind::Member:
            return member(e);
        case ExprKind::Index: {
            Type b = expr(*e.args[0]);
            Type i = expr(*e.args[1]);
            if (b.isError() || i.isError()) return set(e, Type::error());
            if (!i.isScalar()) {
                err(e.line, kErrType, "an index must be a scalar");
                return set(e, Type::error());
            }
            // An element can be written exactly when the whole can. Indexing a matrix gives a row,
            // so one step into a float3x4 is a float4 and a second step is a float.
            e.lvalue = e.args[0]->lvalue;
            if (b.isArray()) return set(e, b.element());
            if (b.isMatrix) return set(e, Type::vec(b.base, b.cols));
            if (b.isVector() && b.cols > 1) return set(e, Type::scalar(b.base));
            err(e.line, kErrType, "a value of type " + b.name() + " cannot be indexed");
            return set(e, Type::error());
        }
        case ExprKind::Call:
            return call(e);
        case ExprKind::InitList:
            // Lists in a valid place never get here, because initialise() hands them to initList
            // directly. A struct constructor becomes this kind only after its own check.
            err(e.line, kErrType, "a brace list can only initialise a declared variable");
            return set(e, Type::error());
        }
        return set(e, Type::error());
    }

    int components(const Type& t) const { return t.isMatrix ? t.rows * t.cols : t.cols; }

    Type construct(Expr& e) {
        std::vector<Type> args;
        bool bad = false;
        for (auto& a : e.args) {
            args.push_back(expr(*a));
            if (args.back().isError()) bad = true;
        }
        const Type& t = e.ctype;
        // With a faulty argument the result still takes the declared type, as that is known from
        // the spelling alone, and the surrounding expression can be checked normally.
        if (bad) return set(e, t);
        if (!t.isNumeric()) {
            err(e.line, kErrType, "cannot construct a value of type " + t.name());
            return set(e, Type::error());
        }
        if (e.name == "cast") {
            // (float3x3)M keeps the upper left of a larger matrix.
            bool shrink =
                args[0].isMatrix && t.isMatrix && t.rows <= args[0].rows && t.cols <= args[0].cols;
            if (!shrink && !convertible(args[0], t) && !(args[0].isVector() && t.isVector()))
                err(e.line, kErrType, "cannot cast " + args[0].name() + " to " + t.name());
            return set(e, t);
        }
        int total = 0;
        for (const Type& a : args) {
            if (!a.isNumeric()) {
                err(e.line, kErrType, "a " + a.name() + " cannot build a " + t.name());
                return set(e, Type::error());
            }
            total += components(a);
        }
        // A single scalar may fill the whole value, as in float3(0). Otherwise the components must
        // add up exactly: float4(v, 1) with a float3 v gives 3 + 1 = 4, while a float4 given to
        // float3 is refused here and needs a cast or a swizzle.
        if (!(args.size() == 1 && args[0].isScalar()) && total != components(t)) {
            err(e.line, kErrType,
                t.name() + " needs " + std::to_string(components(t)) + " components, given " +
                    std::to_string(total));
            return set(e, Type::error());
        }
        return set(e, t);
    }

    // Returns the lane of a letter, or -1. set remembers across the letters of one swizzle which
    // alphabet was used: 0 for none yet, 1 for xyzw, 2 for rgba. In ".xg" the x sets it to 1 and
    // the g is then rejected.
    static int swizzleIndex(char c, int& set) {
        const char* xyzw = "xyzw";
        const char* rgba = "rgba";
        for (int i = 0; i < 4; ++i) {
            if (c == xyzw[i]) {
                if (set == 2) return -1;
                set = 1;
                return i;
            }
            if (c == rgba[i]) {
                if (set == 1) return -1;
                set = 2;
                return i;
            }
        }
        return -1;
    }

    Type member(Expr& e) {
        Type b = expr(*e.args[0]);
        if (b.isError()) return set(e, b);
        if (b.base == Base::Struct && !b.isArray()) {
            int m = b.st->find(e.name);
            if (m < 0) {
                err(e.line, kErrUndefined,
                    "struct " + b.st->name + " has no member \"" + e.name + "\"");
                return set(e, Type::error());
            }
            e.member = m;
            e.lvalue = e.args[0]->lvalue;
            return set(e, b.st->members[m].type);
        }
        // Scalars pass as well, as vectors of one component: f.xxx is a valid way to spread a
        // float, while f.y fails because lane 1 is not below cols.
        if (b.isVector()) {
            int n = static_cast<int>(e.name.size());
            int letters = 0;
            bool ok = n >= 1 && n <= 4;
            bool repeats = false;
            for (int i = 0; ok && i < n; ++i) {
                int k = swizzleIndex(e.name[i], letters);
                if (k < 0 || k >= b.cols)
                    ok = false;
                else {
                    // Looks for the same lane among the letters before this one. v.xx can be read,
                    // but it cannot be assigned to, as one lane would receive two values.
                    for (int j = 0; j < i; ++j)
                        if (e.swizzle[j] == k) repeats = true;
                    e.swizzle[i] = k;
                }
            }
            if (!ok) {
                err(e.line, kErrType, "invalid swizzle \"." + e.name + "\" on " + b.name());
                return set(e, Type::error());
            }
            e.swizzleLen = n;
            e.lvalue = e.args[0]->lvalue && !repeats;
            Type r = Type::vec(b.base, n);
            r.isHalf = b.isHalf;
            return set(e, r);
        }
        err(e.line, kErrType, "a value of type " + b.name() + " has no member \"" + e.name + "\"");
        return set(e, Type::error());
    }

    // Resolves a name in a fixed order: intrinsic unless a user function has that name, then user
    // functions, then a struct constructor. Arguments are typed first, whatever the callee turns
    // out to be, so their own errors are reported even when the name is unknown.
    Type call(Expr& e) {
        std::vector<Type> args;
        bool bad = false;
        for (auto& a : e.args) {
            args.push_back(expr(*a));
            if (args.back().isError()) bad = true;
        }
        // A 1D or 3D lookup is the same one instruction as a 2D one (ps.1.1
        // samples whatever texture the unit holds); only the operands differ.
        const std::string& known = e.name == "tex1D" || e.name == "tex3D" ? "tex2D" : e.name;
        for (int k = 0; k < kIntrinsicCount; ++k) {
            if (known != kIntrinsics[k].name) continue;
            // A user function of the same name overrides the intrinsic.
            if (userFunction(e.name)) break;
            // For tex1D and tex3D this stores the number of tex2D. e.name keeps the original
            // spelling, and intrinsic() reads the dimension from it.
            e.intrinsic = k;
            int n = static_cast<int>(args.size());
            if (n < kIntrinsics[k].minArgs || n > kIntrinsics[k].maxArgs) {
                err(e.line, kErrCall, "wrong number of arguments to " + e.name);
                return set(e, Type::error());
            }
            if (bad) return set(e, Type::error());
            return set(e, intrinsic(e, k, args));
        }
        if (e.intrinsic >= 0) return e.type;
        FuncDecl* best = nullptr;
        bool any = false;
        auto named = byName_.find(e.name);
        static const std::vector<FuncDecl*> kNone;
        for (FuncDecl* f : named == byName_.end() ? kNone : named->second) {
            any = true;
            if (!f->errors.empty()) {
                // Which overload a broken definition would have been is unknown.
                brokenFunction(*f);
                return set(e, Type::error());
            }
            if (f->params.size() != args.size()) continue;
            bool ok = true;
            for (size_t i = 0; i < args.size(); ++i) {
                // An argument with an error type converts to any parameter, so it does not rule
                // out a candidate. An out or inout parameter also needs something that can be
                // written to.
                if (!convertible(args[i], f->params[i]->type)) ok = false;
                if (f->params[i]->isOut && !e.args[i]->lvalue) ok = false;
            }
            // Candidates are not ranked by closeness: the first that fits in order of declaration
            // is kept. The one exception is a prototype, which gives way to a fitting function
            // with a body, so that func points at code where there is some.
            if (ok && (!best || (!best->body && f->body))) best = f;
        }
        if (!any)
            if (const StructDecl* st = structNamed(e.name)) return structConstructor(e, *st, args);
        if (!any) {
            err(e.line, kErrUndefined, "undefined function \"" + e.name + "\"");
            return set(e, Type::error());
        }
        // Placed after the lookup, so an undefined function is still reported when its arguments
        // are faulty, but a failed overload search is not.
        if (bad) return set(e, Type::error());
        if (!best) {
            err(e.line, kErrCall, "no overload of \"" + e.name + "\" takes these arguments");
            return set(e, Type::error());
        }
        e.func = best;
        // Truncation is warned about only now that the overload is settled; warning during the
        // search would blame calls on candidates that were not chosen.
        for (size_t i = 0; i < args.size(); ++i)
            warnTruncation(args[i], best->params[i]->type, e.line);
        reach(best);
        return set(e, best->ret);
    }

    bool userFunction(const std::string& n) const { return byName_.count(n) != 0; }

    const StructDecl* structNamed(const std::string& n) const {
        for (const auto& s : prog_.structs)
            if (s->name == n) return s.get();
        return nullptr;
    }

    // "Out(a, b)" builds a struct from one value per member, in the order
    // of the declaration, each converted as in an assignment to the member.
    // It becomes the brace list "{a, b}" of that struct type.
    Type structConstructor(Expr& e, const StructDecl& st, const std::vector<Type>& args) {
        Type t;
        t.base = Base::Struct;
        t.st = &st;
        if (args.size() != st.members.size()) {
            err(e.line, kErrCall,
                "constructor of struct " + st.name + " takes " + std::to_string(st.members.size()) +
                    " values, one for each member, given " + std::to_string(args.size()));
            return set(e, Type::error());
        }
        bool bad = false;
        for (size_t i = 0; i < args.size(); ++i) {
            // Keeps going after a bad member, so one call reports all members that do not fit.
            if (args[i].isError()) {
                bad = true;
                continue;
            }
            const Member& m = st.members[i];
            if (!convertible(args[i], m.type)) {
                err(e.args[i]->line, kErrType,
                    "member \"" + m.name + "\" of struct " + st.name + " is a " + m.type.name() +
                        "; a " + args[i].name() + " cannot initialise it");
                bad = true;
                continue;
            }
            warnTruncation(args[i], m.type, e.line);
        }
        if (bad) return set(e, Type::error());
        // Changing the kind is all the rewriting needed: the arguments already stand in member
        // order and become the entries of the list. They are checked above, so initList does not
        // have to run on them.
        e.kind = ExprKind::InitList;
        return set(e, t);
    }

    // Cg fits a longer argument to an intrinsic that takes a shorter one by
    // dropping its last components, with the warning an assignment gives;
    // the call then reads the argument through a swizzle of its first lanes.
    void truncateArg(Expr& call, size_t i, int cols) {
        // slot refers to the owning pointer inside the call, so the old argument can be moved
        // under the new node and the new node put in its place. The type is copied beforehand
        // because slot ends up pointing at the swizzle.
        ExprPtr& slot = call.args[i];
        Type from = slot->type;
        auto sw = std::make_unique<Expr>();
        sw->kind = ExprKind::Member;
        sw->line = slot->line;
        // Cutting a float4 to 3 gives v.xyz. Only the length has to be set, since Expr::swizzle
        // starts out as 0, 1, 2, 3.
        sw->name = std::string("xyzw").substr(0, static_cast<size_t>(cols));
        sw->swizzleLen = cols;
        sw->type = Type::vec(from.base, cols);
        sw->type.isHalf = from.isHalf;
        sw->depth = slot->depth + 1;
        sw->args.push_back(std::move(slot));
        slot = std::move(sw);
        warnTruncation(from, slot->type, call.line);
    }

    // The same for a matrix: it keeps its upper left rows x cols.
    void truncateMatrixArg(Expr& call, size_t i, int rows, int cols) {
        // Makes the node that a written cast would give, with the name "cast" that construct()
        // looks for. The node does not pass through construct(), so its type and depth are set by
        // hand. The warning is issued directly because warnTruncation covers vectors only.
        ExprPtr& slot = call.args[i];
        Type from = slot->type;
        auto cast = std::make_unique<Expr>();
        cast->kind = ExprKind::Construct;
        cast->line = slot->line;
        cast->name = "cast";
        cast->ctype = from;
        cast->ctype.rows = rows;
        cast->ctype.cols = cols;
        cast->type = cast->ctype;
        cast->depth = slot->depth + 1;
        cast->args.push_back(std::move(slot));
        slot = std::move(cast);
        diag_.warning(call.line, kWarnTruncate,
                      "implicit truncation of " + from.name() + " to " + slot->type.name());
    }

    // Two vector operands of different sizes meet at the shorter one.
    void sameSize(Expr& e, const std::vector<Type>& a) {
        if (!a[0].isVector() || !a[1].isVector() || a[0].isScalar() || a[1].isScalar()) return;
        // The sizes come from the types as they were before any cut, so at most one of the two
        // tests holds and the shorter operand is left alone.
        if (a[0].cols > a[1].cols) truncateArg(e, 0, a[1].cols);
        if (a[1].cols > a[0].cols) truncateArg(e, 1, a[0].cols);
    }

    Type callError(Expr& e, const std::string& why) {
        err(e.line, kErrCall, e.name + ": " + why);
        return Type::error();
    }

    // Returns the result type for entry k of the table and may wrap arguments in e.args on the
    // way. The vector a is a snapshot taken by call() and does not follow those changes, so the
    // cases below can go on using the original sizes. The number of arguments has been verified
    // and none has an error type.
    Type intrinsic(Expr& e, int k, const std::vector<Type>& a) {
        auto allNumeric = [&]() {
            for (const Type& t : a)
                if (!t.isNumeric()) return false;
            return true;
        };
        // Keeps the shape and makes the base Float: sqrt of an int3 is a float3.
        auto fl = [](Type t) {
            t.base = Base::Float;
            return t;
        };
        switch (k) {
        case kMul: {
            const Type &x = a[0], &y = a[1];
            if (!allNumeric()) return callError(e, "operands must be numeric");
            // A vector longer than the matrix takes is truncated; a shorter
            // one takes the matrix's first columns (rows): mul(float3, float4x4)
            // is mul(float3, (float3x4)M).
            if (x.isMatrix && y.isVector() && !y.isScalar()) {
                // A matrix of R rows and C columns takes a vector of C and returns one of R. Only
                // the side that meets the vector is cut: a float4x4 times a float3 uses the matrix
                // as 4x3 and still gives a float4.
                if (y.cols > x.cols) truncateArg(e, 1, x.cols);
                if (y.cols < x.cols) truncateMatrixArg(e, 0, x.rows, y.cols);
                return Type::vec(Base::Float, x.rows);
            }
            if (x.isVector() && !x.isScalar() && y.isMatrix) {
                // The mirror case with the vector as a row: it meets the matrix's rows, and the
                // result has as many components as the matrix has columns. A float3 times a
                // float4x4 cuts the matrix to 3x4 and gives a float4.
                if (x.cols > y.rows) truncateArg(e, 0, y.rows);
                if (x.cols < y.rows) truncateMatrixArg(e, 1, x.cols, y.cols);
                return Type::vec(Base::Float, y.cols);
            }
            if (x.isMatrix && y.isMatrix) {
                // Inner sizes must agree and are not truncated, unlike with vectors. A float4x3
                // times a float3x4 gives a 4 by 4 matrix.
                if (x.cols != y.rows)
                    return callError(e, "a " + x.name() + " cannot multiply a " + y.name());
                Type r = Type::vec(Base::Float, y.cols);
                r.rows = x.rows;
                r.isMatrix = true;
                return r;
            }
            if (x.isScalar() || y.isScalar()) return fl(x.isScalar() ? y : x);
            return callError(e, "cannot multiply " + x.name() + " by " + y.name());
        }
        case kDot:
        case kDistance:
            // Vectors of unequal size are allowed and shortened below, but a scalar against a
            // longer vector is refused. Two scalars pass, being of equal size.
            if (!allNumeric() || a[0].isMatrix || a[1].isMatrix ||
                (a[0].cols != a[1].cols && (a[0].isScalar() || a[1].isScalar())))
                return callError(e, "operands must be vectors of one size");
            sameSize(e, a);
            return Type::scalar(Base::Float);
        case kCross:
            if (!allNumeric() || a[0].isMatrix || a[1].isMatrix || a[0].cols < 3 || a[1].cols < 3)
                return callError(e, "operands must be float3");
            for (size_t i = 0; i < 2; ++i)
                if (a[i].cols > 3) truncateArg(e, i, 3);
            return Type::vec(Base::Float, 3);
        case kNormalize:
        case kLength:
            if (!a[0].isVector()) return callError(e, "operand must be a vector");
            return k == kLength ? Type::scalar(Base::Float) : fl(a[0]);
        case kSaturate:
        case kAbs:
        case kRsqrt:
        case kSqrt:
        case kFrac:
        case kFloor:
        case kCeil:
        case kTrunc:
        case kRound:
        case kExp:
        case kExp2:
        case kLog:
        case kLog2:
        case kLog10:
        case kSin:
        case kCos:
        case kTan:
        case kSign:
        case kRadians:
        case kDegrees:
            if (!a[0].isVector()) return callError(e, "operand must be a scalar or vector");
            return fl(a[0]);
        case kClip:
            if (!a[0].isVector()) return callError(e, "operand must be a scalar or vector");
            return Type::scalar(Base::Void);
        case kTranspose: {
            if (!a[0].isMatrix) return callError(e, "operand must be a matrix");
            Type r = a[0];
            std::swap(r.rows, r.cols);
            return fl(r);
        }
        case kSincos:
            if (!a[0].isVector()) return callError(e, "operand must be a scalar or vector");
            // The results are written through the arguments, so each must be assignable and able
            // to hold the first argument's type. This k hides the intrinsic number for the length
            // of the loop.
            for (size_t k = 1; k < 3; ++k)
                if (!e.args[k]->lvalue || !convertible(a[0], a[k]))
                    return callError(e,
                                     "the sine and cosine go to variables of the argument's type");
            return Type::scalar(Base::Void);
        case kAny:
        case kAll:
            if (!a[0].isVector()) return callError(e, "operand must be a scalar or vector");
            return Type::scalar(Base::Bool);
        case kPow:
        case kFmod: {
            Type r = arith(e.line, a[0], a[1], e.name.c_str());
            if (r.isMatrix) return callError(e, "operands must be scalars or vectors");
            return fl(r);
        }
        case kLit:
            for (const Type& t : a)
                if (!t.isScalar()) return callError(e, "operands must be scalars");
            return Type::vec(Base::Float, 4);
        case kDst:
            if (!allNumeric() || !a[0].isVector() || !a[1].isVector() || a[0].cols != 4 ||
                a[1].cols != 4)
                return callError(e, "operands must be float4");
            return Type::vec(Base::Float, 4);
        case kReflect:
            if (!allNumeric() || a[0].isMatrix || a[1].isMatrix ||
                (a[0].cols != a[1].cols && (a[0].isScalar() || a[1].isScalar())))
                return callError(e, "operands must be vectors of one size");
            sameSize(e, a);
            // sameSize() may have shortened an argument in the tree, but a still holds the old
            // sizes, so the smaller of the two is the length of the result.
            return fl(Type::vec(a[0].base, std::min(a[0].cols, a[1].cols)));
        case kTex2Dproj:
            if (a[0].base != Base::Sampler ||
                !(a[0].samplerKind == "2D" || a[0].samplerKind.empty()))
                return callError(e, "the first argument must be a sampler2D");
            if (!a[1].isVector() || a[1].cols < 3)
                return callError(e, "the coordinates must be a float3 or float4");
            return Type::vec(Base::Float, 4);
        case kTexCUBE:
            if (a[0].base != Base::Sampler ||
                !(a[0].samplerKind == "CUBE" || a[0].samplerKind.empty()))
                return callError(e, "the first argument must be a samplerCUBE");
            if (!a[1].isVector() || a[1].cols < 3)
                return callError(e, "the coordinates must be a float3");
            return Type::vec(Base::Float, 4);
        case kMin:
        case kMax:
        case kStep: {
            Type r = arith(e.line, a[0], a[1], e.name.c_str());
            if (r.isMatrix) return callError(e, "operands must be scalars or vectors");
            return fl(r);
        }
        case kLerp:
        case kClamp:
        case kSmoothstep: {
            // Three operands are folded in pairs: lerp of two float3 and a float gives float3 from
            // the first pair and float3 again with the scalar weight. Only the type is worked out
            // here, and the arguments stay as written.
            Type r = arith(e.line, a[0], a[1], e.name.c_str());
            if (r.isError()) return r;
            Type r2 = arith(e.line, r, a[2], e.name.c_str());
            if (r2.isMatrix) return callError(e, "operands must be scalars or vectors");
            return fl(r2);
        }
        case kTex2D: {
            // tex1D, tex2D, tex3D: the sampler kind and coordinate size they take.
            char dims = e.name[3];
            // For tex3D the digit '3' gives the kind "3D" and, less '0', a minimum of 3
            // coordinates. Longer coordinates are accepted without a cut. A sampler with no kind
            // passes for all three.
            std::string kind = std::string(1, dims) + "D";
            if (a[0].base != Base::Sampler ||
                !(a[0].samplerKind == kind || a[0].samplerKind.empty()))
                return callError(e, "the first argument must be a sampler" + kind);
            if (!a[1].isVector() || a[1].cols < dims - '0')
                return callError(e, dims == '1'
                                        ? std::string("the coordinate must be a float")
                                        : "the coordinates must be a float" + std::string(1, dims));
            return Type::vec(Base::Float, 4);
        }
        }
        return Type::error();
    }

    Program& prog_;
    Diagnostics& diag_;
    // The first map holds the globals and the last is the innermost scope. The symbols belong to
    // the tree, which is what lets a loop counter be named again after its own scope is gone.
    std::vector<std::unordered_map<std::string, Symbol*>> scopes_;
    FuncDecl* cur_ = nullptr;
    int loops_ = 0; // loops around the statement being checked
    // The functions of each name in order of declaration, including prototypes and those that did
    // not parse; call() depends on that order.
    std::unordered_map<std::string, std::vector<FuncDecl*>> byName_;
    std::unordered_set<const FuncDecl*> checked_;
    std::unordered_set<const FuncDecl*> reported_; // functions that did not parse, reported
    std::unordered_set<const Symbol*> leaked_;     // for-loop variables seen after their loop
    std::unordered_set<const Expr*> typed_;        // list entries already checked while regrouping
    std::vector<FuncDecl*> work_;
    static constexpr long kMaxCopied = 1 << 16;
    long copied_ = 0; // nodes copied into the lanes of vector selects
};

// TEXCOORDn, or TEXCOORD for 0, written in any case; -1 for anything else.
int texcoordNumber(const std::string& semantic) {
    std::string s;
    for (char c : semantic)
        s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string p = "TEXCOORD";
    if (s.compare(0, p.size(), p) != 0) return -1;
    std::string rest = s.substr(p.size());
    if (rest.empty()) return 0;
    // Two digits at most keeps the number small enough for std::stoi, which would throw on one too
    // large: TEXCOORD12 gives 12 and TEXCOORD100 gives -1.
    if (rest.size() > 2) return -1;
    for (char c : rest)
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    return std::stoi(rest);
}

// Works in two passes over the same varyings: named() has to see all of them before the first
// bind(). Otherwise a member without a semantic could be given TEXCOORD0 although a later one asks
// for it by name.
class VaryingBinder {
  public:
    VaryingBinder(Diagnostics& d) : diag_(d) {}

    void named(const Type& t, const std::string& semantic) {
        if (t.base == Base::Struct && !t.isArray()) {
            for (const Member& m : t.st->members)
                if (!m.isUniform) named(m.type, m.semantic);
            return;
        }
        int n = texcoordNumber(semantic);
        if (n >= 0) used_.insert(n);
    }

    void bind(const Type& t, const std::string& path, int line) {
        if (t.base != Base::Struct || t.isArray()) return;
        // The chosen semantic is written into the struct declaration itself, which Type exposes
        // only as const. All values of that struct share the result, and this is why the second
        // use of a struct needs the test that follows.
        auto* st = const_cast<StructDecl*>(t.st);
        auto was = boundFor_.find(st);
        // A struct whose members all name their semantics may appear again freely. If bind()
        // filled some in, a second varying of that struct would land on the same registers, so it
        // is an error that names the first owner.
        if (was != boundFor_.end()) {
            for (const Member& m : st->members)
                if (bound_.count(&m)) {
                    diag_.error(line, kErrSemantic,
                                "varying \"" + path + "." + m.name +
                                    "\" needs a semantic: struct " + st->name +
                                    " already gave its members without one the registers of \"" +
                                    was->second + "\"");
                    return;
                }
        }
        boundFor_.emplace(st, path);
        for (Member& m : st->members) {
            std::string name = path + "." + m.name;
            // Uniform members are parameters and not varyings; samplers and arrays are passed over
            // too and keep whatever semantic they have, or none.
            if (m.isUniform || m.type.base == Base::Sampler || m.type.isArray()) continue;
            if (m.type.base == Base::Struct) {
                bind(m.type, name, m.line);
                continue;
            }
            if (!m.semantic.empty()) continue;
            // Takes the lowest free number, not the next one after the last. With 0 and 2 in use
            // the first member gets 1 and the second gets 3.
            int n = 0;
            while (used_.count(n))
                ++n;
            if (n > 7) {
                diag_.error(m.line, kErrSemantic,
                            "varying \"" + name +
                                "\" needs a semantic: TEXCOORD0 to TEXCOORD7 are all taken");
                return;
            }
            used_.insert(n);
            m.semantic = "TEXCOORD" + std::to_string(n);
            bound_.insert(&m);
            diag_.warning(m.line, kWarnBound,
                          "varying \"" + name + "\" has no semantic; it is bound to " + m.semantic);
        }
    }

  private:
    Diagnostics& diag_;
    std::set<int> used_;
    std::unordered_map<const StructDecl*, std::string> boundFor_;
    std::unordered_set<const Member*> bound_;
};

} // namespace

// Changes the struct declarations in prog and returns whether it added no errors. The entry is the
// last function of that name with a body; without one there is nothing to bind and the answer is
// true.
bool bindVaryings(Program& prog, Diagnostics& diag, const std::string& entry, bool pixel) {
    FuncDecl* f = nullptr;
    for (auto& g : prog.funcs)
        if (g->name == entry && g->body) f = g.get();
    if (!f) return true;
    int before = diag.errorCount();
    // A vertex program's varyings are its outputs; a pixel program's, its inputs.
    auto varying = [&](const Symbol& p) { return !p.isUniform && (pixel ? p.isIn : p.isOut); };
    VaryingBinder b(diag);
    for (auto& p : f->params)
        if (varying(*p)) b.named(p->type, p->semantic);
    if (!pixel) b.named(f->ret, f->semantic);
    // Starts only after every varying, the return value included, went through named(). A plain
    // parameter without a semantic is left as it is, since bind() acts on structs alone.
    for (auto& p : f->params)
        if (varying(*p)) b.bind(p->type, p->name, p->line);
    if (!pixel) b.bind(f->ret, f->name, f->line);
    return diag.errorCount() == before;
}

// Compares error counts from before and after, so errors raised earlier do not make this fail, and
// neither do warnings. The tree is annotated in either case, but after a failure some nodes carry
// the error type.
bool check(Program& prog, Diagnostics& diag, const std::string& entry) {
    int before = diag.errorCount();
    Checker c(prog, diag);
    c.run(entry);
    return diag.errorCount() == before;
}

} // namespace cgc
