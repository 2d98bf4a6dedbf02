// Browsers and chat clients in one relay, over real loopback sockets.
#include "tests/web/WebRelayFixture.h"

#include <gmock/gmock.h>

namespace test {
namespace {

using ::testing::ElementsAre;

class WebChatTest : public WebRelayFixture {};

TEST_F(WebChatTest, BrowserAndChatClientSeeEachOtherAndChatBothWays) {
    WebPeer& browser = JoinWeb("Web");
    LoopbackClient& chat = JoinChat("Tcp");
    // The chat client's connect polled the browser too; it answers again.
    ASSERT_TRUE(Run([&] { return browser.Messages().back() == "#UTcp;"; }));
    // The list holds those who have answered the latest poll, so it goes from "#UTcp;" to
    // "#UTcp;Web;" with this answer.
    browser.Send("#NWeb");
    ASSERT_TRUE(Run([&] { return browser.Has("#UTcp;Web;"); }));

    // Drops the polls and lists of joining, so that the exact comparisons below see chat texts
    // only.
    browser.Messages().clear();
    chat.TakeReceived();
    // 1251 bytes and a zero byte pass unchanged both ways.
    const std::string fromBrowser = std::string("#MWeb: \xcf\xf0\xe8\xe2\xe5\xf2\0!", 16);
    browser.Send(fromBrowser);
    ASSERT_TRUE(Run([&] { return chat.Received() == fromBrowser && browser.Has(fromBrowser); }));
    const std::string fromChat = "#PTcp: Привет <b>";
    chat.Send(fromChat);
    ASSERT_TRUE(Run([&] { return browser.Has(fromChat); }));
    EXPECT_THAT(browser.Messages(), ElementsAre(fromBrowser, fromChat));
    // The log expects the later text first, without the two-character tag, and cut at the zero
    // byte.
    EXPECT_THAT(log_.lines, ElementsAre("Tcp: Привет <b>", "Web: \xcf\xf0\xe8\xe2\xe5\xf2"));
    EXPECT_TRUE(errors_.empty());
}

TEST_F(WebChatTest, MessageInFragmentsIsOneMessageAndTwoMessagesStayTwo) {
    WebPeer& browser = JoinWeb("Web");
    browser.Messages().clear();
    // The first frame is not final and the second, with opcode 0, continues it. All three go out
    // in one write, so messages must be told apart by their frames and not by what one read
    // brings.
    browser.SendRaw(WebPeer::Frame("#MWe", WebPeer::kBinary, false) +
                    WebPeer::Frame("b: one", 0, true) +
                    WebPeer::Frame("#MWeb: two", WebPeer::kText));
    ASSERT_TRUE(Run([&] { return browser.Messages().size() == 2; }));
    EXPECT_THAT(browser.Messages(), ElementsAre("#MWeb: one", "#MWeb: two"));
}

TEST_F(WebChatTest, ClosedTabLeavesTheListAndOthersArePolled) {
    LoopbackClient& chat = JoinChat("Tcp");
    WebPeer& browser = JoinWeb("Web");
    chat.Send("#NTcp");
    // Only the end is compared, as polls and earlier lists come before it.
    ASSERT_TRUE(Run([&] { return chat.Received().ends_with("#UTcp;Web;"); }));
    chat.TakeReceived();

    browser.Close();
    ASSERT_TRUE(Run([&] { return chat.Received() == "#N"; }));
    chat.Send("#NTcp");
    // Received keeps growing, so the poll "#N" still stands before the new list, which no longer
    // names the browser.
    ASSERT_TRUE(Run([&] { return chat.Received() == "#N#UTcp;"; }));
    EXPECT_EQ(users_.Count(), 1);
    EXPECT_EQ(webDisconnects_, 1);
    EXPECT_EQ(WebCount(), 0);
}

TEST_F(WebChatTest, CloseDropsBrowsersSilentlyAndReopens) {
    WebPeer& browser = JoinWeb("Web");
    browser.Messages().clear();
    web_->Close();
    ASSERT_TRUE(Run([&] { return browser.Ended(); }));
    EXPECT_TRUE(browser.Messages().empty());
    // Closing the listener raises no disconnect, unlike the closed tab in the test above, which
    // counts one.
    EXPECT_EQ(webDisconnects_, 0);
    EXPECT_EQ(WebCount(), 0);

    web_->Open();
    WebPeer& again = JoinWeb("Again");
    EXPECT_TRUE(again.Upgraded());
}

TEST_F(WebChatTest, BusyPortFailsNamingBind) {
    web::WebListener other(tcp_);
    other.Port = WebPort();
    // Caught by hand instead of with EXPECT_THROW, because the message must also name the call
    // that failed.
    try {
        other.Open();
        FAIL() << "opened a port in use";
    } catch (const net::ESocketError& error) {
        EXPECT_THAT(error.what(), ::testing::EndsWith("on API 'bind'"));
    }
    EXPECT_FALSE(other.Active());
}

} // namespace
} // namespace test
