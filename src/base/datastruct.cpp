/*
 * Implements the min-heap, the AA tree and the string table. The heap and the tree live in DArrays
 * and link their items by index, because an append may move the block; the heap swaps along parent
 * and child positions, while the tree rebalances on the way back up its recursion and then fills
 * the freed slot. The table keeps its own bucket array, finds keys through a bitmap stored at each
 * home bucket, and replaces the array when it gets too full or an entry finds no place.
 */
#include "base/datastruct.h"

#include <cstring>

#include "base/memtrack.h"
#include "base/utils.h"

// --- Heap ----------------------------------------------------------------------

namespace {

inline HeapItem* heap_at(const Heap* h, uint32_t i) { return static_cast<HeapItem*>(darray_get(&h->items, i)); }

}  // namespace

void heap_init(Heap* h) { h->items = DARRAY_CREATE(sizeof(HeapItem), 16); }

void heap_free(Heap* h) { darray_free(&h->items); }

// Appends the pair and lets it rise past larger parents. Pushing 3 into keys 5, 9, 7 puts it at
// index 3; it swaps with 9 at index 1, then with 5 at index 0, giving 3, 5, 7, 9.
void heap_push(Heap* h, int32_t key, void* value) {
    HeapItem item = {key, value};
    darray_append(&h->items, &item);
    uint32_t i = h->items.size - 1;
    HeapItem* a = heap_at(h, 0);
    // Equal keys stay where they are.
    while (i > 0 && a[i].key < a[(i - 1) / 2].key) {
        HeapItem t = a[i];
        a[i] = a[(i - 1) / 2];
        a[(i - 1) / 2] = t;
        i = (i - 1) / 2;
    }
}

int32_t heap_peek(const Heap* h, void** value) {
    const HeapItem* top = heap_at(h, 0);
    if (value) *value = top->value;
    return top->key;
}

// Moves the last item to the top and lets it sink below its smaller child. From 3, 5, 7, 9 the 9
// goes on top, swaps with 5 and stops, leaving 5, 9, 7.
int32_t heap_pop(Heap* h, void** value) {
    HeapItem* a = heap_at(h, 0);
    HeapItem top = a[0];
    uint32_t n = --h->items.size;
    if (n > 0) {
        a[0] = a[n];
        uint32_t i = 0;
        for (;;) {
            // Worked out in 64 bits, so the child index of a large i cannot wrap and pass the
            // bounds test.
            uint64_t l = 2 * (uint64_t)i + 1;
            if (l >= n) break;
            uint32_t c = (uint32_t)l;
            // The smaller child must be the one to rise, or it would end up below a larger
            // sibling.
            if (c + 1 < n && a[c + 1].key < a[c].key) c = c + 1;
            if (!(a[c].key < a[i].key)) break;
            HeapItem t = a[c];
            a[c] = a[i];
            a[i] = t;
            i = c;
        }
    }
    if (value) *value = top.value;
    return top.key;
}

// --- AATree --------------------------------------------------------------------

