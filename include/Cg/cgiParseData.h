// Values shared by the bindings scanner and grammar: parse strings and number lists. Both
// live in the parse arena and die with it after each parse.
#pragma once

#include <cstddef>
#include <cstring>

struct cgiParseString {
    char* Text;
    cgiParseString* Next;
};

struct cgiNumberList {
    double Value;
    cgiNumberList* Next;
    // Meaningful in the first element only: the number of elements.
    int ListSize;
};

// The parse arena (gen/parser).
void* cgiParseAlloc(size_t size);
void cgiFreeParseArena();

[[noreturn]] void cgiAssertionFailed(const char* module, int line, const char* condition);

inline cgiParseString* cgiNewParseString(const char* src) {
    if (src == NULL) cgiAssertionFailed("include/Cg/cgiParseData", __LINE__, "src != NULL");
    cgiParseString* Ret = (cgiParseString*)cgiParseAlloc(sizeof(cgiParseString));
    if (Ret == NULL) cgiAssertionFailed("include/Cg/cgiParseData", __LINE__, "Ret != NULL");
    size_t len = strlen(src);
    Ret->Text = (char*)cgiParseAlloc(len + 1);
    memcpy(Ret->Text, src, len + 1);
    Ret->Next = NULL;
    return Ret;
}
