// String-keyed hash table with a fixed number of bins and separate chaining. Keys are copied;
// values are opaque words the table never interprets or frees.
#pragma once

#include <cstdint>

struct cgiHashNode {
    void* Value;
    cgiHashNode* Prev;
    cgiHashNode* Next;
    char* Key;
};

struct cgiHashTable {
    uint32_t NBins;
    uint32_t Mask;
    int32_t Bits;
    cgiHashNode** Bins;
};

cgiHashTable* cgiHashCreate(int requestedBins);
void cgiHashDestroy(cgiHashTable* hash);
uint32_t cgiHashIndex(cgiHashTable* hash, const char* key);
cgiHashNode* cgiHashFind(cgiHashTable* hash, const char* key, uint32_t* index);
void cgiHashInsert(cgiHashTable* hash, const char* key, void* value);
void* cgiHashLookup(cgiHashTable* hash, const char* key);
void* cgiHashRemove(cgiHashTable* hash, const char* key);
