// What the reader of the compiler's binding comments produces: one bindings record per
// compiler output, and the operations the grammar's actions fill it with.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cgiHash.h"

struct cgiSemantic {
    char* Name;
    cgiSemantic* Next;
    int Kind; // connector kind: 0 plain, 1 "$vin", 2 "$vout"
};

struct cgiSemanticUse {
    char* Name;
    cgiSemantic* Semantic;
    cgiSemanticUse* Next;
};

struct cgiBinding {
    int32_t ValueType;
    char* Name;
    cgiSemantic* Semantic;
    int32_t Resource;
    int32_t ResourceIndex;
    int32_t Number;
    int32_t Flag;
    bool Skip;
    cgiBinding* Next;
};

struct cgiConstant {
    int32_t Resource;
    int32_t Index;
    int32_t Count;
    double* Values;
    cgiConstant* Next;
};

struct cgiBindings {
    char* ProfileText;
    char* ProgramName;
    cgiSemantic* Semantics;
    cgiHashTable* SemanticHash[3];
    cgiSemanticUse* Uses;
    cgiBinding* Bindings;
    cgiConstant* Constants;
};

// The parse state of the grammar: the record being filled and the profile of the compile.
extern cgiBindings* CBinds;
extern int CProfile;
void cgiSetParseState(cgiBindings* bindings, int profile);

// The record holds what was read before a syntax error; parseResult, when given, receives
// the grammar's result (0 only when every comment line was read) so a caller can refuse it.
cgiBindings* cgiParseBindingsText(const char* str, int profile, int* parseResult = NULL);
cgiBindings* cgiParseBindingsFile(FILE* fp, int profile, int* parseResult = NULL);
cgiBindings* cgiNewBindings();
void cgiFreeBindings(cgiBindings* bindings);

void cgiSetBindingsProfile(cgiBindings* bindings, const char* profile);
void cgiSetBindingsProgramName(cgiBindings* bindings, const char* program_name);
cgiSemantic* cgiAddSemantic(cgiBindings* bindings, const char* semantic_name, int kind);
cgiSemantic* cgiFindSemantic(cgiBindings* bindings, const char* semantic_name, int kind);
void cgiAddSemanticUse(cgiBindings* bindings, const char* use_name, cgiSemantic* semantic);
void cgiAddBinding(cgiBindings* bindings, const char* name, int valueType, cgiSemantic* semantic,
                   int resource, int resourceIndex, int number, int flag, bool skip);
void cgiAddConstant(cgiBindings* bindings, int resource, int index, int count,
                    const double* values);

// The grammar (gen/parser): 0 accepted, 1 syntax error, 2 stack limit reached.
int cgiParse();
// The text the grammar's error reporter received last ("parse error", "parser stack
// overflow"), or null after a clean parse. The reporter writes nothing.
const char* cgiLastParseMessage();
