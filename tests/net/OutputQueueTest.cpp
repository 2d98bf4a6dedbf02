/*
 * Checks the queue of outgoing messages against a plain string that models the bytes still owed,
 * and checks what its memory is said to cost. Each stream case runs a list of steps on a queue
 * writing into a socket pair and compares both the byte count and what arrives with the model. The
 * cost tests watch a budget shared between queues, which must return to zero once they are empty.
 */
#include "net/OutputQueue.h"

#include "tests/net/SocketPair.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace test {
namespace {

using net::OutputQueue;
using net::QueueBudget;
using net::SharedText;
using net::TextKind;

SharedText Shared(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

// Neighbouring steps use different seeds, so swapped messages show up. Six steps reach seed 'f',
// and 'f' + 22 is 124, which still fits a signed char.
std::string Pattern(char seed, std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(seed + i % 23);
    return text;
}

// Writes and reads in turns until the queue is empty; everything read.
std::string Drain(OutputQueue& queue, SocketPair& pair) {
    std::string text;
    // WriteTo may return 0 after the socket took only part of the data. Reading after each write
    // makes room for the next one; without it a large queue would stop making progress and the
    // loop would not end.
    while (!queue.Empty()) {
        EXPECT_EQ(queue.WriteTo(pair.Sender()), 0);
        text += pair.ReadAll();
    }
    return text + pair.ReadAll();
}

// The size matters for Push and PushFront only. PushFront needs at least 1, because the model
// drops the first byte with substr(1), which throws on an empty text.
struct Step {
    enum Action { Push, PushFront, Poll, WriteSome } action;
    std::size_t size = 0;
};

struct StreamCase {
    const char* name;
    std::vector<Step> steps;
};

// Whatever mix of copied and shared messages, written in whatever pieces,
// arrives whole and in order; polls behind an unsent poll are left out.
class QueueStreamTest : public testing::TestWithParam<StreamCase> {};

TEST_P(QueueStreamTest, ArrivesInOrder) {
    QueueBudget budget;
    SocketPair pair;
    // What the queue still owes, by a plain model, and where its unsent poll starts.
    std::string owed;
    // An offset into owed, or npos when no poll is waiting wholly unsent.
    std::size_t pollAt = std::string::npos;
    auto took = [&](const std::string& written) {
        ASSERT_TRUE(owed.starts_with(written)) << "written out of order";
        owed.erase(0, written.size());
        // A poll counts as sent once its first byte is out. With a poll at offset 100, writing 100
        // bytes moves it to 0, still unsent, while 101 bytes set npos.
        if (pollAt != std::string::npos)
            pollAt = written.size() > pollAt ? std::string::npos : pollAt - written.size();
    };
    {
        OutputQueue queue(budget);
        char seed = 'a';
        for (const Step& step : GetParam().steps) {
            std::string text = Pattern(seed++, step.size);
            switch (step.action) {
            case Step::Push:
                queue.Push(Shared(text), 0, TextKind::ChatText);
                owed += text;
                break;
            case Step::PushFront:
                // The offset 1 says the first byte has already gone out, so 50000 bytes add 49999
                // to what is owed, and a waiting poll moves back by as much.
                queue.PushFront(Shared(text), 1, TextKind::ChatText);
                owed.insert(0, text.substr(1));
                if (pollAt != std::string::npos)
                    pollAt += text.size() - 1;
                break;
            case Step::Poll:
                queue.Push(Shared("#N"), 0, TextKind::NamePoll);
                // A poll joins the model only when none waits, so Poll, Poll, Push of 100, Poll
                // owes 102 bytes.
                if (pollAt == std::string::npos) {
                    pollAt = owed.size();
                    owed += "#N";
                }
                break;
            case Step::WriteSome:
                EXPECT_EQ(queue.WriteTo(pair.Sender()), 0);
                // How much arrives depends on the socket's buffers, so the model accepts any
                // prefix of what is owed.
                took(pair.ReadAll());
                break;
            }
            ASSERT_EQ(queue.Bytes(), owed.size());
        }
        took(Drain(queue, pair));
        EXPECT_EQ(owed, "");
        EXPECT_EQ(queue.Cost(), 0u);
    }
    // Checked after the inner block, so the queue's destructor has run as well.
    EXPECT_EQ(budget.Used(), 0u);
}

constexpr std::size_t kSmall = 100;
// Large enough to be held as a shared block, charged at its own size plus kBlockCost.
constexpr std::size_t kLarge = 50000;
constexpr std::size_t kChunk = QueueBudget::kChunkSize;

INSTANTIATE_TEST_SUITE_P(
    Mixes, QueueStreamTest,
    testing::Values(
        StreamCase{"SmallOnes", {{Step::Push, 2}, {Step::Push, 2}, {Step::Push, kSmall}}},
        StreamCase{"AcrossChunks",
                   {{Step::Push, kChunk - 1}, {Step::Push, 3000}, {Step::Push, 4096}}},
        StreamCase{"SmallAndLargeInterleaved",
                   {{Step::Push, kSmall},
                    {Step::Push, kLarge},
                    {Step::Push, kSmall},
                    {Step::WriteSome},
                    {Step::Push, kLarge},
                    {Step::Push, 2}}},
        StreamCase{"RestOfAnOfferedMessageGoesFirst",
                   {{Step::Push, kSmall}, {Step::PushFront, kLarge}, {Step::Push, kSmall}}},
        StreamCase{"PollsBehindAnUnsentPollAddNothing",
                   {{Step::Poll}, {Step::Poll}, {Step::Push, kSmall}, {Step::Poll}}},
        StreamCase{"PollAfterTheEarlierWentOutIsKept",
                   {{Step::Poll}, {Step::WriteSome}, {Step::Poll}, {Step::Poll}}}),
    [](const auto& info) { return info.param.name; });

// Tiny texts cost what they weigh: chunks, not an entry each; a message
// shared by many queues counts once in their total.
TEST(QueueCostTest, TinyTextsCostTheirChunks) {
    QueueBudget budget;
    OutputQueue queue(budget);
    constexpr std::size_t kTexts = 100000;
    for (std::size_t i = 0; i < kTexts; ++i)
        queue.Push(Shared("#M"), 0, TextKind::ChatText);
    // Rounded up, as a partly filled last chunk is charged in full.
    std::size_t chunks = (2 * kTexts + kChunk - 1) / kChunk;
    EXPECT_EQ(queue.Bytes(), 2 * kTexts);
    EXPECT_EQ(queue.Cost(), chunks * OutputQueue::kChunkCost);
    EXPECT_EQ(budget.Used(), queue.Cost());
    queue.Clear();
    EXPECT_EQ(budget.Used(), 0u);
}

TEST(QueueCostTest, SharedMessageCountsOnceInTheTotal) {
    QueueBudget budget;
    OutputQueue a(budget);
    OutputQueue b(budget);
    SharedText large = Shared(std::string(kLarge, 'x'));
    a.Push(large, 0, TextKind::ChatText);
    b.Push(large, 0, TextKind::ChatText);
    EXPECT_EQ(a.Cost(), kLarge + OutputQueue::kBlockCost);
    // Each queue pays for its own entry, but the 50000 bytes count once, so the total is less than
    // the sum of both Cost values.
    EXPECT_EQ(budget.Used(), kLarge + 2 * OutputQueue::kBlockCost);
    a.Clear();
    EXPECT_EQ(budget.Used(), kLarge + OutputQueue::kBlockCost);
    b.Clear();
    // The test itself still holds the message here, so the budget counts the queues holding it,
    // not every owner.
    EXPECT_EQ(budget.Used(), 0u);
}

} // namespace
} // namespace test
