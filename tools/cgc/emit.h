// The emitter: binding comments and assembly, as one object text.
#pragma once
#include "codegen.h"

namespace cgc {

// The object output: "//" binding statements (profile, program, semantics,
// one var per parameter, const per literal register) followed by the
// assembly. `profile` is the profile word, "dx8vs" or "dx8ps".
std::string emitObject(const IrProgram& prog, const AsmProgram& code, const std::string& profile);

// The type word a binding statement uses for a type. Half, int and bool
// values are computed in float registers and reported as float so that the
// runtime sizes their uploads.
std::string bindingTypeWord(const Type& t);

} // namespace cgc
