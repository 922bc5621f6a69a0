// The runtime's string-keyed hash table: bin counts, the byte-sum fold, chains, removal.
#include <gtest/gtest.h>

#include <string>

#include "cgiHash.h"

namespace {

// Exercises a chained hash table from string keys to untyped pointers, looking both at lookup
// results and at the bins and node links themselves. A key's bytes are summed and the sum is
// folded to a bin index, so keys with the same letters collide, and the chain tests rely on that
// to fill one bin on purpose. Each table belongs to a unique_ptr that destroys it, while the
// stored values stay the caller's.
struct TableDeleter {
    void operator()(cgiHashTable* table) const { cgiHashDestroy(table); }
};
using Table = std::unique_ptr<cgiHashTable, TableDeleter>;

Table MakeTable(int bins) {
    return Table(cgiHashCreate(bins));
}

// Turns a small integer into a pointer that serves purely as a distinct value to compare; nothing
// may dereference it.
void* Word(intptr_t value) {
    return reinterpret_cast<void*>(value);
}

// The exponent is log2 of the request, rounded, with a minimum of 1. For 181 it is about 7.4998,
// which gives 7 and 128 bins; for 182 it is about 7.508, which gives 8 and 256 bins. Zero and
// negative requests also end at two bins.
TEST(HashTable, BinCountIsTheNearestPowerOfTwoOnALogScale) {
    struct Case {
        int requested;
        uint32_t bins;
        int bits;
    };
    const Case cases[] = {{-5, 2, 1},       {0, 2, 1},       {1, 2, 1},     {2, 2, 1},
                          {3, 4, 2},        {5, 4, 2},       {6, 8, 3},     {91, 128, 7},
                          {181, 128, 7},    {182, 256, 8},   {362, 256, 8}, {512, 512, 9},
                          {1024, 1024, 10}, {4096, 4096, 12}};
    for (const Case& c : cases) {
        Table table = MakeTable(c.requested);
        EXPECT_EQ(table->NBins, c.bins) << "requested " << c.requested;
        EXPECT_EQ(table->Bits, c.bits) << "requested " << c.requested;
        EXPECT_EQ(table->Mask, c.bins - 1) << "requested " << c.requested;
    }
}

// The sum is cut into slices as wide as the table's Bits, which are combined with XOR. "abc" gives
// 97 + 98 + 99 = 294, which fits in one slice of 9 or 10 bits, so both table sizes give index 294.
TEST(HashTable, IndexFoldsTheSignedByteSum) {
    struct Case {
        int bins;
        std::string key;
        uint32_t index;
    };
    const Case cases[] = {
        {512, "", 0},
        {512, "abc", 294},
        // 0xFF counts as -1: the sum 0xFFFFFFFF folds as 511 ^ 511 ^ 511 ^ 31.
        {512, "\xFF", 480},
        // 0x80 counts as -128: 0xFFFFFF80 folds as 384 ^ 511 ^ 511 ^ 31 in four 9-bit slices.
        {512, "\x80", 384 ^ 511 ^ 511 ^ 31},
        // Three 12-bit slices for 4096 bins: 0xFFF ^ 0xFFF ^ 0xFF.
        {4096, "\xFF", 0xFF},
        {1024, "abc", 294},
    };
    for (const Case& c : cases) {
        Table table = MakeTable(c.bins);
        EXPECT_EQ(cgiHashIndex(table.get(), c.key.c_str()), c.index) << c.bins << " bins";
    }
}

TEST(HashTable, InsertingAKeyTwiceKeepsOneEntryWithTheSecondValue) {
    Table table = MakeTable(512);
    cgiHashInsert(table.get(), "COLOR", Word(1));
    cgiHashInsert(table.get(), "COLOR", Word(2));
    uint32_t bin = 0;
    cgiHashNode* node = cgiHashFind(table.get(), "COLOR", &bin);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Value, Word(2));
    EXPECT_EQ(node->Next, nullptr);
    // The node sits directly in the bin and has no successor, so the second insert changed the
    // value in place instead of adding a node that hides the old one.
    EXPECT_EQ(table->Bins[bin], node);
}