namespace {

constexpr int32_t NIL = -1;

// The pointer holds only until the next append to nodes, so code that may insert keeps indices and
// looks the node up again.
inline AATreeNode* node(const AATree* t, int32_t i) {
    return static_cast<AATreeNode*>(darray_get(&t->nodes, (uint32_t)i));
}
// A missing child counts as level 0.
inline int32_t level_of(const AATree* t, int32_t i) { return i < 0 ? 0 : node(t, i)->level; }

inline void set_left(AATree* t, int32_t p, int32_t c) {
    node(t, p)->left = c;
    if (c >= 0) node(t, c)->parent = p;
}
inline void set_right(AATree* t, int32_t p, int32_t c) {
    node(t, p)->right = c;
    if (c >= 0) node(t, c)->parent = p;
}

// Rotates right when the left child has the node's level.
int32_t skew(AATree* t, int32_t n) {
    if (n < 0) return n;
    int32_t l = node(t, n)->left;
    if (l < 0 || node(t, l)->level != node(t, n)->level) return n;
    // The left child's right subtree moves under n before n moves under the left child; the other
    // order would lose that subtree. The parent link is only provisional, as the caller attaches
    // the returned index.
    set_left(t, n, node(t, l)->right);
    node(t, l)->parent = node(t, n)->parent;
    set_right(t, l, n);
    return l;
}

// Rotates left and raises the new top when the right grandchild has the
// node's level.
int32_t split(AATree* t, int32_t n) {
    if (n < 0) return n;
    int32_t r = node(t, n)->right;
    if (r < 0) return n;
    int32_t rr = node(t, r)->right;
    if (rr < 0 || node(t, rr)->level != node(t, n)->level) return n;
    set_right(t, n, node(t, r)->left);
    node(t, r)->parent = node(t, n)->parent;
    set_left(t, r, n);
    // Only the middle node of the three rises, so its two neighbours become children one level
    // below it.
    node(t, r)->level++;
    return r;
}

// Returns the root of the changed subtree, which the caller must link in place of n. A key already
// present leaves its value alone and inserted false.
int32_t insert_at(AATree* t, int32_t n, int32_t key, void* value, bool* inserted) {
    if (n < 0) {
        AATreeNode rec = {key, value, 1, NIL, NIL, NIL};
        darray_append(&t->nodes, &rec);
        *inserted = true;
        return (int32_t)t->nodes.size - 1;
    }
    int32_t k = node(t, n)->key;
    if (key == k) return n;
    if (key < k)
        set_left(t, n, insert_at(t, node(t, n)->left, key, value, inserted));
    else
        set_right(t, n, insert_at(t, node(t, n)->right, key, value, inserted));
    // Skew comes first: it turns a left child on the same level into a right one, and split can
    // then break up the run of right children this may create.
    n = skew(t, n);
    n = split(t, n);
    return n;
}

// Descends to the bottom of the search path, going right on an equal key. The last node where the
// path turned right is therefore the only one that can hold the key, and the bottom node is its
// successor or the node itself. Unlinking and rebalancing happen as the recursion returns.
int32_t remove_at(AATree* t, int32_t n, int32_t key) {
    if (n < 0) return n;
    t->last = n;
    if (key < node(t, n)->key) {
        set_left(t, n, remove_at(t, node(t, n)->left, key));
    } else {
        t->deleted = n;
        set_right(t, n, remove_at(t, node(t, n)->right, key));
    }

    if (n == t->last && t->deleted >= 0 && node(t, t->deleted)->key == key) {
        // n is the in-order successor of the node holding key (or that node
        // itself): it hands over its key and value and leaves the tree.
        AATreeNode* d = node(t, t->deleted);
        AATreeNode* l = node(t, n);
        t->removed_value = d->value;
        d->key = l->key;
        d->value = l->value;
        t->deleted = NIL;
        t->to_free = n;
        t->found = true;
        // The bottom node has no left child, so its right child, if there is one, can take its
        // place.
        return l->right;
    }

    // A node may stand at most one level above either child. If a level 2 node loses its left
    // child, that side counts as 0, below 1, so the node drops to level 1. Leaves pass the test,
    // since their missing children count as 0.
    int32_t lower = node(t, n)->level - 1;
    if (level_of(t, node(t, n)->left) < lower || level_of(t, node(t, n)->right) < lower) {
        node(t, n)->level = lower;
        int32_t r = node(t, n)->right;
        if (r >= 0 && node(t, r)->level > lower) node(t, r)->level = lower;
        // Lowering n can put up to three left links on one level along its right side, so skew
        // runs on n, its right child and the child after that; two splits then break up the runs
        // of right links.
        n = skew(t, n);
        r = node(t, n)->right;
        if (r >= 0) {
            set_right(t, n, skew(t, r));
            r = node(t, n)->right;
            int32_t rr = node(t, r)->right;
            if (rr >= 0) set_right(t, r, skew(t, rr));
        }
        n = split(t, n);
        r = node(t, n)->right;
        if (r >= 0) set_right(t, n, split(t, r));
    }
    return n;
}

// Moves the last node record into the freed slot so the array stays dense.
void compact(AATree* t, int32_t freed) {
    // Node indices are not stable: after a removal the record that was last may answer to the
    // freed index, so its children, its parent and the root are pointed there.
    int32_t last = (int32_t)t->nodes.size - 1;
    if (freed != last) {
        AATreeNode* m = node(t, freed);
        *m = *node(t, last);
        if (m->left >= 0) node(t, m->left)->parent = freed;
        if (m->right >= 0) node(t, m->right)->parent = freed;
        if (m->parent >= 0) {
            AATreeNode* p = node(t, m->parent);
            if (p->left == last)
                p->left = freed;
            else if (p->right == last)
                p->right = freed;
        }
        if (t->root == last) t->root = freed;
    }
    t->nodes.size--;
}

}  // namespace

