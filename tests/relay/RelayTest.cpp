#include "relay/Relay.h"

#include "relay/UserList.h"
#include "tests/support/FakeRelay.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace test {
using namespace relay;

namespace {

using namespace std::string_literals;

class RelayTest : public testing::Test {
  protected:
    // The listener lists a connection before raising its connect event;
    // the connect is alone in its pass of the event loop.
    FakeConnection& Connect() {
        FakeConnection& connection = connections_.Append();
        relay_.ClientConnect(connection);
        relay_.EventsHandled();
        return connection;
    }
    // One read alone in its pass of the event loop, as when events come one at a time.
    void Say(FakeConnection& connection, std::string text) {
        Arrive(connection, std::move(text));
        relay_.EventsHandled();
    }
    // One read among others of the same pass.
    void Arrive(FakeConnection& connection, std::string text) {
        connection.reads.push_back(std::move(text));
        relay_.ClientRead(connection);
    }
    // Alone in its pass, like a connect.
    void Leave(FakeConnection& connection) {
        relay_.ClientDisconnect(connection);
        connection.connected = false;
        relay_.EventsHandled();
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int i = 0; i < users_.Count(); ++i)
            names.push_back(users_.Item(i));
        return names;
    }
    static void Forget(FakeConnection& connection) {
        connection.received.clear();
        connection.sent.clear();
    }
    // Two clients, the second one listed under name; what they got so far is forgotten.
    void TwoClientsOneListed(const std::string& name) {
        Connect();
        Say(Connect(), "#N" + name);
        Forget(connections_.At(0));
        Forget(connections_.At(1));
    }

    FakeConnectionList connections_;
    UserList users_;
    RecordingLog log_;
    Relay relay_{connections_, users_, log_};
};

TEST_F(RelayTest, WorkedExchangeByteForByte) {
    FakeConnection& a = Connect();
    EXPECT_EQ(a.received, "#N");
    Say(a, "#NAlpha");
    EXPECT_EQ(a.received, "#N#UAlpha;");

    FakeConnection& b = Connect();
    Say(b, "#NBeta");
    Say(a, "#NAlpha");
    EXPECT_EQ(a.received, "#N#UAlpha;#N#UBeta;#UAlpha;Beta;");
    EXPECT_EQ(b.received, "#N#UBeta;#UAlpha;Beta;");

    Say(a, "#MHello, Beta\r\n");
    EXPECT_EQ(log_.lines, std::vector<std::string>{"Hello, Beta\r\n"});
    EXPECT_EQ(a.received, "#N#UAlpha;#N#UBeta;#UAlpha;Beta;#MHello, Beta\r\n");
    EXPECT_EQ(b.received, "#N#UBeta;#UAlpha;Beta;#MHello, Beta\r\n");

    Leave(b);
    Say(a, "#NAlpha");
    EXPECT_EQ(a.received, "#N#UAlpha;#N#UBeta;#UAlpha;Beta;#MHello, Beta\r\n#N#UAlpha;");
    // The poll goes out at the end of the pass, when b is gone.
    EXPECT_EQ(b.received, "#N#UBeta;#UAlpha;Beta;#MHello, Beta\r\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"Alpha"});
    EXPECT_EQ(log_.lines.size(), 1u);
}

struct NameCase {
    std::string answer;
    std::string userListMessage;
    std::vector<std::string> names;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.answer);
}

class NameAnswerTest : public RelayTest, public testing::WithParamInterface<NameCase> {};

