// The engine's shared containers on top of DArray: a binary min-heap, an AA
// tree with its nodes kept dense in a DArray, and a hopscotch hash table of
// string keys. None of them locks; the owner serialises access.
#pragma once
#include <cstdint>

#include "base/darray.h"

// --- Heap: (key, value) pairs, smallest key on top ---------------------------

struct HeapItem {
    int32_t key;
    void* value;
};

struct Heap {
    DArray items;  // HeapItem, in binary-heap order
};

void heap_init(Heap* h);
void heap_free(Heap* h);
inline uint32_t heap_size(const Heap* h) { return h->items.size; }
void heap_push(Heap* h, int32_t key, void* value);
// The heap must not be empty.
int32_t heap_peek(const Heap* h, void** value);
int32_t heap_pop(Heap* h, void** value);

// --- AATree: int32 keys to pointer values --------------------------------------

struct AATreeNode {
    int32_t key;
    void* value;
    int32_t level;                // 1 for leaves
    int32_t left, right, parent;  // node indices, -1 for none
};

struct AATree {
    int32_t root;  // -1 when empty
    // Scratch state of a removal.
    int32_t last;     // bottom node of the search path
    int32_t deleted;  // node holding the key being removed
    void* removed_value;
    int32_t to_free;  // node that left the tree
    bool found;
    DArray nodes;  // AATreeNode, dense: the tree's size is the array's size
};

void aatree_init(AATree* t);
void aatree_free(AATree* t);
void aatree_clear(AATree* t);
inline uint32_t aatree_size(const AATree* t) { return t->nodes.size; }
// False (and nothing changes) when the key is present.
bool aatree_insert(AATree* t, int32_t key, void* value);
// The value, or nullptr when the key is absent.
void* aatree_find(const AATree* t, int32_t key);
// The removed value, or nullptr when the key is absent.
void* aatree_remove(AATree* t, int32_t key);
// The tree must not be empty.
int32_t aatree_min(const AATree* t, void** value);
int32_t aatree_max(const AATree* t, void** value);

// --- Dict: zero-terminated string keys to pointers (hopscotch hashing) ---------

struct DictBucket {
    const char* key;  // nullptr for an empty bucket
    void* value;
    uint32_t hash;
    uint32_t hop;  // bit i: the bucket at distance i holds an entry homed here
};

struct Dict {
    uint32_t count;
    uint32_t mask;  // bucket count - 1 (a power of two, 64 at creation)
    DictBucket* buckets;
};

// Keys are not copied: each key string must stay alive and unchanged while
// it is in the table.
void dict_init(Dict* d);
void dict_free(Dict* d);
// False (and no entry changes) when the key is present.
bool dict_insert(Dict* d, const char* key, void* value);
// Replaces the value of a present key, else inserts.
void dict_set(Dict* d, const char* key, void* value);
void* dict_get(const Dict* d, const char* key);
// The bucket holding the key (its value may be changed in place), or nullptr.
DictBucket* dict_find(const Dict* d, const char* key);
// The removed value, or nullptr when absent.
void* dict_delete(Dict* d, const char* key);
// The hash the table places a key by.
uint32_t dict_hash(const char* key);