void aatree_init(AATree* t) {
    t->root = NIL;
    t->last = NIL;
    t->deleted = NIL;
    t->removed_value = nullptr;
    t->to_free = NIL;
    t->found = false;
    t->nodes = DARRAY_CREATE(sizeof(AATreeNode), 16);
}

void aatree_free(AATree* t) {
    darray_free(&t->nodes);
    t->root = NIL;
}

// Keeps the block for reuse; the values are not released.
void aatree_clear(AATree* t) {
    t->nodes.size = 0;
    t->root = NIL;
}

bool aatree_insert(AATree* t, int32_t key, void* value) {
    bool inserted = false;
    t->root = insert_at(t, t->root, key, value, &inserted);
    node(t, t->root)->parent = NIL;
    return inserted;
}

void* aatree_find(const AATree* t, int32_t key) {
    int32_t n = t->root;
    while (n >= 0) {
        const AATreeNode* x = node(t, n);
        if (key == x->key) return x->value;
        n = key < x->key ? x->left : x->right;
    }
    return nullptr;
}

// The scratch fields are reset first, as remove_at reads deleted and found must not survive from
// an earlier call. A stored nullptr value gives the same result as an absent key.
void* aatree_remove(AATree* t, int32_t key) {
    t->last = NIL;
    t->deleted = NIL;
    t->removed_value = nullptr;
    t->to_free = NIL;
    t->found = false;
    t->root = remove_at(t, t->root, key);
    // The root's parent must be cleared before compact, which follows parent links to fix up the
    // moved record.
    if (t->root >= 0) node(t, t->root)->parent = NIL;
    if (!t->found) return nullptr;
    compact(t, t->to_free);
    return t->removed_value;
}

int32_t aatree_min(const AATree* t, void** value) {
    int32_t n = t->root;
    while (node(t, n)->left >= 0) n = node(t, n)->left;
    if (value) *value = node(t, n)->value;
    return node(t, n)->key;
}

int32_t aatree_max(const AATree* t, void** value) {
    int32_t n = t->root;
    while (node(t, n)->right >= 0) n = node(t, n)->right;
    if (value) *value = node(t, n)->value;
    return node(t, n)->key;
}

// --- Dict ----------------------------------------------------------------------

namespace {

constexpr uint32_t DICT_INITIAL = 64;
constexpr uint32_t HOP_RANGE = 32;

// Visits only the buckets whose bits are set in the home bucket's bitmap, nearest first. The
// stored hash is compared before the strings, so strcmp runs only on equal hashes.
DictBucket* lookup(const Dict* d, const char* key, uint32_t h) {
    uint32_t home = h & d->mask;
    uint32_t hop = d->buckets[home].hop;
    while (hop) {
        uint32_t i = (uint32_t)__builtin_ctz(hop);
        hop &= hop - 1;
        DictBucket* b = &d->buckets[(home + i) & d->mask];
        if (b->hash == h && strcmp(b->key, key) == 0) return b;
    }
    return nullptr;
}

// Stores an entry within HOP_RANGE of its home, moving other entries closer
// to their homes to make room. False when no such move exists.
bool place(DictBucket* buckets, uint32_t mask, const char* key, void* value, uint32_t h) {
    // Linear search for the first empty bucket, wrapping at the table's end; a distance beyond
    // mask means that every bucket was tried.
    uint32_t home = h & mask;
    uint32_t dist = 0;
    while (buckets[(home + dist) & mask].key)
        if (++dist > mask) return false;
    while (dist >= HOP_RANGE) {
        bool moved = false;
        // Tries the homes from 31 buckets before the empty one onwards. With the gap at distance
        // 40, hd starts at 9 and room is 31, the farthest a bitmap can express.
        for (uint32_t hd = dist - (HOP_RANGE - 1); hd < dist; ++hd) {
            DictBucket* hb = &buckets[(home + hd) & mask];
            uint32_t room = dist - hd;  // the empty bucket's distance from this home
            // Keeps only entries lying before the gap, so a move carries the gap towards the new
            // key's home.
            uint32_t cand = hb->hop & ((1u << room) - 1);
            if (!cand) continue;
            uint32_t off = (uint32_t)__builtin_ctz(cand);
            DictBucket* from = &buckets[(home + hd + off) & mask];
            DictBucket* to = &buckets[(home + dist) & mask];
            // The hop bitmaps belong to bucket positions, not to entries.
            to->key = from->key;
            to->value = from->value;
            to->hash = from->hash;
            from->key = nullptr;
            from->value = nullptr;
            from->hash = 0;
            hb->hop = (hb->hop & ~(1u << off)) | (1u << room);
            // The vacated bucket is the new gap: with hd 9 and off 2 the distance falls from 40 to
            // 11, which is within reach.
            dist = hd + off;
            moved = true;
            break;
        }
        // Moves made so far are complete, with their bitmaps updated, so the table is still valid
        // for the caller to grow.
        if (!moved) return false;
    }
    DictBucket* b = &buckets[(home + dist) & mask];
    b->key = key;
    b->value = value;
    b->hash = h;
    buckets[home].hop |= 1u << dist;
    return true;
}

// Doubles the bucket count and reinserts every entry in old bucket order;
// doubles again in the (unlikely) case that an entry finds no place.
void grow(Dict* d) {
    // The mask stays all ones: 63 becomes 127, for 128 buckets.
    uint32_t new_mask = d->mask * 2 + 1;
    for (;;) {
        auto* nb = static_cast<DictBucket*>(MEM_CALLOC((size_t)new_mask + 1, sizeof(DictBucket)));
        uint32_t count = 0;
        bool ok = true;
        for (uint32_t i = 0; i <= d->mask && ok; ++i) {
            const DictBucket& b = d->buckets[i];
            if (!b.key) continue;
            ok = place(nb, new_mask, b.key, b.value, b.hash);
            count++;
        }
        if (ok) {
            MEM_FREE(d->buckets);
            d->buckets = nb;
            d->mask = new_mask;
            d->count = count;
            return;
        }
        // The old buckets were only read, so a failed attempt is dropped and the refill starts
        // again from them.
        MEM_FREE(nb);
        new_mask = new_mask * 2 + 1;
    }
}

void insert_new(Dict* d, const char* key, void* value, uint32_t h) {
    // When no entry can be moved closer the table grows and tries again.
    while (!place(d->buckets, d->mask, key, value, h)) grow(d);
    d->count++;
}

// True when one more entry would pass seven eighths full: 64 buckets take 56 entries, and the 57th
// makes the table grow.
inline bool over_load(const Dict* d) { return 8ull * ((uint64_t)d->count + 1) > 7ull * ((uint64_t)d->mask + 1); }

}  // namespace