// The listed name is cut at a zero byte, and what would change how the
// others read the list is replaced (ListedNameTest has the rule).
TEST_P(NameAnswerTest, ListsTheNameAfterTheListedOnes) {
    const NameCase& c = GetParam();
    TwoClientsOneListed("first");
    FakeConnection& a = connections_.At(0);
    FakeConnection& b = connections_.At(1);

    Say(a, c.answer);

    EXPECT_EQ(Names(), c.names);
    EXPECT_EQ(a.received, c.userListMessage);
    EXPECT_EQ(b.received, c.userListMessage);
    EXPECT_TRUE(log_.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NameAnswerTest,
    testing::Values(NameCase{"#N", "#U;first;", {"", "first"}},
                    NameCase{"#Nsecond", "#Ufirst;second;", {"first", "second"}},
                    NameCase{"#Na;b", "#Ua_b;first;", {"a_b", "first"}},
                    NameCase{"#Nzed\0pad"s, "#Ufirst;zed;", {"first", "zed"}},
                    NameCase{"#N\0hidden"s, "#U;first;", {"", "first"}},
                    NameCase{"#Nline\r\n", "#Ufirst;line__;", {"first", "line__"}},
                    NameCase{"#NAl#Mhi", "#UAl_Mhi;first;", {"Al_Mhi", "first"}},
                    NameCase{"#Nfirst", "#Ufirst;first;", {"first", "first"}},
                    // Answers that piled up and were read together: the last counts.
                    NameCase{"#Nu7#Nu7#Nu7", "#Ufirst;u7;", {"first", "u7"}},
                    NameCase{"#Nold#Nnew", "#Ufirst;new;", {"first", "new"}},
                    NameCase{"#Nx#N", "#U;first;", {"", "first"}},
                    NameCase{"#Nx#Ny#Mhi", "#Ufirst;y_Mhi;", {"first", "y_Mhi"}},
                    NameCase{"#Nx\0#Ny"s, "#Ufirst;y;", {"first", "y"}}));

struct ChatCase {
    std::string text;
    std::string logged;
};

void PrintTo(const ChatCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.text);
}

class ChatTextTest : public RelayTest, public testing::WithParamInterface<ChatCase> {};

// The log gets the body up to a zero byte as a line of its own; every client
// gets the message whole.
TEST_P(ChatTextTest, LogsTheBodyAndRelaysEveryByte) {
    const ChatCase& c = GetParam();
    TwoClientsOneListed("Ann");
    log_.InsertLine("older");
    FakeConnection& a = connections_.At(0);
    FakeConnection& b = connections_.At(1);

    Say(a, c.text);

    EXPECT_EQ(log_.lines, (std::vector<std::string>{c.logged, "older"}));
    EXPECT_EQ(a.received, c.text);
    EXPECT_EQ(b.received, c.text);
    EXPECT_EQ(Names(), std::vector<std::string>{"Ann"});
}

INSTANTIATE_TEST_SUITE_P(Texts, ChatTextTest,
                         testing::Values(ChatCase{"#MHello", "Hello"}, ChatCase{"#M", ""},
                                         ChatCase{"#Pquiet", "quiet"},
                                         ChatCase{"#Mtwo\r\nlines\r\n", "two\r\nlines\r\n"},
                                         ChatCase{"#Mab\0cd"s, "ab"}, ChatCase{"#M\0"s, ""},
                                         ChatCase{"#M#NEve", "#NEve"}));

class DroppedTest : public RelayTest, public testing::WithParamInterface<std::string> {};

