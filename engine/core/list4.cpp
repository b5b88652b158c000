// Intrusive circular doubly linked lists. Every change is verified; a broken list is a
// severe error.
#include "xbase4/core.h"

namespace {

// Keeps links in a ring that the LIST4 enters through last; the first link is last->next. With A,
// B, C, last is C, C.next is A and A.prev is C. Additions go through list4insert and removals
// through l4remove; both test membership before the change and run l4check after it, so a change
// walks the whole list. The links belong to the caller: nothing is allocated or freed here.
void list4insert(LIST4 *list, LINK4 *anchor, LINK4 *link, bool after, const char *name) {
    if (list == nullptr || link == nullptr) err4fatal(ERR4_PARM, name);
    if (l4contains(list, link)) err4fatal(ERR4_INFO, name);
    // An empty list takes the link as a ring of one and ignores the anchor, which l4add passes as
    // null in this case.
    if (list->last == nullptr) {
        list->last = link;
        link->next = link;
        link->prev = link;
    } else {
        if (!l4contains(list, anchor)) err4fatal(ERR4_INFO, name);
        if (after) {
            link->prev = anchor;
            link->next = anchor->next;
            anchor->next->prev = link;
            anchor->next = link;
            // Only an insertion after last moves last. A link inserted before the first one
            // becomes last->next, and so the new first, without further work.
            if (list->last == anchor) list->last = link;
        } else {
            link->next = anchor;
            link->prev = anchor->prev;
            anchor->prev->next = link;
            anchor->prev = link;
        }
    }
    list->count++;
    l4check(list);
}

}  // namespace

void l4add(LIST4 *list, LINK4 *link) {
    if (list == nullptr || link == nullptr) err4fatal(ERR4_PARM, "l4add()");
    list4insert(list, list->last, link, true, "l4add()");
}

void l4add_after(LIST4 *list, LINK4 *anchor, LINK4 *link) {
    list4insert(list, anchor, link, true, "l4add_after()");
}

void l4add_before(LIST4 *list, LINK4 *anchor, LINK4 *link) {
    list4insert(list, anchor, link, false, "l4add_before()");
}

void l4remove(LIST4 *list, LINK4 *link) {
    if (link == nullptr) return;
    if (list == nullptr) err4fatal(ERR4_PARM, "l4remove()");
    if (!l4contains(list, link)) err4fatal(ERR4_INFO, "Link not on list");
    // Moves current back one link before the unhooking. Removing the first link takes it round to
    // last; removing the sole link, whose prev is itself, leaves null.
    if (list->current == link) {
        list->current = link->prev;
        if (list->current == link) list->current = nullptr;
    }
    link->prev->next = link->next;
    link->next->prev = link->prev;
    if (list->last == link) list->last = link->prev == link ? nullptr : link->prev;
    list->count--;
    l4check(list);
}

LINK4 *l4pop(LIST4 *list) {
    if (list == nullptr) err4fatal(ERR4_PARM, "l4pop()");
    LINK4 *link = list->last;
    if (link != nullptr) l4remove(list, link);
    return link;
}

LINK4 *l4first(LIST4 *list) {
    if (list == nullptr) err4fatal(ERR4_PARM, "l4first()");
    return list->last != nullptr ? list->last->next : nullptr;
}

LINK4 *l4last(LIST4 *list) {
    if (list == nullptr) err4fatal(ERR4_PARM, "l4last()");
    return list->last;
}

LINK4 *l4next(LIST4 *list, LINK4 *link) {
    if (list == nullptr) err4fatal(ERR4_PARM, "l4next()");
    // Tested first: on an empty list last is null, so a null link returns here instead of reaching
    // list->last->next.
    if (link == list->last) return nullptr;
    if (link == nullptr) return list->last->next;
    return link->next;
}

LINK4 *l4prev(LIST4 *list, LINK4 *link) {
    if (list == nullptr) err4fatal(ERR4_PARM, "l4prev()");
    if (link == nullptr) return list->last;
    // In the ring the first link's prev is last, so the start of the list has to be recognised
    // here.
    if (list->last != nullptr && link == list->last->next) return nullptr;
    return link->prev;
}

int16_t l4contains(LIST4 *list, LINK4 *link) {
    if (list == nullptr) err4fatal(ERR4_PARM, "l4contains()");
    if (link == nullptr) return 0;
    // At most count steps, so a damaged ring cannot make the walk endless.
    int16_t steps = 0;
    for (LINK4 *p = l4next(list, nullptr); p != nullptr && steps < list->count; p = l4next(list, p), ++steps)
        if (p == link) return 1;
    return 0;
}

void l4check(LIST4 *list) {
    if (list == nullptr) err4fatal(ERR4_PARM, "l4check()");
    if (list->last == nullptr) {
        if (list->count != 0) err4fatal(ERR4_INFO, "Corrupted Linked List");
        return;
    }
    if (list->count <= 0) err4fatal(ERR4_INFO, "Corrupted Linked List");
    LINK4 *p = list->last;
    for (int16_t i = 1; i <= list->count; ++i) {
        if (p->next == nullptr || p->prev == nullptr || p->next->prev != p || p->prev->next != p)
            err4fatal(ERR4_INFO, "Corrupted Linked List");
        p = p->next;
        const bool at_count = i == list->count;
        const bool at_last = p == list->last;
        // The walk must be back at last after exactly count steps. With count 3 and a ring of two,
        // it is there at step 2 and the test fails.
        if ((at_count || at_last) && !(at_count && at_last))
            err4fatal(ERR4_INFO, "Wrong number of links in linked list");
    }
}
