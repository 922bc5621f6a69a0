// The shader runtime's public operations: contexts, compiles, program and parameter
// iteration, result code texts. The records behind the handles are in cg_internal.h.
#pragma once

#include <cstdint>

// Result codes of the runtime's operations; cgErrorMessage gives their texts.
enum cgError {
    cgErrNone = 0,
    cgErrCompile = 1,
    cgErrParamType = 2,
    cgErrProfile = 3,
    cgErrLoad = 4,
    cgErrBind = 5,
    cgErrNotLoaded = 6,
    cgErrExtension = 7,
    cgErrValueType = 8,
    cgErrNotMatrix = 9,
    cgErrEnumerant = 10,
    cgErrNot4x4 = 11,
    cgErrRead = 12,
    cgErrWrite = 13,
};

// The values 0 to 6 index the profile words and the per-profile semantic tables, so a new profile
// needs an entry in those arrays and in the switches over profiles. cgUnknownProfile lies outside
// that range.
enum cgProfile {
    cgVP20Profile = 0,
    cgFP20Profile = 1,
    cgVP30Profile = 2,
    cgFP30Profile = 3,
    cgARBVP1Profile = 4,
    cgDX8VSProfile = 5,
    cgDX8PSProfile = 6,
    cgUnknownProfile = 8,
};

// cgAnyParam is a search filter for cgiFindParam that accepts a parameter of whatever kind, and
// cgUnsetParam is the state of a record before its kind is chosen.
enum cgParamKind {
    cgLiteralParam = 0,
    cgUniformParam = 1,
    cgVaryingParam = 2,
    cgTexUnitParam = 3,
    cgAnyParam = 4,
    cgUnsetParam = 5,
};

// Where a parameter is bound. Constant registers are one resource (cgConstantResource); the
// register number travels as the parameter's ResourceIndex.
enum cgResource {
    // Only the ends of a numbered run are named; the members between are reached by adding.
    // Texture unit 3 is 0 + 3 = 3, and ATTR5 is 8 + 5 = 13.
    cgTexUnit0Resource = 0,
    cgTexUnit7Resource = 7,
    cgAttr0Resource = 8,
    cgAttr15Resource = 23,
    // This number separates the ATTR run from the varying resources that begin at 25, and
    // cgiResourceKind relies on that order.
    cgConstantResource = 24,
    cgTex0Resource = 25,
    cgTex7Resource = 32,
    cgHPosResource = 33,
    cgCol0Resource = 34,
    cgCol1Resource = 35,
    cgColResource = 36,
    cgCol2Resource = 37,
    cgCol3Resource = 38,
    cgPSizResource = 39,
    cgWPosResource = 40,
    cgPositionResource = 41,
    cgBlendWeightResource = 42,
    cgNormalResource = 43,
    cgFogCoordResource = 44,
    cgTexCoord0Resource = 45,
    cgTexCoord7Resource = 52,
    // Must stay the highest number, because it sizes the resource name table and bounds its index.
    cgUndefinedResource = 53,
};

// The numbers index the word and enumerator-name tables and match the values in the lexer's
// keyword list, so inserting a type in the middle means changing all of them together.
enum cgValueType {
    cgHalfValueType = 0,
    cgHalf2ValueType,
    cgHalf3ValueType,
    cgHalf4ValueType,
    cgHalf1x1ValueType,
    cgHalf1x2ValueType,
    cgHalf1x3ValueType,
    cgHalf1x4ValueType,
    cgHalf2x1ValueType,
    cgHalf2x2ValueType,
    cgHalf2x3ValueType,
    cgHalf2x4ValueType,
    cgHalf3x1ValueType,
    cgHalf3x2ValueType,
    cgHalf3x3ValueType,
    cgHalf3x4ValueType,
    cgHalf4x1ValueType,
    cgHalf4x2ValueType,
    cgHalf4x3ValueType,
    cgHalf4x4ValueType,
    cgFloatValueType = 20,
    cgFloat2ValueType,
    cgFloat3ValueType,
    cgFloat4ValueType,
    cgFloat1x1ValueType,
    cgFloat1x2ValueType,
    cgFloat1x3ValueType,
    cgFloat1x4ValueType,
    cgFloat2x1ValueType,
    cgFloat2x2ValueType,
    cgFloat2x3ValueType,
    cgFloat2x4ValueType,
    cgFloat3x1ValueType,
    cgFloat3x2ValueType,
    cgFloat3x3ValueType,
    cgFloat3x4ValueType,
    cgFloat4x1ValueType,
    cgFloat4x2ValueType,
    cgFloat4x3ValueType,
    cgFloat4x4ValueType,
    cgSampler1DValueType = 40,
    cgSampler2DValueType,
    cgSampler3DValueType,
    cgSamplerRECTValueType,
    cgSamplerCUBEValueType,
    cgUnknownValueType = 45,
};

struct cgContextData;
struct cgProgram;
struct cgParamNode;

// Handles belong to the caller and refer to their targets without owning them.
struct cgContextHandle {
    cgContextData* Data;
};
struct cgProgramHandle {
    cgProgram* Program;
};
struct cgBindHandle {
    // Points at a list node rather than at the parameter, so that cgNextBind can follow the node's
    // Next.
    cgParamNode* Node;
};

cgContextHandle* cgNewContext();
void cgFreeContext(cgContextHandle* context);

int cgCompileText(cgContextHandle* context, const char* text, int profile, const char* entry);
int cgCompileFile(cgContextHandle* context, const char* path, int profile, const char* entry);
int cgCompileTextArgs(cgContextHandle* context, const char* text, int profile, const char* entry,
                      int argc, const char* const* argv);
// Unlike the text variants, this one can also return cgErrRead, when the path is not a readable
// regular file.
int cgCompileFileArgs(cgContextHandle* context, const char* path, int profile, const char* entry,
                      int argc, const char* const* argv);
const char* cgContextListing(cgContextHandle* context);

cgProgramHandle* cgNextProgram(cgContextHandle* context, cgProgramHandle* program);
cgProgramHandle* cgFirstProgram(cgContextHandle* context);
cgProgramHandle* cgFindProgram(cgContextHandle* context, const char* name);
void cgFreeProgramHandle(cgProgramHandle* program);
const char* cgProgramName(cgProgramHandle* program);
int cgProgramProfile(cgProgramHandle* program);
const char* cgProgramObjectCode(cgProgramHandle* program);

cgBindHandle* cgNextBind(cgProgramHandle* program, cgBindHandle* bind);
cgBindHandle* cgFindBind(cgProgramHandle* program, const char* name);
cgBindHandle* cgCopyBind(cgBindHandle* bind);
void cgFreeBind(cgBindHandle* bind);
cgParamKind cgBindKind(cgBindHandle* bind);
const char* cgBindName(cgBindHandle* bind);
cgResource cgBindResource(cgBindHandle* bind);
int cgBindResourceIndex(cgBindHandle* bind);
// arraySize may be null when the caller does not need the element count.
cgValueType cgBindValueType(cgBindHandle* bind, int* arraySize);

int cgSetCompilerPath(const char* path);
void cgShutdown();
const char* cgErrorMessage(int code);
