// Handles: how the engine names every object a script holds.
//
// A handle is a 64-bit value: the object's slot in its module's table in
// the low 32 bits and the slot's generation in the high 32 bits. Every
// table draws its generations from one process-wide counter that never
// gives the same value twice (it skips 0 and wraps only after 2^32 - 1
// objects), so:
// - a handle whose object was freed names nothing, even once another
//   object has taken its slot;
// - a table cleared by its module's close and filled again after the next
//   init recognises none of the handles of before (their generations are
//   older than the table's opening, which tells "closed" from "freed");
// - a handle of one table never names a live slot of another.
// Handle 0 is never an object's: modules use it for "none".
//
// A slot may be held after its object is freed (handle_table_remove with
// hold): the handle is stale at once, but the slot is not reused until the
// module releases it. Modules whose objects are still used by work already
// queued (a texture drawn in the frame being built) free them that way.
//
// Tables live on the main thread, like the modules that own them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/memtrack.h"

typedef uint64_t Handle;

constexpr Handle HANDLE_NONE = 0;
inline uint32_t handle_slot(Handle h) { return (uint32_t)h; }
inline uint32_t handle_gen(Handle h) { return (uint32_t)(h >> 32); }
inline Handle handle_make(uint32_t slot, uint32_t gen) { return (Handle)gen << 32 | slot; }

// What a handle names in its table.
enum class HandleState : uint8_t {
    live,    // a live object
    freed,   // an object freed since the table opened
    closed,  // an object of before the table's last close
    never,   // nothing this table ever gave out (0, or a forged value)
};

// The next generation of the process-wide counter (never 0).
uint32_t handle_next_gen();

// The generations, free list and opening of a table, whatever its items.
struct HandleSlots {
    uint32_t* gens = nullptr;  // per slot: the generation of its object, or of the last one
    uint8_t* used = nullptr;   // per slot: 1 live, 2 held after its object was freed, 0 free
    uint32_t count = 0;        // slots made so far
    uint32_t reserved = 0;
    uint32_t free_head = UINT32_MAX;
    uint32_t* next_free = nullptr;
    uint32_t live = 0;
    uint32_t held = 0;     // slots held after their object was freed
    uint32_t opened = 0;   // the counter's value when the table opened (or was last cleared)
    uint32_t trimmed = 0;  // the counter's value when the table was last trimmed
    bool open = false;
};

// Opens the slots: every handle given before is from then on "closed".
void handle_slots_open(HandleSlots* s);
// Frees every slot and the arrays; the table is closed until opened again.
void handle_slots_close(HandleSlots* s);
// Takes a free slot (growing the arrays, and items of item_size bytes at
// *items, which may be null) and gives it a new generation. Returns the
// handle; the caller fills the item.
Handle handle_slots_take(HandleSlots* s, void** items, size_t item_size);
HandleState handle_slots_state(const HandleSlots* s, Handle h);
// Ends the object of a live handle (false when h is not live); a held slot
// stays out of use until handle_slots_release.
bool handle_slots_remove(HandleSlots* s, Handle h, bool hold);
void handle_slots_release(HandleSlots* s, uint32_t slot);
// Frees the arrays of an open table whose objects are all freed (none held),
// and *items; the handles of before still read as freed. False (nothing
// done) while an object is live or held.
bool handle_slots_trim(HandleSlots* s, void** items);

// A table of items of type T (a plain record: copied and moved as bytes).
// Pointers to items are valid until the next add.
template <typename T> struct HandleTable {
    HandleSlots slots;
    T* items = nullptr;

    void open() { handle_slots_open(&slots); }
    void close() {
        MEM_FREE(items);
        items = nullptr;
        handle_slots_close(&slots);
    }
    bool is_open() const { return slots.open; }
    // A new object's slot, zero-filled, and its handle in *out.
    T* add(Handle* out) {
        void* p = items;
        Handle h = handle_slots_take(&slots, &p, sizeof(T));
        items = static_cast<T*>(p);
        T* item = items + handle_slot(h);
        memset(static_cast<void*>(item), 0, sizeof(T));
        *out = h;
        return item;
    }
    // The item of a live handle, else null. Inline: the drawing calls ask
    // for every quad. (A taken slot's generation is never 0, so handle 0
    // and the free slots fail the first tests.)
    T* get(Handle h) const {
        uint32_t slot = handle_slot(h);
        return slot < slots.count && slots.gens[slot] == handle_gen(h) && slots.used[slot] == 1 ? items + slot
                                                                                                : nullptr;
    }
    HandleState state(Handle h) const { return get(h) ? HandleState::live : handle_slots_state(&slots, h); }
    bool remove(Handle h, bool hold = false) { return handle_slots_remove(&slots, h, hold); }
    void release(uint32_t slot) { handle_slots_release(&slots, slot); }
    // For a module without a close: gives the memory back once the last
    // object is freed (pointers to items are then invalid).
    void trim() {
        void* p = items;
        if (handle_slots_trim(&slots, &p)) items = nullptr;
    }
    uint32_t live() const { return slots.live; }
    // The handle of the live item in slot (for walking the table).
    bool live_at(uint32_t slot, Handle* out) const {
        if (slot >= slots.count || slots.used[slot] != 1) return false;
        *out = handle_make(slot, slots.gens[slot]);
        return true;
    }
    uint32_t slot_count() const { return slots.count; }
};