TEST(HashTable, PermutedKeysShareABinMostRecentFirst) {
    Table table = MakeTable(512);
    cgiHashInsert(table.get(), "abc", Word(1));
    cgiHashInsert(table.get(), "cab", Word(2));
    cgiHashInsert(table.get(), "bca", Word(3));
    // The three keys are the same letters in another order, so each sums to 294.
    cgiHashNode* head = table->Bins[294];
    ASSERT_NE(head, nullptr);
    EXPECT_STREQ(head->Key, "bca");
    EXPECT_EQ(head->Prev, nullptr);
    ASSERT_NE(head->Next, nullptr);
    EXPECT_STREQ(head->Next->Key, "cab");
    EXPECT_EQ(head->Next->Prev, head);
    ASSERT_NE(head->Next->Next, nullptr);
    EXPECT_STREQ(head->Next->Next->Key, "abc");
    EXPECT_EQ(cgiHashLookup(table.get(), "abc"), Word(1));
    EXPECT_EQ(cgiHashLookup(table.get(), "cab"), Word(2));
    EXPECT_EQ(cgiHashLookup(table.get(), "bca"), Word(3));
    // "acb" falls into the same bin too, so the miss must come from comparing whole keys.
    EXPECT_EQ(cgiHashLookup(table.get(), "acb"), nullptr);
}

TEST(HashTable, FindReportsTheBinEvenWhenAbsent) {
    Table table = MakeTable(512);
    // A start value that is no valid index of 512 bins shows that the bin is written even when the
    // result is null.
    uint32_t bin = 12345;
    EXPECT_EQ(cgiHashFind(table.get(), "abc", &bin), nullptr);
    EXPECT_EQ(bin, 294u);
}

TEST(HashTable, RemovingHeadThenMiddleAndTailKeepsChainsConsistent) {
    Table table = MakeTable(512);
    cgiHashInsert(table.get(), "abc", Word(1));
    cgiHashInsert(table.get(), "bac", Word(2));
    cgiHashInsert(table.get(), "cba", Word(3));
    // Chain: cba, bac, abc. Remove the middle one first, then the head, then the last.
    EXPECT_EQ(cgiHashRemove(table.get(), "bac"), Word(2));
    cgiHashNode* head = table->Bins[294];
    ASSERT_NE(head, nullptr);
    EXPECT_STREQ(head->Key, "cba");
    ASSERT_NE(head->Next, nullptr);
    // Taking out the middle node has to repair both directions: the head's Next and the last
    // node's Prev.
    EXPECT_EQ(head->Next->Prev, head);
    EXPECT_EQ(cgiHashRemove(table.get(), "cba"), Word(3));
    head = table->Bins[294];
    ASSERT_NE(head, nullptr);
    EXPECT_STREQ(head->Key, "abc");
    // The node that becomes the head must lose its Prev, or it would still point at the removed
    // node.
    EXPECT_EQ(head->Prev, nullptr);
    EXPECT_EQ(cgiHashRemove(table.get(), "abc"), Word(1));
    EXPECT_EQ(table->Bins[294], nullptr);
}

TEST(HashTable, RemovingAnAbsentKeyChangesNothing) {
    Table table = MakeTable(512);
    cgiHashInsert(table.get(), "abc", Word(1));
    // "cab" shares the bin of "abc", so its chain is searched without a match, while "zzz" sums to
    // 366 and meets an empty bin.
    EXPECT_EQ(cgiHashRemove(table.get(), "cab"), nullptr);
    EXPECT_EQ(cgiHashRemove(table.get(), "zzz"), nullptr);
    EXPECT_EQ(cgiHashLookup(table.get(), "abc"), Word(1));
}

TEST(HashTable, TheTableCopiesKeysAndNeverFreesValues) {
    Table table = MakeTable(4);
    std::string key = "semantic";
    int value = 7;
    cgiHashInsert(table.get(), key.c_str(), &value);
    // The caller's buffer now spells another key, yet the old spelling must still be found.
    key[0] = 'X';
    EXPECT_EQ(cgiHashLookup(table.get(), "semantic"), &value);
    EXPECT_EQ(cgiHashLookup(table.get(), key.c_str()), nullptr);
    // Destroying the table with a value that points at the stack must leave it alone
    // (AddressSanitizer would report a free of it).
    table.reset();
    EXPECT_EQ(value, 7);
}

TEST(HashTableDeathTest, NullTableIsAFatalCheck) {
    EXPECT_DEATH(cgiHashLookup(nullptr, "a"),
                 "assertion \"hash != NULL\" failed : file \"runtime/common/cgiHash\", line ");
    Table table = MakeTable(2);
    // The pattern names the key, so the null value passed beside it cannot be what satisfies the
    // match.
    EXPECT_DEATH(cgiHashInsert(table.get(), nullptr, nullptr), "\"key != NULL\"");
}

} // namespace