TEST_P(DroppedTest, ChangesNothingAndSendsNothing) {
    FakeConnection& a = Connect();
    Say(a, "#NAnn");
    Forget(a);

    Say(a, GetParam());

    EXPECT_EQ(a.received, "");
    EXPECT_EQ(Names(), std::vector<std::string>{"Ann"});
    EXPECT_TRUE(log_.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(Messages, DroppedTest,
                         testing::Values("", "#", "M", "#n", "#mHi", " #MHi", "\n#MHi", "#U",
                                         "#UAnn;Bob;", "\0#M"s));

TEST_F(RelayTest, ReadWithNothingWaitingIsDropped) {
    FakeConnection& a = Connect();
    Forget(a);

    relay_.ClientRead(a);

    EXPECT_EQ(a.received, "");
    EXPECT_TRUE(log_.lines.empty());
}

// Two connects in quick succession: a's answer to each poll arrives after the
// second one, and its later answer takes the place of the earlier. Each answer
// still sends the list to everybody. A third connect empties the list again,
// and a connection that has not answered since is not listed.
TEST_F(RelayTest, OverlappingPollsListOneEntryPerConnection) {
    FakeConnection& a = Connect();
    FakeConnection& b = Connect();
    EXPECT_EQ(a.received, "#N#N");
    EXPECT_EQ(b.received, "#N");

    Say(a, "#NAnn");
    Say(b, "#NBob");
    Say(a, "#NAnna");
    EXPECT_EQ(Names(), (std::vector<std::string>{"Anna", "Bob"}));
    EXPECT_EQ(b.received, "#N#UAnn;#UAnn;Bob;#UAnna;Bob;");

    FakeConnection& c = Connect();
    EXPECT_TRUE(Names().empty());
    Say(b, "#NBob");
    EXPECT_EQ(c.received, "#N#UBob;");
    EXPECT_EQ(a.received, "#N#N#UAnn;#UAnn;Bob;#UAnna;Bob;#N#UBob;");
}

// Answers read in one pass share one list, sent when the pass ends, after
// the chat texts of the pass; a poll in the pass drops the list it emptied.
TEST_F(RelayTest, AnswersOfOnePassShareOneList) {
    FakeConnection& a = Connect();
    FakeConnection& b = Connect();
    FakeConnection& c = Connect();
    Forget(a);
    Forget(b);

    Arrive(c, "#NCid");
    Arrive(a, "#NAnn");
    Arrive(b, "#MHi");
    Arrive(b, "#NBob");
    EXPECT_EQ(a.received, "#MHi");
    relay_.EventsHandled();
    EXPECT_EQ(a.received, "#MHi#UAnn;Bob;Cid;");
    EXPECT_EQ(c.received, "#N#MHi#UAnn;Bob;Cid;");

    Arrive(a, "#NAnn");
    FakeConnection& d = Connect();
    relay_.EventsHandled();
    EXPECT_EQ(d.received, "#N");
    EXPECT_EQ(b.received, "#MHi#UAnn;Bob;Cid;#N");
    EXPECT_TRUE(Names().empty());

    relay_.EventsHandled();
    EXPECT_EQ(d.received, "#N") << "a pass without answers sends no list";
}

// The queue below may replace a waiting list by a newer one, and nothing else.
TEST_F(RelayTest, MessagesAreSentWithTheirKind) {
    using relay::TextKind;
    FakeConnection& a = Connect();
    Say(a, "#NAnn");
    Say(a, "#Mhi");
    Say(a, "#Pho");

    EXPECT_EQ(a.kinds, (std::vector<TextKind>{TextKind::NamePoll, TextKind::UserList,
                                              TextKind::ChatText, TextKind::ChatText}));
}

// Connections are served in list order, and one message is shared by all.
TEST_F(RelayTest, BroadcastSharesOneMessageInListOrder) {
    std::vector<FakeConnection*> order;
    for (int i = 0; i < 3; ++i) {
        FakeConnection& connection = connections_.Append();
        connection.onSend = [&order, &connection] { order.push_back(&connection); };
    }

    Say(connections_.At(1), "#MHi");

    ASSERT_EQ(order.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(order[i], &connections_.At(i));
        ASSERT_EQ(connections_.At(i).sent.size(), 1u);
        EXPECT_EQ(connections_.At(i).sent[0].get(), connections_.At(0).sent[0].get());
    }
}

// A closed connection stays listed for a while; polls, user lists and chat
// texts all pass it by.
TEST_F(RelayTest, ConnectionNotConnectedReceivesNothing) {
    FakeConnection& a = Connect();
    FakeConnection& gone = Connect();
    FakeConnection& c = Connect();
    Leave(gone);
    Forget(gone);

    Connect();
    Say(a, "#NAnn");
    Say(c, "#MHi");

    EXPECT_EQ(gone.received, "");
    EXPECT_EQ(c.received, "#N#N#N#UAnn;#MHi");
}

// A platform that raised a failed send's disconnect inside the running
// broadcast: the outer message and the poll (at the end of the pass) both
// reach the others whole, and the failed connection gets nothing more.
TEST_F(RelayTest, DisconnectInsideBroadcastCorruptsNothing) {
    FakeConnection& a = Connect();
    FakeConnection& failing = Connect();
    FakeConnection& c = Connect();
    Forget(a);
    Forget(failing);
    Forget(c);
    failing.onSend = [this, &failing] {
        failing.onSend = nullptr;
        failing.connected = false;
        relay_.ClientDisconnect(failing);
    };

    Say(a, "#MHi");

    EXPECT_EQ(a.received, "#MHi#N");
    EXPECT_EQ(failing.received, "#MHi");
    EXPECT_EQ(c.received, "#MHi#N");
    EXPECT_EQ(log_.lines, std::vector<std::string>{"Hi"});
    EXPECT_TRUE(Names().empty());
}

// The room seam, with the other servers faked: what is shared, what comes
// back, and what is not shared again.
class RelayRoomTest : public RelayTest {
  protected:
    void SetUp() override { relay_.SetRoom(&room_); }
    void TearDown() override { relay_.SetRoom(nullptr); }
    FakeRoom room_;
};

TEST_F(RelayRoomTest, LocalTextsAndNamesAreSharedAndTheListHoldsTheOthers) {
    room_.others = {"Zed"};
    FakeConnection& a = Connect();
    Say(a, "#NAlpha");
    EXPECT_EQ(a.received, "#N#UAlpha;Zed;");
    ASSERT_FALSE(room_.entries.empty());
    EXPECT_EQ(room_.entries.back(), std::vector<std::string>{"Alpha"});

    Say(a, "#MAlpha: hi");
    Say(a, "#PAlpha: private");
    EXPECT_EQ(room_.texts, (std::vector<std::string>{"#MAlpha: hi", "#PAlpha: private"}));
}

TEST_F(RelayRoomTest, RemoteTextsReachEveryClientButAreNotSharedAgain) {
    FakeConnection& a = Connect();
    Say(a, "#NAlpha");
    Forget(a);
    relay_.RemoteText("#MZed: from afar");
    EXPECT_EQ(a.received, "#MZed: from afar");
    EXPECT_EQ(log_.lines.front(), "Zed: from afar");
    EXPECT_TRUE(room_.texts.empty());
}

TEST_F(RelayRoomTest, OthersChangingNamesSendTheListAtTheEndOfThePass) {
    FakeConnection& a = Connect();
    Say(a, "#NAlpha");
    Forget(a);
    room_.others = {"Zed", "Zoe"};
    relay_.RoomEntriesChanged();
    EXPECT_EQ(a.received, "");
    relay_.EventsHandled();
    EXPECT_EQ(a.received, "#UAlpha;Zed;Zoe;");
}

class RecordingArchive : public relay::TextArchive {
  public:
    void Keep(std::string_view message, bool local) override {
        kept.emplace_back(std::string(message), local);
    }
    std::vector<std::pair<std::string, bool>> kept;
};

// The archive sees each relayed chat text once, local and remote alike,
// and nothing else that passes.
TEST_F(RelayTest, ArchiveKeepsExactlyTheRelayedTexts) {
    RecordingArchive archive;
    relay_.SetArchive(&archive);
    FakeConnection& a = Connect();
    struct Step {
        std::string read; // from a, or a remote text when remote
        bool remote = false;
    } steps[] = {
        {"#NAlpha"},
        {"#MAlpha: hi"},
        {"#PAlpha: psst"},
        {"#M"},
        {"#Mzero\0byte"s},
        {"#Uforged;"},
        {"#mlower"},
        {"M"},
        {""},
        {"#Mfrom B", true},
        {"#Pfrom C", true},
    };
    for (const Step& step : steps) {
        if (step.remote)
            relay_.RemoteText(step.read);
        else
            Say(a, step.read);
    }
    std::vector<std::pair<std::string, bool>> expected = {
        {"#MAlpha: hi", true},   {"#PAlpha: psst", true}, {"#M", true},
        {"#Mzero\0byte"s, true}, {"#Mfrom B", false},     {"#Pfrom C", false},
    };
    EXPECT_EQ(archive.kept, expected);

    relay_.SetArchive(nullptr);
    Say(a, "#Mnot kept");
    EXPECT_EQ(archive.kept.size(), expected.size());
}

} // namespace
} // namespace test
