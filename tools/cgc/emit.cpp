#include "emit.h"

namespace cgc {

std::string bindingTypeWord(const Type& t) {
    // A plain sampler is read by tex2D, the only lookup the profiles give it.
    if (t.base == Base::Sampler) return "sampler" + (t.samplerKind.empty() ? "2D" : t.samplerKind);
    std::string s = "float";
    if (t.isMatrix) return s + std::to_string(t.rows) + "x" + std::to_string(t.cols);
    if (t.cols > 1) s += std::to_string(t.cols);
    return s;
}

namespace {

std::string outResource(int code, bool pixel) {
    if (pixel) return "COL0";
    if (code == kOutPos) return "HPOS";
    if (code == kOutD0) return "COL0";
    if (code == kOutD1) return "COL1";
    if (code == kOutPts) return "PSIZ";
    return "TEX" + std::to_string(code - kOutT0);
}

std::string inResource(const VaryingInfo& v, bool pixel) {
    if (v.code < 0) return "";
    if (!pixel) return "ATTR" + std::to_string(v.code);
    if (v.code >= kPsInColor0) return "COL" + std::to_string(v.code - kPsInColor0);
    return "TEX" + std::to_string(v.code);
}

} // namespace

std::string emitObject(const IrProgram& p, const AsmProgram& code, const std::string& profile) {
    std::string o;
    o += "//profile " + profile + "\n";
    o += "//program " + p.entry + "\n";
    for (const UniformInfo& u : p.uniforms) {
        // A member of a uniform struct is named by its path already.
        std::string subject =
            u.name.find('.') == std::string::npos ? p.entry + "." + u.name : u.name;
        o += "//semantic " + subject + "\n";
    }
    for (const VaryingInfo& v : p.varyings) {
        std::string subject =
            v.name.find('.') == std::string::npos ? p.entry + "." + v.name : v.name;
        o += "//semantic " + subject + " : " + v.semantic + "\n";
    }
    int number = 0;
    for (const UniformInfo& u : p.uniforms) {
        std::string res;
        if (u.used && u.reg >= 0) {
            if (u.type.base == Base::Sampler) {
                res = "texunit " + std::to_string(u.reg);
            } else {
                res = "c[" + std::to_string(u.reg) + "]";
                if (u.type.isMatrix) res += ", " + std::to_string(u.type.rows);
            }
        }
        std::string num = u.used ? std::to_string(number++) : "-1";
        o += "//var " + bindingTypeWord(u.type) + " " + u.name + " :  : " + res + " : " + num +
             " : 1\n";
    }
    for (const VaryingInfo& v : p.varyings) {
        std::string sem = std::string(v.input ? "$vin." : "$vout.") + v.semantic;
        std::string res = v.input ? inResource(v, p.pixel) : outResource(v.code, p.pixel);
        std::string num = v.used ? std::to_string(number++) : "-1";
        o += "//var " + bindingTypeWord(v.type) + " " + v.name + " : " + sem + " : " + res + " : " +
             num + " : 1\n";
    }
    for (const auto& c : code.consts) {
        o += "//const c[" + std::to_string(c.first) + "] =";
        for (float f : c.second)
            o += " " + formatNumber(f);
        o += "\n";
    }
    for (const std::string& l : code.lines)
        o += l + "\n";
    return o;
}

} // namespace cgc
