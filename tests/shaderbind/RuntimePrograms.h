// Programs made by hand in a runtime context, as a successful compile would leave them, so that
// the binding layer can be tested without the compiler.
#pragma once

#include <cstdio>
#include <vector>
#include <string>

#include "cg_internal.h"
#include "shaderbind/ShaderProgram.h"

struct ParamDesc {
    cgParamKind kind;
    std::string name;
    cgResource resource;
    int index;
    cgValueType type;
    double values[4] = {0, 0, 0, 0};
    int arraySize = 1;
};

class RuntimePrograms {
  public:
    RuntimePrograms() : m_context(cgNewContext()) {}
    ~RuntimePrograms() { cgFreeContext(m_context); }
    RuntimePrograms(const RuntimePrograms&) = delete;
    RuntimePrograms& operator=(const RuntimePrograms&) = delete;

    cgContextHandle* Context() const { return m_context; }

    // Adds a program, newest first as the runtime keeps them, and returns a handle to it.
    cgProgramHandle* Add(int profile, const std::vector<ParamDesc>& params,
                         const char* objectCode = nullptr) {
        cgProgram* program = cgiNewProgram(m_context->Data);
        program->Profile = profile;
        if (objectCode != nullptr) program->ObjectCode = cgiStrDup(objectCode);
        for (const ParamDesc& desc : params) {
            cgParam* param = cgiNewParam();
            param->Kind = desc.kind;
            param->Name = cgiStrDup(desc.name.c_str());
            if (desc.kind != cgLiteralParam) cgiSetShortName(param);
            param->Resource = desc.resource;
            param->ResourceIndex = desc.index;
            param->ValueType = desc.type;
            param->ArraySize = desc.arraySize;
            for (int i = 0; i < 4; ++i)
                param->Values[i] = desc.values[i];
            cgiAddParam(program->ParamList, param);
        }
        program->Next = m_context->Data->Programs;
        m_context->Data->Programs = program;
        return cgNextProgram(m_context, nullptr);
    }

  private:
    cgContextHandle* m_context;
};

// Shorthands for the parameters of the tests.
inline ParamDesc Uniform(const char* name, int reg, cgValueType type, int arraySize = 1) {
    return {cgUniformParam, name, cgConstantResource, reg, type, {0, 0, 0, 0}, arraySize};
}
inline ParamDesc Input(const char* name, int attr, cgValueType type) {
    return {cgVaryingParam, name, (cgResource)(cgAttr0Resource + attr), -1, type};
}
inline ParamDesc Sampler(const char* name, int unit) {
    return {cgTexUnitParam, name, (cgResource)(cgTexUnit0Resource + unit), -1,
            cgSampler2DValueType};
}
inline ParamDesc Literal(int reg, double x, double y, double z, double w) {
    char name[32];
    snprintf(name, sizeof name, "$C[%d]$", reg);
    return {cgLiteralParam, name, cgConstantResource, reg, cgFloat4ValueType, {x, y, z, w}};
}
