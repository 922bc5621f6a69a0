/*
 * Builds the object text in one pass from top to bottom: "//" binding lines first, then the
 * assembly lines unchanged. emitObject goes through the uniforms and then the varyings twice, once
 * for semantic lines and once for var lines. The var lines of both lists share one running number,
 * so the order of the lists decides the numbers. The helpers only turn types and register codes
 * into words and keep no state.
 */
#include "emit.h"

#include <set>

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

// A pixel program's output is COL0 whatever its code; vertex codes that match no named output
// count as texture coordinates from kOutT0 up.
std::string outResource(int code, bool pixel) {
    if (pixel) return "COL0";
    if (code == kOutPos) return "HPOS";
    if (code == kOutD0) return "COL0";
    if (code == kOutD1) return "COL1";
    if (code == kOutPts) return "PSIZ";
    return "TEX" + std::to_string(code - kOutT0);
}

std::string inResource(const VaryingInfo& v, bool pixel) {
    // This test comes first because a negative code would otherwise be printed as a register
    // number, such as ATTR-1.
    if (v.code < 0) return "";
    if (!pixel) return "ATTR" + std::to_string(v.code);
    // Pixel input codes from kPsInColor0 up are colours, and lower ones are texture coordinate
    // sets.
    if (v.code >= kPsInColor0) return "COL" + std::to_string(v.code - kPsInColor0);
    return "TEX" + std::to_string(v.code);
}

} // namespace

std::string emitObject(const IrProgram& p, const AsmProgram& code, const std::string& profile) {
    std::string o;
    o += "//profile " + profile + "\n";
    o += "//program " + p.entry + "\n";
    // The bindings reader takes "PROGRAM.NAME" or "NAME.MEMBER" as the
    // subject of a semantic line; a deeper path (a member of a member, an
    // array element) is reported once by its outermost name.
    std::set<std::string> subjects;
    for (const UniformInfo& u : p.uniforms) {
        // Plain means no bracket and at most one dot. With entry main, tint becomes main.tint and
        // light.pos stays as it is, while a.b.c and a[1].b both shrink to main.a.
        size_t dot = u.name.find('.');
        bool plain = u.name.find('[') == std::string::npos &&
                     (dot == std::string::npos || u.name.find('.', dot + 1) == std::string::npos);
        std::string subject;
        if (plain)
            subject = dot == std::string::npos ? p.entry + "." + u.name : u.name;
        else
            subject = p.entry + "." + u.name.substr(0, u.name.find_first_of(".["));
        if (subjects.insert(subject).second) o += "//semantic " + subject + "\n";
    }
    for (const VaryingInfo& v : p.varyings) {
        std::string subject =
            v.name.find('.') == std::string::npos ? p.entry + "." + v.name : v.name;
        o += "//semantic " + subject + " : " + v.semantic + "\n";
    }
    int number = 0;
    for (const UniformInfo& u : p.uniforms) {
        // An array reports each element on its own line, as name[i].
        Type t = u.type.element();
        int count = u.type.isArray() ? u.type.arraySize : 1;
        int rows = t.isMatrix ? t.rows : 1;
        for (int i = 0; i < count; ++i) {
            std::string res;
            // A uniform that is unused or has no register still gets its var line, with the
            // resource left empty.
            if (u.used && u.reg >= 0) {
                if (t.base == Base::Sampler) {
                    res = "texunit " + std::to_string(u.reg);
                } else {
                    // A matrix takes one register per row, so element 2 of a float4x4 array at
                    // register 10 is reported as c[18], 4.
                    res = "c[" + std::to_string(u.reg + i * rows) + "]";
                    if (t.isMatrix) res += ", " + std::to_string(rows);
                }
            }
            std::string name = u.name;
            if (u.type.isArray()) name += "[" + std::to_string(i) + "]";
            // Unused entries print -1 and consume no number, so the numbers in use stay
            // consecutive across uniforms, array elements and varyings.
            std::string num = u.used ? std::to_string(number++) : "-1";
            o += "//var " + bindingTypeWord(t) + " " + name + " :  : " + res + " : " + num +
                 " : 1\n";
        }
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
