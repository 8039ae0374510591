/*
 * Checks a queue of message pointers for order, ownership, walking and use by several threads.
 * Pushing hands a message to the queue, popping hands it to the caller, and whatever is still
 * queued is deleted with the queue. A null pointer is an ordinary element: it is counted and
 * popped, but a walk passes over it. The visitor given to forEach steers the walk by its return
 * value.
 */
#include "kest/base/MessageQueue.h"

#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "kest/base/Message.h"

using kest::base::Message;
using kest::base::MessageQueue;

namespace {

// Identifies a message by number and, if given a vector, records the number on deletion. That
// vector has to outlive the message.
struct Numbered : Message {
    Numbered(int n, std::vector<int>* deletedInto = nullptr) : number(n), deleted(deletedInto) {}
    ~Numbered() override
    {
        if (deleted) deleted->push_back(number);
    }
    int number;
    std::vector<int>* deleted;
};

using Visit = std::tuple<int, int, int>; // number, index, count

} // namespace

TEST(MessageQueue, ForEachWalks)
{
    // Index and count refer to the whole queue, nulls included. For {1, 0, 2} the forward visits
    // are (1, 0, 3) and (2, 2, 3); walking backward reverses the visits but keeps the indexes.
    struct Case {
        const char* name;
        std::vector<int> items; // 0 is a null element
        bool forward;
        int stopAtCall;         // visitor answers false on this call (1-based); 0: never
        std::vector<Visit> visits;
        // False as soon as the visitor stops the walk, even at the last element; true if it was
        // never called.
        bool result;
    } cases[] = {
        {"empty", {}, true, 0, {}, true},
        {"empty backwards", {}, false, 1, {}, true},
        {"forward", {1, 0, 2}, true, 0, {{1, 0, 3}, {2, 2, 3}}, true},
        {"backward", {1, 0, 2}, false, 0, {{2, 2, 3}, {1, 0, 3}}, true},
        {"backward three", {1, 2, 3}, false, 0, {{3, 2, 3}, {2, 1, 3}, {1, 0, 3}}, true},
        {"stop at first", {1, 2, 3}, true, 1, {{1, 0, 3}}, false},
        {"stop at last", {1, 2, 3}, true, 3, {{1, 0, 3}, {2, 1, 3}, {3, 2, 3}}, false},
        {"only nulls", {0, 0}, true, 1, {}, true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<MessageQueue> queue(MessageQueue::create());
        for (int n : c.items) queue->push(n == 0 ? nullptr : new Numbered(n));
        std::vector<Visit> visits;
        const bool result = queue->forEach(
            [&](Message* m, int index, int count) {
                visits.emplace_back(static_cast<Numbered*>(m)->number, index, count);
                // The visit was stored just before, so the size is the 1-based number of this
                // call. It is at least 1, so a stopAtCall of 0 never matches.
                return static_cast<int>(visits.size()) != c.stopAtCall;
            },
            c.forward);
        EXPECT_EQ(c.visits, visits) << c.name;
        EXPECT_EQ(c.result, result) << c.name;
        EXPECT_EQ(c.items.size(), queue->getSize()) << c.name; // the walk leaves everything queued
    }
}

TEST(MessageQueue, EmptyVisitorIsACallerError)
{
    std::unique_ptr<MessageQueue> queue(MessageQueue::create());
    // An empty queue calls no visitor, so an empty one goes unnoticed until there is an element to
    // show it.
    EXPECT_TRUE(queue->forEach(MessageQueue::Visitor(), true));
    queue->push(new Numbered(1));
    EXPECT_THROW(queue->forEach(MessageQueue::Visitor(), true), std::bad_function_call);
    // The lock was released by the throw.
    EXPECT_TRUE(queue->push(nullptr));
    EXPECT_EQ(2u, queue->getSize());
}

TEST(MessageQueue, PopsInOrderAndOwnsTheRest)
{
    std::vector<int> deleted;
    {
        // Declared before the popped messages and therefore destroyed after them: `second` goes
        // first, then `first`, then the queue with message 3. This gives the order 2, 1, 3.
        std::unique_ptr<MessageQueue> queue(MessageQueue::create());
        EXPECT_EQ(0u, queue->getSize());
        for (int n : {1, 2, 0, 3}) EXPECT_TRUE(queue->push(n == 0 ? nullptr : new Numbered(n, &deleted)));
        EXPECT_EQ(4u, queue->getSize());
        std::unique_ptr<Message> first(queue->pop());
        EXPECT_EQ(1, static_cast<Numbered*>(first.get())->number);
        std::unique_ptr<Message> second(queue->pop());
        EXPECT_EQ(2, static_cast<Numbered*>(second.get())->number);
        // This null is the third element pushed, not a sign of an empty queue.
        EXPECT_EQ(nullptr, queue->pop());
        EXPECT_EQ(1u, queue->getSize());
        EXPECT_TRUE(deleted.empty());
    }
    // Popped ones by their owners, the still queued one by the queue.
    EXPECT_EQ((std::vector<int>{2, 1, 3}), deleted);
}

TEST(MessageQueue, PopWaitsForProducersAndKeepsEachProducersOrder)
{
    constexpr int kProducers = 4;
    constexpr int kEach = 2000;
    std::unique_ptr<MessageQueue> queue(MessageQueue::create());
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            // The number carries both producer and position: item 5 of producer 2 is 2 * 2000 + 5
            // = 4005, and the reader gets them back by division and remainder.
            for (int i = 0; i < kEach; ++i) queue->push(new Numbered(p * kEach + i));
        });
    // A reader that polls the size meanwhile must not race the writers.
    std::thread sizer([&] {
        unsigned last = 0;
        for (int i = 0; i < 1000; ++i) last = queue->getSize();
        (void)last;
    });
    std::vector<int> next(kProducers, 0);
    // Pops exactly as many messages as are pushed. The loop may start ahead of the producers, so
    // pop() has to wait rather than return null.
    for (int i = 0; i < kProducers * kEach; ++i) {
        std::unique_ptr<Message> m(queue->pop());
        ASSERT_NE(nullptr, m);
        const int number = static_cast<Numbered*>(m.get())->number;
        const size_t producer = static_cast<size_t>(number / kEach);
        // Producers may interleave freely, but the items of one producer must arrive in the order
        // it pushed them.
        EXPECT_EQ(next[producer], number % kEach);
        // Continues from the number received, so a single gap is reported once and not for the
        // rest of the run.
        next[producer] = number % kEach + 1;
    }
    for (auto& t : producers) t.join();
    sizer.join();
    EXPECT_EQ(0u, queue->getSize());
}
