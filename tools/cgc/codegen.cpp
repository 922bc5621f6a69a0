/*
 * Marks which parameters live instructions read, packs the numeric uniforms into constant
 * registers, and prints floats for the assembly text. The layout is stored in the IrProgram
 * itself, and the returned register is where literals start, so it has to run before any literal
 * is numbered.
 */
#include "codegen.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace cgc {

int layoutUniforms(IrProgram& p) {
    for (UniformInfo& u : p.uniforms) {
        u.used = false;
        // Samplers keep -1 here; the ps.1.1 generator takes that to mean no texture unit yet.
        u.reg = -1;
    }
    for (VaryingInfo& v : p.varyings)
        if (v.input) v.used = false;
    for (const Inst& in : p.insts) {
        if (in.dead) continue;
        if (in.op == Op::Uniform || in.op == Op::UniformRel || in.op == Op::Tex)
            p.uniforms[in.index].used = true;
        if (in.op == Op::Input) p.varyings[in.row].used = true;
    }
    // Uniforms bound with register(cN) keep their place; the others fill the
    // lowest free registers. Literals go above the highest one taken.
    std::vector<bool> taken;
    auto rowsOf = [](const Type& t) { return t.registerRows(); };
    auto place = [&](UniformInfo& u, int at) {
        int n = rowsOf(u.type);
        if (static_cast<int>(taken.size()) < at + n) taken.resize(static_cast<size_t>(at + n));
        for (int k = 0; k < n; ++k)
            taken[static_cast<size_t>(at + k)] = true;
        u.reg = at;
    };
    for (UniformInfo& u : p.uniforms)
        if (u.used && u.type.base != Base::Sampler && u.fixedReg >= 0) place(u, u.fixedReg);
    for (UniformInfo& u : p.uniforms) {
        if (!u.used || u.type.base == Base::Sampler || u.fixedReg >= 0) continue;
        int n = rowsOf(u.type), at = 0;
        // First fit for n consecutive rows: with c0 and c2 taken, two rows land at c3. Rows past
        // the end of taken count as free, so the search ends.
        for (;; ++at) {
            bool fits = true;
            for (int k = 0; k < n && fits; ++k)
                if (at + k < static_cast<int>(taken.size()) && taken[static_cast<size_t>(at + k)])
                    fits = false;
            if (fits) break;
        }
        place(u, at);
    }
    return static_cast<int>(taken.size());
}

std::string formatNumber(float v) {
    // Also catches -0, which to_chars would print with its sign.
    if (v == 0) return "0";
    char buf[128];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

} // namespace cgc
