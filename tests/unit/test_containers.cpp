/*
 * Exercises a growable array, an integer-keyed heap, an AA tree and a string-keyed hash table
 * through their public functions and fields. Small cases pin exact sizes, capacities and
 * positions, while longer seeded runs compare the heap and tree with standard containers after
 * each operation. Two checkers walk the raw node and bucket arrays to prove the structural rules
 * that lookups alone would not reveal. Every test runs under one fixture that compares tracked
 * block counts before and after, so a container must be freed before its test ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/darray.h"
#include "base/datastruct.h"
#include "base/memtrack.h"
#include "base/utils.h"

namespace {

// Fails the test when a container leaves tracked blocks behind.
class NoLeaks : public ::testing::Test {
protected:
    // The baseline is taken per test rather than assumed to be zero, so blocks held by other code
    // before the test do not count against it.
    size_t blocks_ = 0;
    void SetUp() override { blocks_ = memtrack_count(); }
    // This runs even after an ASSERT has ended the test body early. Such an exit skips the free
    // call at the end, so a leak message may merely follow from an earlier failure.
    void TearDown() override { EXPECT_EQ(memtrack_count(), blocks_) << "tracked blocks leaked"; }
};

using DArrayTest = NoLeaks;
using HeapTest = NoLeaks;
using AATreeTest = NoLeaks;
using DictTest = NoLeaks;

// Counts items as bytes, so it suits only arrays with an item size of 1.
std::vector<char> chars(const DArray& a) {
    const char* p = static_cast<const char*>(a.data);
    return std::vector<char>(p, p + a.size);
}

// --- DArray --------------------------------------------------------------------

TEST_F(DArrayTest, DefaultReserveAndDoubling) {
    // A requested reserve of 0 selects a default of 256 bytes' worth of items, rounded down but at
    // least one: 256 / 3 gives 85, and 300-byte items still get 1.
    struct Case {
        size_t item_size;
        uint32_t reserved;
    } cases[] = {{16, 16}, {300, 1}, {256, 1}, {1, 256}, {3, 85}};
    for (const auto& c : cases) {
        DArray a = DARRAY_CREATE(c.item_size, 0);
        EXPECT_EQ(a.reserved, c.reserved) << c.item_size;
        darray_free(&a);
    }
    DArray a = DARRAY_CREATE(16, 0);
    char item[16] = {};
    for (int i = 0; i < 17; ++i) {
        item[0] = (char)i;
        darray_append(&a, item);
    }
    EXPECT_EQ(a.size, 17u);
    // The first 16 items fit the default reserve; the 17th doubles it to 32.
    EXPECT_EQ(a.reserved, 32u);
    for (uint32_t i = 0; i < 17; ++i) EXPECT_EQ(*(char*)darray_get(&a, i), (char)i);
    // Many at once: the reserve doubles until it holds them all.
    std::vector<char> many(16 * 40, 7);
    // 17 + 40 = 57 items exceed 32, and one doubling to 64 is enough.
    darray_append_many(&a, many.data(), 40);
    EXPECT_EQ(a.size, 57u);
    EXPECT_EQ(a.reserved, 64u);
    darray_reserve(&a, 10);  // never shrinks
    EXPECT_EQ(a.reserved, 64u);
    darray_shrink(&a);
    EXPECT_EQ(a.reserved, 57u);
    // Reads back an item written before the later growth and the shrink, to show that contents
    // survive both.
    EXPECT_EQ(*(char*)darray_get(&a, 16), 16);
    darray_free(&a);
    EXPECT_EQ(a.data, nullptr);
    // Freeing clears the item size too, so the array has to be created again before it is reused.
    EXPECT_EQ(a.item_size, 0u);
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(a.reserved, 0u);
}

TEST_F(DArrayTest, InsertAndRemoveKeepOrUseTheLastItem) {
    DArray a = DARRAY_CREATE(1, 2);
    darray_append_many(&a, "abc", 3);
    // An ordered remove closes the gap and keeps the sequence; the fast variant below fills the
    // gap with the last item, turning abc into cb.
    darray_remove(&a, 0);
    EXPECT_EQ(chars(a), (std::vector<char>{'b', 'c'}));
    darray_free(&a);

    a = DARRAY_CREATE(1, 2);
    darray_append_many(&a, "abc", 3);
    darray_remove_fast(&a, 0);
    EXPECT_EQ(chars(a), (std::vector<char>{'c', 'b'}));
    darray_remove_fast(&a, 1);  // the last item itself
    EXPECT_EQ(chars(a), (std::vector<char>{'c'}));

    darray_free(&a);

    // Inserting into a full array grows it first.
    a = DARRAY_CREATE(1, 1);
    darray_insert(&a, 0, "c");
    darray_insert(&a, 0, "x");
    EXPECT_EQ(a.reserved, 2u);
    // Index 2 equals the current size, so this insert acts as an append. It is also the second one
    // to meet a full array, hence the step from 2 to 4.
    darray_insert(&a, 2, "z");
    EXPECT_EQ(a.reserved, 4u);
    darray_insert(&a, 1, "y");
    EXPECT_EQ(chars(a), (std::vector<char>{'x', 'y', 'c', 'z'}));
    // The higher index goes first, because removing index 1 first would shift z down and leave
    // index 3 out of range.
    darray_remove(&a, 3);
    darray_remove(&a, 1);
    EXPECT_EQ(chars(a), (std::vector<char>{'x', 'c'}));
    darray_free(&a);
}

TEST_F(DArrayTest, NullsAreZeroAndShrinkKeepsOneItem) {
    DArray a = DARRAY_CREATE(4, 1);
    uint32_t v = 0xDEADBEEF;
    darray_append(&a, &v);
    darray_append_nulls(&a, 5);
    EXPECT_EQ(a.size, 6u);
    // Six items starting from a reserve of 1 take three doublings: 2, 4, 8.
    EXPECT_EQ(a.reserved, 8u);
    EXPECT_EQ(*(uint32_t*)darray_get(&a, 0), 0xDEADBEEFu);
    for (uint32_t i = 1; i < 6; ++i) EXPECT_EQ(*(uint32_t*)darray_get(&a, i), 0u);
    // Setting the size directly drops the items but leaves the reserve alone, which gives the
    // shrink an empty array to work on.
    a.size = 0;
    darray_shrink(&a);
    EXPECT_EQ(a.reserved, 1u);
    darray_free(&a);
}

// --- Heap ----------------------------------------------------------------------

TEST_F(HeapTest, PopsSmallestFirst) {
    Heap h;
    heap_init(&h);
    EXPECT_EQ(h.items.reserved, 16u);
    int tags[4] = {0, 1, 2, 3};
    const int32_t keys[4] = {5, 3, 8, 3};
    for (int i = 0; i < 4; ++i) heap_push(&h, keys[i], &tags[i]);
    void* v = nullptr;
    // Peeking must not remove anything: the first pop below has to return this same key and value
    // again.
    EXPECT_EQ(heap_peek(&h, &v), 3);
    EXPECT_EQ(v, &tags[1]);
    const int32_t want_keys[4] = {3, 3, 5, 8};
    void* want_values[4] = {&tags[1], &tags[3], &tags[0], &tags[2]};  // the first 3 pushed pops first here
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(heap_pop(&h, &v), want_keys[i]);
        EXPECT_EQ(v, want_values[i]);
    }
    EXPECT_EQ(heap_size(&h), 0u);
    heap_free(&h);
}

TEST_F(HeapTest, MatchesASortedOrderUnderMixedUse) {
    Heap h;
    heap_init(&h);
    // A multimap keeps duplicate keys, as the heap does, and its first element is the smallest
    // key.
    std::multimap<int32_t, int> ref;
    std::mt19937 rng(17);
    for (int i = 0; i < 5000; ++i) {
        // Pushes happen about twice as often as pops, so the heap tends to grow and the final
        // drain has plenty left to order.
        if (ref.empty() || rng() % 3 != 0) {
            // The cast comes before the subtraction so that keys run from -500 to 499 instead of
            // wrapping as unsigned values.
            int32_t k = (int32_t)(rng() % 1000) - 500;
            heap_push(&h, k, nullptr);
            ref.emplace(k, 0);
        } else {
            ASSERT_EQ(heap_pop(&h, nullptr), ref.begin()->first);
            // Erasing by iterator drops one entry; erasing by key would drop every duplicate at
            // once.
            ref.erase(ref.begin());
        }
        ASSERT_EQ(heap_size(&h), ref.size());
    }
    while (heap_size(&h)) {
        ASSERT_EQ(heap_pop(&h, nullptr), ref.begin()->first);
        ref.erase(ref.begin());
    }
    heap_free(&h);
}

// --- AATree --------------------------------------------------------------------

// Checks order, the AA levels, parent links, and that the node array holds
// exactly the nodes reachable from the root.
void check_tree(const AATree& t) {
    uint32_t n = aatree_size(&t);
    if (n == 0) {
        ASSERT_EQ(t.root, -1);
        return;
    }
    auto at = [&](int32_t i) { return static_cast<const AATreeNode*>(darray_get(&t.nodes, (uint32_t)i)); };
    // A missing child counts as level 0, so the level rules below need no special case for leaves:
    // a level 1 node must have no left child.
    auto lvl = [&](int32_t i) { return i < 0 ? 0 : at(i)->level; };
    ASSERT_GE(t.root, 0);
    ASSERT_LT((uint32_t)t.root, n);
    ASSERT_EQ(at(t.root)->parent, -1);
    std::vector<int> seen(n, 0);
    std::vector<int32_t> stack = {t.root};
    int64_t count = 0;
    while (!stack.empty()) {
        int32_t i = stack.back();
        stack.pop_back();
        ASSERT_LT((uint32_t)i, n);
        // The old value is tested while the mark is set, so a cycle or a shared child stops the
        // walk instead of looping.
        ASSERT_EQ(seen[i]++, 0) << "node reached twice";
        ++count;
        const AATreeNode* x = at(i);
        ASSERT_GE(x->level, 1);
        // A left child sits exactly one level down, so a node above level 1 must have one. A right
        // child may also share its parent's level.
        ASSERT_EQ(lvl(x->left), x->level - 1) << "key " << x->key;
        ASSERT_TRUE(lvl(x->right) == x->level || lvl(x->right) == x->level - 1) << "key " << x->key;
        if (x->right >= 0) {
            // Two right links in a row on the same level are forbidden: if x and its right child
            // are both at level 2, the next right node must be at level 1.
            ASSERT_LT(lvl(at(x->right)->right), x->level) << "key " << x->key;
        }
        for (int32_t c : {x->left, x->right}) {
            if (c < 0) continue;
            ASSERT_EQ(at(c)->parent, i);
            stack.push_back(c);
        }
        if (x->left >= 0) {
            ASSERT_LT(at(x->left)->key, x->key);
        }
        if (x->right >= 0) {
            ASSERT_GT(at(x->right)->key, x->key);
        }
    }
    // No index repeats and each is below n, so an equal count means that every record in the array
    // was reached.
    ASSERT_EQ(count, (int64_t)n) << "node array has records outside the tree";
}

// Makes a recognisable value out of an integer; the result is only compared, never dereferenced.
// Use nonzero numbers, since a null result stands for an absent key in the lookups and removals
// here.
void* tag(intptr_t v) { return reinterpret_cast<void*>(v); }

TEST_F(AATreeTest, RemovingOddKeysLeavesDenseNodes) {
    AATree t;
    aatree_init(&t);
    EXPECT_EQ(t.nodes.reserved, 16u);
    // Ascending keys are a demanding order for a search tree, which would degrade into a list
    // without rebalancing.
    for (int32_t k = 1; k <= 1000; ++k) ASSERT_TRUE(aatree_insert(&t, k, tag(k * 10)));
    check_tree(t);
    for (int32_t k = 1; k <= 1000; k += 2) ASSERT_EQ(aatree_remove(&t, k), tag(k * 10)) << k;
    EXPECT_EQ(aatree_size(&t), 500u);
    // Removal has to shrink the node array itself, not just unlink nodes, so a node index should
    // not be kept across a removal.
    EXPECT_EQ(t.nodes.size, 500u);
    check_tree(t);
    void* v = nullptr;
    EXPECT_EQ(aatree_min(&t, &v), 2);
    EXPECT_EQ(v, tag(20));
    EXPECT_EQ(aatree_max(&t, &v), 1000);
    EXPECT_EQ(v, tag(10000));
    for (int32_t k = 1; k <= 1000; ++k) EXPECT_EQ(aatree_find(&t, k), k % 2 ? nullptr : tag(k * 10)) << k;
    aatree_free(&t);
    EXPECT_EQ(t.root, -1);
}

TEST_F(AATreeTest, PresentKeysAndAbsentRemovals) {
    AATree t;
    aatree_init(&t);
    EXPECT_TRUE(aatree_insert(&t, 5, tag(1)));
    // A second insert of a present key is refused and the first value stays, as the next lookup
    // confirms.
    EXPECT_FALSE(aatree_insert(&t, 5, tag(2)));
    EXPECT_EQ(aatree_find(&t, 5), tag(1));
    EXPECT_EQ(aatree_size(&t), 1u);
    EXPECT_EQ(aatree_remove(&t, 6), nullptr);
    EXPECT_EQ(aatree_size(&t), 1u);
    EXPECT_EQ(aatree_remove(&t, 5), tag(1));
    EXPECT_EQ(aatree_size(&t), 0u);
    EXPECT_EQ(t.root, -1);
    EXPECT_EQ(aatree_remove(&t, 5), nullptr);  // empty tree
    aatree_insert(&t, 1, tag(1));
    aatree_insert(&t, 2, tag(2));
    aatree_clear(&t);
    EXPECT_EQ(aatree_size(&t), 0u);
    EXPECT_EQ(aatree_find(&t, 1), nullptr);
    // A cleared tree accepts inserts again without another init.
    EXPECT_TRUE(aatree_insert(&t, 1, tag(3)));
    EXPECT_EQ(aatree_find(&t, 1), tag(3));
    aatree_free(&t);
}

TEST_F(AATreeTest, MatchesAMapUnderRandomUse) {
    AATree t;
    aatree_init(&t);
    std::map<int32_t, intptr_t> ref;
    std::mt19937 rng(23);
    for (int i = 0; i < 6000; ++i) {
        // Only 300 distinct keys, -150 to 149, are used over 6000 rounds, so duplicate inserts and
        // removals of present keys both come up often.
        int32_t k = (int32_t)(rng() % 300) - 150;
        if (rng() % 2) {
            intptr_t v = i + 1;
            // The map's emplace also leaves an existing value alone, so its success flag is the
            // result expected from the tree.
            bool fresh = ref.emplace(k, v).second;
            ASSERT_EQ(aatree_insert(&t, k, tag(v)), fresh);
        } else {
            auto it = ref.find(k);
            ASSERT_EQ(aatree_remove(&t, k), it == ref.end() ? nullptr : tag(it->second));
            if (it != ref.end()) ref.erase(it);
        }
        ASSERT_EQ(aatree_size(&t), ref.size());
        // The full walk visits every node, so it runs only once in 50 rounds; the size is compared
        // each time.
        if (i % 50 == 0) {
            check_tree(t);
            if (!ref.empty()) {
                ASSERT_EQ(aatree_min(&t, nullptr), ref.begin()->first);
                ASSERT_EQ(aatree_max(&t, nullptr), ref.rbegin()->first);
            }
        }
    }
    for (const auto& [k, v] : ref) ASSERT_EQ(aatree_find(&t, k), tag(v));
    aatree_free(&t);
}

// --- Dict ----------------------------------------------------------------------

// Every entry lies within 31 of its home with its hop bit set there, every
// hop bit points at an entry of that home, and the count is right.
void check_dict(const Dict& d) {
    uint32_t n = d.mask + 1, live = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const DictBucket& b = d.buckets[i];
        if (b.key) {
            ++live;
            ASSERT_EQ(b.hash, dict_hash(b.key));
            // The mask makes the distance wrap past the end of the table: with 64 buckets, an
            // entry in bucket 2 with home 62 lies (2 - 62) & 63 = 4 away.
            uint32_t home = b.hash & d.mask, dist = (i - home) & d.mask;
            ASSERT_LT(dist, 32u) << b.key;
            ASSERT_TRUE(d.buckets[home].hop & (1u << dist)) << b.key;
        }
        for (uint32_t bit = 0; bit < 32; ++bit) {
            // The hop bits of a bucket describe entries whose home it is, not the entry stored in
            // it, so they are checked for empty buckets as well.
            if (!(b.hop & (1u << bit))) continue;
            const DictBucket& e = d.buckets[(i + bit) & d.mask];
            ASSERT_NE(e.key, nullptr);
            ASSERT_EQ(e.hash & d.mask, i);
        }
    }
    ASSERT_EQ(live, d.count);
}

std::vector<std::string> make_keys(size_t n, const char* prefix = "key") {
    std::vector<std::string> keys;
    for (size_t i = 0; i < n; ++i) keys.push_back(prefix + std::to_string(i));
    return keys;
}

TEST_F(DictTest, GrowsWhenThe57thEntryArrives) {
    Dict d;
    dict_init(&d);
    EXPECT_EQ(d.mask, 63u);
    // The table keeps the pointers it is given, so the whole vector is built first and must stay
    // unchanged until the last lookup.
    auto keys = make_keys(57);
    // 56 is seven eighths of 64, the highest load this table takes before it doubles.
    for (int i = 0; i < 56; ++i) ASSERT_TRUE(dict_insert(&d, keys[i].c_str(), tag(i + 1)));
    EXPECT_EQ(d.mask, 63u);
    ASSERT_TRUE(dict_insert(&d, keys[56].c_str(), tag(57)));
    EXPECT_EQ(d.mask, 127u);
    check_dict(d);
    for (int i = 0; i < 57; ++i) EXPECT_EQ(dict_get(&d, keys[i].c_str()), tag(i + 1));
    dict_free(&d);
}

TEST_F(DictTest, KeysCompareByContentAndAreNotCopied) {
    Dict d;
    dict_init(&d);
    char stored[] = "player";
    ASSERT_TRUE(dict_insert(&d, stored, tag(1)));
    std::string other = "player";
    EXPECT_EQ(dict_get(&d, other.c_str()), tag(1));
    EXPECT_FALSE(dict_insert(&d, other.c_str(), tag(2)));  // present: unchanged
    EXPECT_EQ(dict_get(&d, "player"), tag(1));
    // The entry keeps the place and hash of the old text, so the old name fails on content and the
    // new one on hash.
    stored[0] = 'P';  // changed in place after insertion: found by neither name
    EXPECT_EQ(dict_get(&d, "player"), nullptr);
    EXPECT_EQ(dict_get(&d, "Player"), nullptr);
    EXPECT_EQ(dict_get(&d, ""), nullptr);
    dict_free(&d);
}

TEST_F(DictTest, SetFindAndDelete) {
    Dict d;
    dict_init(&d);
    dict_set(&d, "a", tag(1));
    dict_set(&d, "a", tag(2));
    EXPECT_EQ(d.count, 1u);
    EXPECT_EQ(dict_get(&d, "a"), tag(2));
    DictBucket* b = dict_find(&d, "a");
    ASSERT_NE(b, nullptr);
    // The returned bucket belongs to the table, so a write through it changes what later lookups
    // return.
    b->value = tag(3);
    EXPECT_EQ(dict_get(&d, "a"), tag(3));
    EXPECT_EQ(dict_find(&d, "b"), nullptr);
    EXPECT_EQ(dict_delete(&d, "b"), nullptr);
    EXPECT_EQ(dict_delete(&d, "a"), tag(3));
    EXPECT_EQ(d.count, 0u);
    EXPECT_EQ(dict_get(&d, "a"), nullptr);
    EXPECT_TRUE(dict_insert(&d, "a", tag(4)));  // insert after delete
    EXPECT_EQ(dict_get(&d, "a"), tag(4));
    check_dict(d);
    dict_free(&d);
}

TEST_F(DictTest, ChurnWithFewLiveKeysDoesNotGrow) {
    Dict d;
    dict_init(&d);
    auto keys = make_keys(5000, "churn");
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_TRUE(dict_insert(&d, keys[i].c_str(), tag((intptr_t)i + 1)));
        if (i >= 10) {
            // The key inserted ten rounds earlier carries the tag (i - 10) + 1, which is i - 9. At
            // most 11 keys are live at once.
            ASSERT_EQ(dict_delete(&d, keys[i - 10].c_str()), tag((intptr_t)i - 9));
        }
    }
    EXPECT_EQ(d.count, 10u);
    // 5000 inserts passed through 64 buckets without growth, so the space of deleted entries must
    // be used again.
    EXPECT_EQ(d.mask, 63u);
    check_dict(d);
    dict_free(&d);
}

// Keys whose hash puts them at the given home in a table of mask + 1 buckets.
std::vector<std::string> keys_homed_at(uint32_t mask, uint32_t home, size_t n, const char* prefix) {
    std::vector<std::string> out;
    for (uint32_t i = 0; out.size() < n; ++i) {
        std::string k = prefix + std::to_string(i);
        if ((dict_hash(k.c_str()) & mask) == home) out.push_back(k);
    }
    return out;
}

TEST_F(DictTest, MovesEntriesCloserToMakeRoom) {
    // 20 entries homed at 0 fill buckets 0-19, 20 homed at 10 fill 20-39.
    // An entry homed at 5 finds its first free bucket 35 away; one homed at
    // 10 moves from bucket 20 to 40 to let it in at 20.
    auto at0 = keys_homed_at(63, 0, 20, "z");
    auto at10 = keys_homed_at(63, 10, 20, "t");
    auto at5 = keys_homed_at(63, 5, 1, "f");
    Dict d;
    dict_init(&d);
    for (const auto& k : at0) ASSERT_TRUE(dict_insert(&d, k.c_str(), tag(1)));
    for (const auto& k : at10) ASSERT_TRUE(dict_insert(&d, k.c_str(), tag(2)));
    // Buckets 9 to 19 hold entries with home 0, which would end up 40 away in bucket 40. Bucket 20
    // is the first whose entry may go there, at distance 30, and it lies 15 from home 5.
    ASSERT_TRUE(dict_insert(&d, at5[0].c_str(), tag(3)));
    // With 41 entries the load is below the limit of 56, so growth here could only mean that the
    // move had failed.
    EXPECT_EQ(d.mask, 63u);  // no growth was needed
    EXPECT_EQ(d.buckets[20].key, at5[0].c_str());
    check_dict(d);
    for (const auto& k : at0) EXPECT_EQ(dict_get(&d, k.c_str()), tag(1));
    for (const auto& k : at10) EXPECT_EQ(dict_get(&d, k.c_str()), tag(2));
    EXPECT_EQ(dict_get(&d, at5[0].c_str()), tag(3));
    dict_free(&d);
}

TEST_F(DictTest, GrowsWhenNoEntryCanMoveCloser) {
    // 33 keys with one home even in a table of 1024 buckets: the 33rd cannot
    // lie within 31 of it, so the table grows until the homes differ.
    auto same = keys_homed_at(1023, 77, 33, "s");
    Dict d;
    dict_init(&d);
    for (size_t i = 0; i < same.size(); ++i) ASSERT_TRUE(dict_insert(&d, same[i].c_str(), tag((intptr_t)i + 1)));
    // 33 entries are far below the load limit even at 64 buckets, so the growth comes from
    // crowding alone.
    EXPECT_GT(d.mask, 1023u);
    EXPECT_EQ(d.count, 33u);
    check_dict(d);
    for (size_t i = 0; i < same.size(); ++i) EXPECT_EQ(dict_get(&d, same[i].c_str()), tag((intptr_t)i + 1));
    dict_free(&d);
}

TEST_F(DictTest, ManyKeys) {
    Dict d;
    dict_init(&d);
    auto keys = make_keys(100000);
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(dict_insert(&d, keys[i].c_str(), tag((intptr_t)i + 1)));
    check_dict(d);
    // The seven-eighths limit in whole numbers: 65536 buckets would hold at most 57344 entries, so
    // 100000 need at least 131072.
    EXPECT_LE(8ull * d.count, 7ull * (d.mask + 1));
    // Deleting every second key leaves gaps throughout the table, and the surviving odd-numbered
    // keys must still be reachable past them.
    for (size_t i = 0; i < keys.size(); i += 2) ASSERT_EQ(dict_delete(&d, keys[i].c_str()), tag((intptr_t)i + 1));
    for (size_t i = 0; i < keys.size(); ++i)
        ASSERT_EQ(dict_get(&d, keys[i].c_str()), i % 2 ? tag((intptr_t)i + 1) : nullptr) << keys[i];
    check_dict(d);
    dict_free(&d);
}

}  // namespace
