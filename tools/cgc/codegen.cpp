#include "codegen.h"

#include <charconv>
#include <cmath>

namespace cgc {

int layoutUniforms(IrProgram& p) {
    for (UniformInfo& u : p.uniforms) {
        u.used = false;
        u.reg = -1;
    }
    for (VaryingInfo& v : p.varyings)
        if (v.input) v.used = false;
    for (const Inst& in : p.insts) {
        if (in.dead) continue;
        if (in.op == Op::Uniform || in.op == Op::Tex) p.uniforms[in.index].used = true;
        if (in.op == Op::Input) p.varyings[in.row].used = true;
    }
    int next = 0;
    for (UniformInfo& u : p.uniforms) {
        if (!u.used || u.type.base == Base::Sampler) continue;
        u.reg = next;
        next += u.type.isMatrix ? u.type.rows : 1;
    }
    return next;
}

std::string formatNumber(float v) {
    if (v == 0) return "0";
    char buf[128];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

} // namespace cgc
