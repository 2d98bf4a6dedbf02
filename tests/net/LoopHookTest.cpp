// The end-of-pass hooks: their order, hooks that add or remove hooks while
// they run, and a pass that allocates nothing.
#include "net/Loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<long> allocations{0};

} // namespace

// Counts every allocation of the test binary, so that a pass can be shown to make none.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

using Stage = net::Loop::Stage;

class LoopHookTest : public ::testing::Test {
  protected:
    // A hook that writes its name to the trail each time it runs.
    int Add(const std::string& name, Stage stage = Stage::Connections) {
        return loop_.AddEndOfPass([this, name] { trail_.push_back(name); }, stage);
    }
    std::vector<std::string> Pass() {
        trail_.clear();
        loop_.ProcessEvents();
        return trail_;
    }

    net::Loop loop_;
    std::vector<std::string> trail_;
};

TEST_F(LoopHookTest, RunByStageThenInTheOrderAdded) {
    Add("watches", Stage::Watches);
    Add("connections 1");
    Add("service", Stage::Service);
    Add("connections 2");
    EXPECT_EQ(Pass(),
              (std::vector<std::string>{"service", "connections 1", "connections 2", "watches"}));
}

TEST_F(LoopHookTest, HookRemovingItselfRunsOnceAndTheOthersStillRun) {
    Add("before");
    int self = 0;
    self = loop_.AddEndOfPass([&] {
        trail_.push_back("self");
        loop_.RemoveEndOfPass(self);
        // What it holds is still alive while it runs.
        trail_.push_back("self still running");
    });
    Add("after");
    EXPECT_EQ(Pass(), (std::vector<std::string>{"before", "self", "self still running", "after"}));
    EXPECT_EQ(Pass(), (std::vector<std::string>{"before", "after"}));
}

TEST_F(LoopHookTest, HookRemovedByAnEarlierOneDoesNotRun) {
    int later = 0;
    loop_.AddEndOfPass([&] {
        trail_.push_back("remover");
        loop_.RemoveEndOfPass(later);
    });
    later = Add("removed");
    Add("last");
    EXPECT_EQ(Pass(), (std::vector<std::string>{"remover", "last"}));
    EXPECT_EQ(Pass(), (std::vector<std::string>{"remover", "last"}));
}

TEST_F(LoopHookTest, HookAddedWhileRunningRunsFromTheNextPassInItsStage) {
    bool added = false;
    loop_.AddEndOfPass([&] {
        trail_.push_back("adder");
        if (!added) {
            added = true;
            Add("added service", Stage::Service);
            // Added and removed in the same run: it never runs.
            loop_.RemoveEndOfPass(Add("gone"));
        }
    });
    Add("other");
    EXPECT_EQ(Pass(), (std::vector<std::string>{"adder", "other"}));
    EXPECT_EQ(Pass(), (std::vector<std::string>{"added service", "adder", "other"}));
}

TEST_F(LoopHookTest, HookThatThrowsLeavesTheListWhole) {
    int thrower = 0;
    thrower = loop_.AddEndOfPass([&] {
        loop_.RemoveEndOfPass(thrower);
        Add("added by the thrower");
        throw std::runtime_error("hook failed");
    });
    EXPECT_THROW(loop_.ProcessEvents(), std::runtime_error);
    EXPECT_EQ(Pass(), (std::vector<std::string>{"added by the thrower"}));
}

TEST_F(LoopHookTest, PassAllocatesNothing) {
    long runs = 0;
    for (Stage stage : {Stage::Service, Stage::Connections, Stage::Watches})
        loop_.AddEndOfPass([&runs] { ++runs; }, stage);
    loop_.ProcessEvents();
    long before = allocations.load();
    for (int i = 0; i < 100; ++i)
        loop_.ProcessEvents();
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_EQ(runs, 3 * 101);
}

} // namespace