uint32_t dict_hash(const char* key) { return hash_murmur(key, (uint32_t)strlen(key), 7); }

void dict_init(Dict* d) {
    d->count = 0;
    d->mask = DICT_INITIAL - 1;
    d->buckets = static_cast<DictBucket*>(MEM_CALLOC(DICT_INITIAL, sizeof(DictBucket)));
}

void dict_free(Dict* d) {
    MEM_FREE(d->buckets);
    d->buckets = nullptr;
    d->count = 0;
    d->mask = 0;
}

// Growth comes before the lookup, so even a refused duplicate may replace the buckets; pointers
// from dict_find do not survive this call.
bool dict_insert(Dict* d, const char* key, void* value) {
    if (over_load(d)) grow(d);
    uint32_t h = dict_hash(key);
    if (lookup(d, key, h)) return false;
    insert_new(d, key, value, h);
    return true;
}

void dict_set(Dict* d, const char* key, void* value) {
    uint32_t h = dict_hash(key);
    if (DictBucket* b = lookup(d, key, h)) {
        // The bucket goes on using the key string it was first given, so that string must stay
        // alive, not the one passed here.
        b->value = value;
        return;
    }
    if (over_load(d)) grow(d);
    insert_new(d, key, value, h);
}

// A key stored with a nullptr value looks absent here; dict_find tells the two apart.
void* dict_get(const Dict* d, const char* key) {
    DictBucket* b = lookup(d, key, dict_hash(key));
    return b ? b->value : nullptr;
}

DictBucket* dict_find(const Dict* d, const char* key) { return lookup(d, key, dict_hash(key)); }

void* dict_delete(Dict* d, const char* key) {
    uint32_t h = dict_hash(key);
    DictBucket* b = lookup(d, key, h);
    if (!b) return nullptr;
    uint32_t home = h & d->mask;
    // The mask handles entries that wrapped: in 64 buckets, home 62 and bucket 1 give (1 - 62) &
    // 63 = 3. Clearing that bit is enough to hide the entry, and no other entry has to move.
    uint32_t dist = ((uint32_t)(b - d->buckets) - home) & d->mask;
    d->buckets[home].hop &= ~(1u << dist);
    void* v = b->value;
    b->key = nullptr;
    b->value = nullptr;
    b->hash = 0;
    d->count--;
    return v;
}
