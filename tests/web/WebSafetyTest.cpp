// What a browser, or something pretending to be one, cannot do to the others.
#include "tests/web/WebRelayFixture.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace test {
namespace {

class WebSafetyTest : public WebRelayFixture {};

// One upgrade request the server must turn down. The text in what also becomes the test's name,
// and options give the request path followed by the origin.
struct RefusedCase {
    const char* what;
    WebPeer::Options options;
};

class RefusedHandshakeTest : public WebRelayFixture,
                             public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedHandshakeTest, IsNeverAConnectionAndDisturbsNobody) {
    WebPeer& listed = JoinWeb("Stays");
    listed.Messages().clear();
    WebPeer& refused = AddPeer(GetParam().options);
    // A refusal may show as a status line or as a socket closed without one, so the wait accepts
    // either and the next check rules out a completed upgrade.
    ASSERT_TRUE(Run([&] { return refused.Ended() || !refused.Status().empty(); }));
    EXPECT_FALSE(refused.Upgraded()) << refused.Status();
    // Nothing reached the relay: no poll went out, the list stands.
    EXPECT_TRUE(Run([&] { return refused.Ended(); }));
    // The single connect counted is the one for Stays; a refused handshake that got as far as a
    // connection would make it two.
    EXPECT_EQ(webConnects_, 1);
    EXPECT_TRUE(listed.Messages().empty());
    EXPECT_TRUE(Listed("Stays"));
}

