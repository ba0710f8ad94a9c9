/*
 * Hands out and checks the generation-stamped slots behind every handle table. Taking a slot
 * reuses the head of the free list or extends parallel arrays, then stamps it from the shared
 * counter; removal marks it held, and release puts it back on the free list. Looking up a handle
 * compares its generation with the slot's, then with the stamps left by opening and trimming.
 */
#include "base/handle.h"

namespace {

uint32_t g_handle_gen = 0;

template <typename T> void grow(T** p, uint32_t n, size_t item = sizeof(T)) {
    size_t bytes = item * n;
    *p = static_cast<T*>(*p ? MEM_REALLOC(*p, bytes) : MEM_ALLOC(bytes));
}

}  // namespace

uint32_t handle_next_gen() {
    if (++g_handle_gen == 0) g_handle_gen = 1;
    return g_handle_gen;
}

void handle_slots_open(HandleSlots* s) {
    if (s->open) handle_slots_close(s);
    s->opened = handle_next_gen();
    s->open = true;
}

void handle_slots_close(HandleSlots* s) {
    MEM_FREE(s->gens);
    MEM_FREE(s->used);
    MEM_FREE(s->next_free);
    *s = HandleSlots{};
}

Handle handle_slots_take(HandleSlots* s, void** items, size_t item_size) {
    uint32_t slot;
    if (s->free_head != UINT32_MAX) {
        slot = s->free_head;
        s->free_head = s->next_free[slot];
    } else {
        if (s->count == s->reserved) {
            // Capacity runs 16, 32, 64; the caller's items must grow in step because the same slot
            // number indexes all the arrays.
            s->reserved = s->reserved ? s->reserved * 2 : 16;
            grow(&s->gens, s->reserved);
            grow(&s->used, s->reserved);
            grow(&s->next_free, s->reserved);
            if (items) grow(reinterpret_cast<char**>(items), s->reserved, item_size);
        }
        slot = s->count++;
    }
    s->gens[slot] = handle_next_gen();
    s->used[slot] = 1;
    s->next_free[slot] = UINT32_MAX;
    s->live++;
    return handle_make(slot, s->gens[slot]);
}

HandleState handle_slots_state(const HandleSlots* s, Handle h) {
    uint32_t slot = handle_slot(h), gen = handle_gen(h);
    if (gen == 0) return HandleState::never;
    if (slot < s->count && s->gens[slot] == gen) return s->used[slot] == 1 ? HandleState::live : HandleState::freed;
    // Generations only grow (until the counter wraps): one older than the
    // table's opening was given before it, one from the slot's past was
    // given to an object since freed.
    if (!s->open || gen < s->opened) return HandleState::closed;
    // After a trim count is 0, so the trim stamp alone identifies older handles: opened at 5 and
    // trimmed at 9, generation 7 reads as freed.
    if (gen < s->trimmed || (slot < s->count && gen < s->gens[slot])) return HandleState::freed;
    return HandleState::never;
}

bool handle_slots_remove(HandleSlots* s, Handle h, bool hold) {
    if (handle_slots_state(s, h) != HandleState::live) return false;
    uint32_t slot = handle_slot(h);
    s->live--;
    // Even without hold the slot passes through state 2, since release ignores a slot in any other
    // state.
    s->used[slot] = 2;
    s->held++;
    if (!hold) handle_slots_release(s, slot);
    return true;
}

void handle_slots_release(HandleSlots* s, uint32_t slot) {
    if (slot >= s->count || s->used[slot] != 2) return;
    s->held--;
    s->used[slot] = 0;
    s->next_free[slot] = s->free_head;
    s->free_head = slot;
}

bool handle_slots_trim(HandleSlots* s, void** items) {
    if (!s->open || s->live || s->held) return false;
    uint32_t opened = s->opened;
    handle_slots_close(s);
    MEM_FREE(*items);
    *items = nullptr;
    s->open = true;
    // Restoring the old opening stamp keeps earlier handles reading as freed; a new one would turn
    // them into closed.
    s->opened = opened;
    s->trimmed = handle_next_gen();
    return true;
}
