#include "net/OutputQueue.h"

#include "tests/net/SocketPair.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace test {
using namespace net;

namespace {

SharedText Text(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

// The queue writes into one end of a socket pair; the test reads the other.
class OutputQueueTest : public testing::Test {
  protected:
    SocketPair pair_;
    QueueBudget budget_;
    OutputQueue queue_{budget_};
};

// Only the newest waiting list is written, where the first one waited; chat
// texts keep their number and their order, and a poll behind a waiting poll
// adds nothing.
TEST_F(OutputQueueTest, NewerListTakesThePlaceOfTheWaitingOne) {
    queue_.Push(Text("#Mone"), 0, TextKind::ChatText);
    queue_.Push(Text("#Ua;"), 0, TextKind::UserList);
    queue_.Push(Text("#Mtwo"), 0, TextKind::ChatText);
    queue_.Push(Text("#N"), 0, TextKind::NamePoll);
    queue_.Push(Text("#Ua;bb;"), 0, TextKind::UserList);
    queue_.Push(Text("#N"), 0, TextKind::NamePoll);
    queue_.Push(Text("#Uccc;"), 0, TextKind::UserList);
    queue_.Push(Text("#Mtwo"), 0, TextKind::ChatText);
    EXPECT_EQ(queue_.Bytes(), std::string("#Mone#Uccc;#Mtwo#N#Mtwo").size());

    ASSERT_EQ(queue_.WriteTo(pair_.Sender()), 0);

    EXPECT_EQ(pair_.ReadAll(), "#Mone#Uccc;#Mtwo#N#Mtwo");
    EXPECT_TRUE(queue_.Empty());
    EXPECT_EQ(queue_.Bytes(), 0u);
}

// A list that comes back untouched from the kernel is older than the one
// that waits; the rest of a list the kernel took in part must go out whole.
TEST_F(OutputQueueTest, ListOnItsWayIsNeverReplaced) {
    queue_.Push(Text("#Unew;"), 0, TextKind::UserList);
    queue_.PushFront(Text("#Uold;"), 0, TextKind::UserList);
    queue_.PushFront(Text("#Upart;"), 3, TextKind::UserList);
    queue_.Push(Text("#Unewest;"), 0, TextKind::UserList);

    ASSERT_EQ(queue_.WriteTo(pair_.Sender()), 0);

    EXPECT_EQ(pair_.ReadAll(), "art;#Unewest;");
}

TEST_F(OutputQueueTest, ListPartlyWrittenIsFinishedBeforeTheNewerOne) {
    const std::string big = "#U" + std::string(300000, 'x') + ";";
    queue_.Push(Text(big), 0, TextKind::UserList);
    ASSERT_EQ(queue_.WriteTo(pair_.Sender()), 0);
    ASSERT_FALSE(queue_.Empty()) << "the socket took the whole list at once";

    queue_.Push(Text("#Unew;"), 0, TextKind::UserList);
    queue_.Push(Text("#Unewer;"), 0, TextKind::UserList);
    std::string written;
    while (!queue_.Empty()) {
        ASSERT_EQ(queue_.WriteTo(pair_.Sender()), 0);
        written += pair_.ReadAll();
    }
    written += pair_.ReadAll();

    EXPECT_TRUE(written == big + "#Unewer;") << "stream differs";
}

TEST_F(OutputQueueTest, ClearForgetsTheWaitingList) {
    queue_.Push(Text("#Ua;"), 0, TextKind::UserList);
    queue_.Clear();
    queue_.Push(Text("#Mhi"), 0, TextKind::ChatText);
    queue_.Push(Text("#Ub;"), 0, TextKind::UserList);

    ASSERT_EQ(queue_.WriteTo(pair_.Sender()), 0);

    EXPECT_EQ(pair_.ReadAll(), "#Mhi#Ub;");
}

} // namespace
} // namespace test
