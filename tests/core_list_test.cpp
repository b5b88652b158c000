// Intrusive lists: order, cursor upkeep, the one-link edge cases and the severe errors
// that misuse and damage raise.
#include <vector>

#include "core_test_helpers.h"
#include "xbase4.h"

namespace {

// The link has to stay the first member: the walks cast a LINK4 pointer straight to a Node
// pointer, which works only when both share one address.
struct Node {
    LINK4 link;
    int id;
};

// The ids met walking forward with l4next, and backward with l4prev.
std::vector<int> forward(LIST4 *list) {
    std::vector<int> ids;
    // Passing null starts at the first link. The links form a ring, so the walk relies on l4next
    // returning null after the last one.
    for (LINK4 *p = l4next(list, nullptr); p != nullptr; p = l4next(list, p))
        ids.push_back(reinterpret_cast<Node *>(p)->id);
    return ids;
}

std::vector<int> backward(LIST4 *list) {
    std::vector<int> ids;
    // Ids go in at the front, so a backward walk over an intact list yields the same sequence as
    // forward().
    for (LINK4 *p = l4prev(list, nullptr); p != nullptr; p = l4prev(list, p))
        ids.insert(ids.begin(), reinterpret_cast<Node *>(p)->id);
    return ids;
}

class ListTest : public testing::Test {
protected:
    LIST4 list{};
    Node n[6]{};
    void SetUp() override {
        for (int i = 0; i < 6; ++i) n[i].id = i;
    }
    // Walking both ways checks the next and prev pointers separately; a link joined in only one
    // direction would pass a single walk.
    void expect_order(const std::vector<int> &ids) {
        EXPECT_EQ(forward(&list), ids);
        EXPECT_EQ(backward(&list), ids);
        EXPECT_EQ(list.count, static_cast<int16_t>(ids.size()));
    }
};

// A lone link points to itself both ways, yet stepping from it must give null or a walk would
// never end. Removing it also clears the cursor, as no neighbour is left to take over.
TEST_F(ListTest, OneLink) {
    l4add(&list, &n[0].link);
    EXPECT_EQ(l4first(&list), &n[0].link);
    EXPECT_EQ(l4last(&list), &n[0].link);
    EXPECT_EQ(n[0].link.next, &n[0].link);
    EXPECT_EQ(n[0].link.prev, &n[0].link);
    EXPECT_EQ(l4next(&list, &n[0].link), nullptr);
    EXPECT_EQ(l4prev(&list, &n[0].link), nullptr);
    list.current = &n[0].link;
    l4remove(&list, &n[0].link);
    EXPECT_EQ(list.last, nullptr);
    EXPECT_EQ(list.current, nullptr);
    EXPECT_EQ(list.count, 0);
}

// Every query on an empty list gives null or 0, and removing a null link is allowed and does
// nothing.
TEST_F(ListTest, EmptyList) {
    EXPECT_EQ(l4first(&list), nullptr);
    EXPECT_EQ(l4last(&list), nullptr);
    EXPECT_EQ(l4next(&list, nullptr), nullptr);
    EXPECT_EQ(l4prev(&list, nullptr), nullptr);
    EXPECT_EQ(l4pop(&list), nullptr);
    EXPECT_EQ(l4contains(&list, &n[0].link), 0);
    l4remove(&list, nullptr);  // nothing to do
    l4check(&list);
    // On an empty list the anchor is ignored.
    l4add_before(&list, &n[5].link, &n[1].link);
    expect_order({1});
}

// Only an insertion after the last link moves the end of the list; putting one before the first
// changes the start and leaves the last alone.
TEST_F(ListTest, InsertionsKeepOrderAndLast) {
    l4add(&list, &n[1].link);
    l4add(&list, &n[3].link);
    l4add_after(&list, &n[1].link, &n[2].link);
    expect_order({1, 2, 3});
    l4add_after(&list, &n[3].link, &n[4].link);  // after the last: becomes the last
    EXPECT_EQ(l4last(&list), &n[4].link);
    l4add_before(&list, &n[1].link, &n[0].link);  // before the first: becomes the first
    EXPECT_EQ(l4first(&list), &n[0].link);
    EXPECT_EQ(l4last(&list), &n[4].link);
    expect_order({0, 1, 2, 3, 4});
    EXPECT_EQ(l4contains(&list, &n[2].link), 1);
    EXPECT_EQ(l4contains(&list, &n[5].link), 0);
}

// When the link under the cursor is removed, the cursor steps back to its predecessor in the ring:
// from 2 to 1, then from 0 round to 4, and from 4 to 3. Removing 4 also makes 3 the new last link.
TEST_F(ListTest, RemovalAndCursor) {
    for (int i = 0; i < 5; ++i) l4add(&list, &n[i].link);
    list.current = &n[2].link;
    l4remove(&list, &n[2].link);
    EXPECT_EQ(list.current, &n[1].link);
    list.current = &n[0].link;
    l4remove(&list, &n[0].link);  // the first's prev is the last
    EXPECT_EQ(list.current, &n[4].link);
    l4remove(&list, &n[4].link);
    EXPECT_EQ(list.current, &n[3].link);
    EXPECT_EQ(l4last(&list), &n[3].link);
    expect_order({1, 3});
}

// l4add appends and l4pop takes from the same end, so links come back in reverse order until null
// marks the empty list.
TEST_F(ListTest, AddAndPopIsAStack) {
    for (int i = 0; i < 4; ++i) l4add(&list, &n[i].link);
    std::vector<int> popped;
    while (LINK4 *p = l4pop(&list)) popped.push_back(reinterpret_cast<Node *>(p)->id);
    EXPECT_EQ(popped, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(list.count, 0);
}

TEST_F(ListTest, WalkThatRemovesTheCurrentLink) {
    for (int i = 0; i < 6; ++i) l4add(&list, &n[i].link);
    for (LINK4 *p = l4next(&list, nullptr); p != nullptr;) {
        // The successor is fetched before the removal, because afterwards p is no longer on the
        // list and cannot be used to step on.
        LINK4 *following = l4next(&list, p);
        if (reinterpret_cast<Node *>(p)->id % 2 == 0) l4remove(&list, p);
        p = following;
    }
    expect_order({1, 3, 5});
}

// The cases cover adding a link that is already on the list, using an anchor that is not, removing
// a stranger, and null arguments.
TEST_F(ListTest, MisuseIsSevere) {
    l4add(&list, &n[0].link);
    l4add(&list, &n[1].link);
    EXPECT_SEVERE(l4add(&list, &n[0].link), -910, MSG_INFO, "l4add()");
    EXPECT_SEVERE(l4add_after(&list, &n[1].link, &n[0].link), -910, MSG_INFO, "l4add_after()");
    EXPECT_SEVERE(l4add_before(&list, &n[5].link, &n[2].link), -910, MSG_INFO, "l4add_before()");
    EXPECT_SEVERE(l4add_after(&list, &n[5].link, &n[2].link), -910, MSG_INFO, "l4add_after()");
    EXPECT_SEVERE(l4remove(&list, &n[4].link), -910, MSG_INFO, "Link not on list");
    EXPECT_SEVERE(l4add(&list, nullptr), -930, MSG_PARM, "l4add()");
    EXPECT_SEVERE(l4add_after(&list, &n[0].link, nullptr), -930, MSG_PARM, "l4add_after()");
    // The lambdas capture nothing, so they convert to plain function pointers and fit in one
    // table. The l4remove entry passes a real link, since a null one is a permitted no-op on a
    // valid list.
    struct Null {
        void (*call)();
        const char *name;
    } nulls[] = {
        {[] { l4add(nullptr, nullptr); }, "l4add()"},
        {[] { l4add_before(nullptr, nullptr, nullptr); }, "l4add_before()"},
        {[] { LINK4 l{}; l4remove(nullptr, &l); }, "l4remove()"},
        {[] { l4pop(nullptr); }, "l4pop()"},
        {[] { l4first(nullptr); }, "l4first()"},
        {[] { l4last(nullptr); }, "l4last()"},
        {[] { l4next(nullptr, nullptr); }, "l4next()"},
        {[] { l4prev(nullptr, nullptr); }, "l4prev()"},
        {[] { l4check(nullptr); }, "l4check()"},
    };
    for (const Null &c : nulls) EXPECT_SEVERE(c.call(), -930, MSG_PARM, c.name);
}

TEST_F(ListTest, DamageIsSevere) {
    for (int i = 0; i < 3; ++i) l4add(&list, &n[i].link);
    // This copy restores the list head only; the nodes are not part of it, so the damaged prev
    // pointer further down has to be mended by hand.
    LIST4 saved = list;

    list.count = 2;  // the ring holds three
    EXPECT_SEVERE(l4check(&list), -910, MSG_INFO, "Wrong number of links in linked list");
    list.count = 4;
    EXPECT_SEVERE(l4check(&list), -910, MSG_INFO, "Wrong number of links in linked list");
    // A count of 0 contradicts a non-null last link, so it is reported as corruption and not as a
    // wrong count.
    list.count = 0;
    EXPECT_SEVERE(l4check(&list), -910, MSG_INFO, "Corrupted Linked List");
    list = saved;

    n[1].link.prev = &n[2].link;  // a broken back pointer
    EXPECT_SEVERE(l4check(&list), -910, MSG_INFO, "Corrupted Linked List");
    // Adding a link checks the ring too, so damage is noticed by ordinary use and not just by an
    // explicit l4check.
    EXPECT_SEVERE(l4add(&list, &n[4].link), -910, MSG_INFO, "Corrupted Linked List");
    n[1].link.prev = &n[0].link;

    // The opposite contradiction: the count claims one link, but there is no last link to start
    // from.
    LIST4 empty{};
    empty.count = 1;
    EXPECT_SEVERE(l4check(&empty), -910, MSG_INFO, "Corrupted Linked List");
    // With the pointer mended, the check must return normally, which also shows that the refused
    // l4add left no trace on this list.
    l4check(&list);
}

}  // namespace
