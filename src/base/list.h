// Intrusive circular doubly linked list. A list is a head node; an empty
// list's head points to itself. Elements embed a ListHead and are found
// from it with LIST_ENTRY.
#pragma once
#include <cstddef>

struct ListHead {
    ListHead* next;
    ListHead* prev;
};

inline void list_init(ListHead* head) { head->next = head->prev = head; }
inline bool list_empty(const ListHead* head) { return head->next == head; }

// Links node right after `at` (the front when `at` is the head).
inline void list_push_front(ListHead* at, ListHead* node) {
    node->prev = at;
    node->next = at->next;
    at->next->prev = node;
    at->next = node;
}

// Links node before the head, at the tail.
inline void list_push_back(ListHead* head, ListHead* node) { list_push_front(head->prev, node); }

// Unlinks node from its list; the node's own links are left as they were.
inline void list_remove(ListHead* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
}

inline ListHead* list_pop_back(ListHead* head) {
    ListHead* n = head->prev;
    list_remove(n);
    return n;
}

inline ListHead* list_pop_front(ListHead* head) {
    ListHead* n = head->next;
    list_remove(n);
    return n;
}

#define LIST_ENTRY(node, Type, member) reinterpret_cast<Type*>(reinterpret_cast<char*>(node) - offsetof(Type, member))
