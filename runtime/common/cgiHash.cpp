// String-keyed hash table: fixed bins chosen at creation, byte-sum hash, chains that hold the
// most recently inserted key first.
#include "cgiHash.h"

#include <cmath>
#include <cstring>

#include "cg_internal.h"

// Maps C strings to caller-supplied pointers through chained bins. Insertion, lookup and removal
// all go through cgiHashFind, which takes its bin from cgiHashIndex. The table owns its nodes and
// their duplicated keys, while values are bare pointers that are never freed here. The bin count
// never changes after creation, so chains lengthen as keys are added.
#define CGI_MODULE "runtime/common/cgiHash"

cgiHashTable* cgiHashCreate(int nbins) {
    cgiHashTable* Ret = (cgiHashTable*)cgiAlloc(sizeof(cgiHashTable));
    CGI_ASSERT(Ret != NULL);
    // Keeps Bits at 1 or more; with Bits at 0 the folding loop in cgiHashIndex would never end.
    if (nbins < 2) nbins = 2;
    // The power of two nearest to the request on a logarithmic scale.
    Ret->Bits = (int32_t)floor(log((double)nbins) / log(2.0) + 0.5);
    // Rounding can go either way: a request for 5 gives Bits 2 and 4 bins, 6 gives Bits 3 and 8
    // bins.
    Ret->Mask = (1u << Ret->Bits) - 1;
    nbins = 1 << Ret->Bits;
    CGI_ASSERT(nbins >= 2);
    Ret->NBins = (uint32_t)nbins;
    Ret->Bins = (cgiHashNode**)cgiAlloc(sizeof(cgiHashNode*) * Ret->NBins);
    CGI_ASSERT(Ret->Bins != NULL);
    for (uint32_t i = 0; i < Ret->NBins; i++)
        Ret->Bins[i] = NULL;
    return Ret;
}

static void cgiHashFreeNode(cgiHashNode* node) {
    CGI_ASSERT(node != NULL);
    cgiFree(node->Key);
    cgiFree(node);
}

void cgiHashDestroy(cgiHashTable* hash) {
    CGI_ASSERT(hash != NULL);
    for (uint32_t i = 0; i < hash->NBins; i++) {
        for (cgiHashNode* node = hash->Bins[i]; node != NULL;) {
            // Read before the node is freed, since the link lives inside it.
            cgiHashNode* next = node->Next;
            cgiHashFreeNode(node);
            node = next;
        }
    }
    cgiFree(hash->Bins);
    cgiFree(hash);
}

uint32_t cgiHashIndex(cgiHashTable* hash, const char* key) {
    CGI_ASSERT(hash != NULL);
    CGI_ASSERT(key != NULL);
    // Bytes count as signed 8-bit values, so 0x80 to 0xFF lower the sum.
    uint32_t sum = 0;
    for (const char* p = key; *p; p++)
        sum += (uint32_t)(int32_t)(signed char)*p;
    uint32_t Index = 0;
    int remaining = 32;
    // XORs successive Bits-wide slices of the sum so that high bits also affect the bin. With 16
    // bins, "ab" sums to 195 (0xC3) and lands in 3 ^ 12 = 15; "ba" has the same sum and shares
    // that bin.
    do {
        remaining -= hash->Bits;
        Index ^= sum & hash->Mask;
        sum >>= hash->Bits;
    } while (remaining > 0);
    CGI_ASSERT(Index < hash->NBins);
    return Index;
}

cgiHashNode* cgiHashFind(cgiHashTable* hash, const char* key, uint32_t* index) {
    CGI_ASSERT(hash != NULL);
    CGI_ASSERT(key != NULL);
    uint32_t Index = cgiHashIndex(hash, key);
    // Set even when the key is absent, because cgiHashInsert needs the bin for its new node.
    if (index != NULL) *index = Index;
    for (cgiHashNode* node = hash->Bins[Index]; node != NULL; node = node->Next)
        if (strcmp(node->Key, key) == 0) return node;
    return NULL;
}

static cgiHashNode* cgiHashNewNode(const char* key, void* value) {
    CGI_ASSERT(key != NULL);
    cgiHashNode* Ret = (cgiHashNode*)cgiAlloc(sizeof(cgiHashNode));
    CGI_ASSERT(Ret != NULL);
    Ret->Key = cgiStrDup(key);
    Ret->Value = value;
    Ret->Prev = NULL;
    Ret->Next = NULL;
    return Ret;
}

void cgiHashInsert(cgiHashTable* hash, const char* key, void* value) {
    CGI_ASSERT(hash != NULL);
    CGI_ASSERT(key != NULL);
    uint32_t Index;
    cgiHashNode* node = cgiHashFind(hash, key, &Index);
    // An existing key keeps its node and chain position; the displaced value is not freed.
    if (node != NULL) {
        cgiFree(node->Key);
        node->Key = cgiStrDup(key);
        node->Value = value;
        return;
    }
    node = cgiHashNewNode(key, value);
    cgiHashNode* head = hash->Bins[Index];
    if (head != NULL) {
        node->Next = head;
        head->Prev = node;
    }
    hash->Bins[Index] = node;
}

void* cgiHashLookup(cgiHashTable* hash, const char* key) {
    cgiHashNode* node = cgiHashFind(hash, key, NULL);
    // NULL can mean a missing key or a stored NULL; cgiHashFind tells them apart.
    return node == NULL ? NULL : node->Value;
}

void* cgiHashRemove(cgiHashTable* hash, const char* key) {
    uint32_t Index;
    cgiHashNode* SearchNode = cgiHashFind(hash, key, &Index);
    if (SearchNode == NULL) return NULL;
    if (hash->Bins[Index] == SearchNode) {
        CGI_ASSERT(SearchNode->Prev == NULL);
        hash->Bins[Index] = SearchNode->Next;
        // The new head must have no Prev, or removing it later would fail the assertion above.
        if (SearchNode->Next != NULL) SearchNode->Next->Prev = NULL;
    } else {
        cgiHashNode* Prev = SearchNode->Prev;
        CGI_ASSERT(Prev != NULL);
        Prev->Next = SearchNode->Next;
        if (SearchNode->Next != NULL) SearchNode->Next->Prev = Prev;
    }
    // Saved before the node goes; the caller receives the pointer.
    void* value = SearchNode->Value;
    cgiHashFreeNode(SearchNode);
    return value;
}