// Each row spoils either the origin or the path and leaves the other usable, so a failure points
// at one check. An empty origin stands for an acceptable one, as the joins with "/chat" and ""
// further down show.
INSTANTIATE_TEST_SUITE_P(
    Handshakes, RefusedHandshakeTest,
    ::testing::Values(RefusedCase{"another site", {"/chat", "http://evil.example"}},
                      RefusedCase{"same host other port", {"/chat", "http://127.0.0.1:1"}},
                      RefusedCase{"https origin", {"/chat", "https://127.0.0.1"}},
                      RefusedCase{"no origin", {"/chat", "-"}},
                      RefusedCase{"null origin", {"/chat", "null"}},
                      RefusedCase{"other path", {"/", ""}},
                      RefusedCase{"unknown path", {"/chat/x", ""}}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in a parameterized name, so "no
        // origin" has to become "no_origin". The names must also stay distinct.
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(WebSafetyTest, MessagePastTheCapClosesWith1009AndTheNameGoes) {
    LoopbackClient& chat = JoinChat("Tcp");
    WebPeer& exact = JoinWeb("Exact");
    WebPeer& over = JoinWeb("Over");
    chat.Send("#NTcp");
    exact.Send("#NExact");
    ASSERT_TRUE(Run([&] { return chat.Received().ends_with("#UExact;Over;Tcp;"); }));
    chat.TakeReceived();

    const std::string biggest = "#M" + std::string((256u << 10) - 2, 'x');
    exact.Send(biggest);
    ASSERT_TRUE(Run([&] { return chat.Received().size() == biggest.size(); }));
    EXPECT_EQ(chat.TakeReceived(), biggest);

    // Sent as fragments, each under the cap, together one byte over it.
    std::string tooBig((128u << 10) + 1, 'y');
    over.SendRaw(WebPeer::Frame("#M" + tooBig, WebPeer::kBinary, false) +
                 WebPeer::Frame(tooBig.substr(2), 0, true));
    ASSERT_TRUE(Run([&] { return over.Ended(); }));
    EXPECT_EQ(over.CloseCode(), 1009);
    ASSERT_TRUE(Run([&] { return chat.Received() == "#N"; }));
    chat.Send("#NTcp");
    exact.Send("#NExact");
    ASSERT_TRUE(Run([&] { return users_.Count() == 2; }));
    EXPECT_FALSE(Listed("Over"));
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(tcp_.Counts().ClosedBy(net::ConnectionKind::Web, net::CloseReason::Error), 1u);
}

TEST_F(WebSafetyTest, MalformedFramesCloseOnlyThatBrowser) {
    LoopbackClient& chat = JoinChat("Tcp");
    // The lengths are passed explicitly because the literals contain zero bytes, at which a plain
    // C string would end.
    const std::string garbage[] = {
        std::string("\x83\x80\0\0\0\0", 6),                             // reserved opcode
        std::string("\xc2\x80\0\0\0\0", 6),                             // RSV1 without an extension
        std::string("\x89\xfe\x01\x00", 4) + std::string(4 + 256, 'p'), // control frame > 125
        std::string("\x08\x80\0\0\0\0", 6),                             // fragmented close
    };
    // The same name joins again in each round, which also shows that the previous round released
    // it.
    for (const std::string& bytes : garbage) {
        chat.TakeReceived();
        WebPeer& bad = JoinWeb("Bad");
        chat.Send("#NTcp");
        ASSERT_TRUE(Run([&] { return chat.Received().ends_with("#UBad;Tcp;"); }));
        chat.TakeReceived();
        bad.SendRaw(bytes);
        ASSERT_TRUE(Run([&] { return bad.Ended(); })) << testing::PrintToString(bytes);
        ASSERT_TRUE(Run([&] { return chat.Received() == "#N"; }));
        chat.Send("#NTcp");
        // Waiting for Tcp to stand alone in the list gives the next round a known start; its
        // "#UBad;Tcp;" then cannot come from the connection just closed.
        ASSERT_TRUE(Run([&] { return users_.Count() == 1 && Listed("Tcp"); }));
    }
    EXPECT_EQ(WebCount(), 0);
}

TEST_F(WebSafetyTest, HalfOpenHandshakeAndResetMidFrameLeaveNoName) {
    LoopbackClient& chat = JoinChat("Tcp");
    chat.TakeReceived();
    // Opens a socket and stops halfway through its request.
    LoopbackClient stalled(WebPort());
    // The blank line that ends the headers is never sent, so this request stays incomplete for the
    // rest of the test.
    stalled.Send("GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    WebPeer& resetting = JoinWeb("Gone");
    chat.Send("#NTcp");
    ASSERT_TRUE(Run([&] { return chat.Received().ends_with("#UGone;Tcp;"); }));
    chat.TakeReceived();
    // Five bytes cannot hold the whole frame, so the reset arrives while the server is still
    // waiting for the rest of it.
    resetting.SendRaw(WebPeer::Frame("#MGone: half", WebPeer::kBinary).substr(0, 5));
    resetting.Reset();
    ASSERT_TRUE(Run([&] { return chat.Received() == "#N"; }));
    chat.Send("#NTcp");
    ASSERT_TRUE(Run([&] { return users_.Count() == 1; }));
    EXPECT_TRUE(Listed("Tcp"));
    // Neither the stalled handshake nor the broken frame may leave a line in the log.
    EXPECT_TRUE(log_.lines.empty());
}

class ShortPingTest : public WebRelayFixture {
  protected:
    // Keeps the 256 KiB message cap and makes the other two limits small, so that pings and a
    // hang-up happen within the 15-second waits below.
    ShortPingTest() : WebRelayFixture(web::WebListener::Limits{256u << 10, 1, 3}) {}
};

TEST_F(ShortPingTest, QuietBrowserIsPingedAndOneThatNeverAnswersIsDropped) {
    WebPeer& answering = JoinWeb("Alive");
    WebPeer& silent = JoinWeb("Silent", {"/chat", "", /*answerPings=*/false});
    answering.Send("#NAlive");
    ASSERT_TRUE(Run([&] { return Listed("Alive") && Listed("Silent"); }));

    ASSERT_TRUE(Run([&] { return silent.Ended(); }, std::chrono::seconds(15)));
    EXPECT_GE(silent.Pings(), 1);
    const net::Counters& counts = tcp_.Counts();
    EXPECT_EQ(counts.ClosedBy(net::ConnectionKind::Web, net::CloseReason::PingTimeout), 1u);
    EXPECT_EQ(counts.ClosedBy(net::ConnectionKind::Web, net::CloseReason::Peer), 0u);
    ASSERT_TRUE(Run([&] { return answering.Messages().back() == "#N"; }));
    answering.Send("#NAlive");
    ASSERT_TRUE(Run([&] { return users_.Count() == 1 && Listed("Alive"); }));

    // Well past the hang-up time the one that answers is still served.
    int pingsBefore = answering.Pings();
    ASSERT_TRUE(
        Run([&] { return answering.Pings() >= pingsBefore + 2; }, std::chrono::seconds(15)));
    EXPECT_FALSE(answering.Ended());
    EXPECT_EQ(WebCount(), 1);
}

// More than the flood limit lets one sender pass at once.
class SendBoundTest : public test::WebRelayFixture {
  protected:
    // Without the flood limit a connection gets no token bucket, so the sender is not throttled
    // and can fill the stuck reader's queue quickly.
    SendBoundTest() : WebRelayFixture({}, net::Limits{.floodLimit = false}) {}
};

TEST_F(SendBoundTest, ReaderThatStopsIsClosedAtTheSendBoundAndReportedOnce) {
    WebPeer& stuck = JoinWeb("Stuck", {"/chat", "", true, /*receiveBuffer=*/4096});
    // Whole messages of this size only come whole over the WebSocket.
    WebPeer& sender = JoinWeb("Sender");
    WebPeer& reader = JoinWeb("Reader");
    stuck.Pause();
    const std::string text = "#M" + std::string((200u << 10) - 2, 'z');
    std::size_t delivered = 0;
    for (int i = 0; i < 60 && errors_.empty(); ++i) {
        reader.Messages().clear();
        sender.Send(text);
        ASSERT_TRUE(Run([&] { return reader.Has(text); })) << "message " << i;
        ++delivered;
    }
    EXPECT_THAT(errors_,
                ::testing::ElementsAre(
                    "Windows socket error: No buffer space available (105), on API 'send'"));
    EXPECT_GE(delivered * text.size(), 8u << 20);
    ASSERT_TRUE(Run([&] { return WebCount() == 2; }));
    EXPECT_EQ(tcp_.Counts().ClosedBy(net::ConnectionKind::Web, net::CloseReason::QueueBound), 1u);
    EXPECT_FALSE(reader.Ended());
}

} // namespace
} // namespace test
