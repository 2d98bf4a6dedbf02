// What one browser may cost: the pace at which it is read, and its share of
// one memory bound over every kind of connection.
#include "tests/web/WebRelayFixture.h"

#include "net/SocketError.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <sys/socket.h>

namespace {

using test::WebPeer;

// Writes what the socket takes now, so that the test's own loop goes on
// serving the listeners while a large flood is on its way.
void SendSome(int fd, std::string& out) {
    while (!out.empty()) {
        ssize_t sent = send(fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        out.erase(0, static_cast<std::size_t>(sent));
    }
}

// A text of exactly size bytes that says which one it is.
std::string Numbered(int index, std::size_t size) {
    std::string text = "#MFlooder: " + std::to_string(index) + " ";
    text.resize(std::max(size, text.size()), 'f');
    return text;
}

struct FloodCase {
    const char* what;
    bool limited;
    int texts;
    std::size_t size;
};

class WebFloodTest : public test::WebRelayFixture, public ::testing::WithParamInterface<FloodCase> {
  protected:
    WebFloodTest() : WebRelayFixture({}, net::Limits{.floodLimit = GetParam().limited}) {}

    bool AnyThrottled() {
        for (int i = 0; i < WebCount(); ++i) {
            if (WebConnectionAt(i).Throttled())
                return true;
        }
        return false;
    }
};

// Past its burst a browser is not read until its tokens return: nothing it
// sent is lost or reordered, it is not closed, and the others chat on
// meanwhile. With the limit off it is read as fast as it sends.
TEST_P(WebFloodTest, FlooderWaitsWithoutLossWhileOthersChat) {
    const FloodCase& flood = GetParam();
    WebPeer& reader = JoinWeb("Reader");
    test::LoopbackClient& chat = JoinChat("Tcp");
    WebPeer& flooder = JoinWeb("Flooder");
    reader.Messages().clear();
    std::vector<std::string> texts;
    std::string burst;
    for (int i = 0; i < flood.texts; ++i) {
        texts.push_back(Numbered(i, flood.size));
        burst += WebPeer::Frame(texts.back(), WebPeer::kBinary);
    }
    auto floodSent = [&] {
        SendSome(flooder.Handle(), burst);
        return burst.empty();
    };
    auto floodReceived = [&] {
        return std::count_if(reader.Messages().begin(), reader.Messages().end(),
                             [](const std::string& m) { return m.starts_with("#MFlooder: "); });
    };

    bool throttled = false;
    if (flood.limited) {
        ASSERT_TRUE(Run([&] { return floodSent() && AnyThrottled(); }));
        throttled = true;
        chat.Send("#MTcp: meanwhile");
        ASSERT_TRUE(Run([&] { return floodSent() && reader.Has("#MTcp: meanwhile"); }));
        EXPECT_LT(floodReceived(), flood.texts) << "the chat text waited for the flood";
    }
    ASSERT_TRUE(Run(
        [&] {
            throttled = throttled || AnyThrottled();
            return floodSent() && floodReceived() == flood.texts;
        },
        std::chrono::seconds(30)))
        << floodReceived() << " of " << flood.texts;
    EXPECT_EQ(throttled, flood.limited);

    std::vector<std::string> received;
    for (const std::string& message : reader.Messages()) {
        if (message.starts_with("#MFlooder: "))
            received.push_back(message);
    }
    EXPECT_TRUE(received == texts) << "the flood arrived out of order or changed";
    EXPECT_FALSE(flooder.Ended());
    EXPECT_TRUE(Listed("Flooder"));
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

INSTANTIATE_TEST_SUITE_P(Floods, WebFloodTest,
                         ::testing::Values(FloodCase{"many_small_texts", true, 300, 16},
                                           FloodCase{"large_texts_past_the_byte_burst", true, 18,
                                                     250u << 10},
                                           // Forty seconds' worth at the limit's pace.
                                           FloodCase{"unlimited", false, 2000, 16}),
                         [](const auto& info) { return std::string(info.param.what); });

// Browsers and chat clients that stop reading share one total bound; past it
// the largest queue, of whichever kind, is closed first and reported like a
// failed send, and those who read keep every text.
struct TotalCase {
    const char* what;
    bool webIsLargest;
};

class TotalBoundTest : public test::WebRelayFixture,
                       public ::testing::WithParamInterface<TotalCase> {
  protected:
    // Past what the kernel holds for each non-reader (its send buffer takes
    // up to 4 MiB), so that every queue has grown when the bound is reached.
    static constexpr std::size_t kTotal = 16u << 20;
    TotalBoundTest()
        : WebRelayFixture({}, net::Limits{.maxQueuedPerConnection = 32u << 20,
                                          .maxQueued = kTotal,
                                          .floodLimit = false}) {}
};

TEST_P(TotalBoundTest, LargestQueueOfEitherKindIsClosedFirst) {
    WebPeer& webReader = JoinWeb("WebReader");
    test::LoopbackClient& tcpReader = JoinChat("TcpReader");
    WebPeer& webStuck = JoinWeb("WebStuck", {"/chat", "", true, /*receiveBuffer=*/4096});
    WebPeer& webStuck2 = JoinWeb("WebStuck2", {"/chat", "", true, 4096});
    test::LoopbackClient& tcpStuck = JoinChat("TcpStuck", 4096);
    test::LoopbackClient& tcpStuck2 = JoinChat("TcpStuck2", 4096);
    // Accept order: WebReader 0, WebStuck 1, WebStuck2 2 on the page;
    // TcpReader 0, TcpStuck 1, TcpStuck2 2 on the chat port.
    auto largestCost = [&] {
        return GetParam().webIsLargest ? WebConnectionAt(1).QueueCost()
                                       : ChatConnectionAt(1).QueueCost();
    };
    webReader.Messages().clear();
    tcpReader.TakeReceived();

    std::vector<std::string> texts;
    std::string tcpExpected;
    int round = 0;
    auto sendOne = [&] {
        texts.push_back(Numbered(round++, 100u << 10));
        tcpExpected += texts.back();
        webReader.Send(texts.back());
        return Run([&] {
            return webReader.Has(texts.back()) && tcpReader.Received().size() >= tcpExpected.size();
        });
    };

    // The largest stops reading first and falls well behind.
    if (GetParam().webIsLargest)
        webStuck.Pause();
    else
        StopReading(tcpStuck);
    while (largestCost() < (1u << 20) && round < 200)
        ASSERT_TRUE(sendOne()) << "text " << round;
    ASSERT_GE(largestCost(), 1u << 20);

    webStuck2.Pause();
    StopReading(tcpStuck2);
    if (GetParam().webIsLargest)
        StopReading(tcpStuck);
    else
        webStuck.Pause();
    // What the other non-readers had queued before the text that closed one.
    auto othersNow = [&] {
        std::size_t cost = 0;
        for (int i = 1; i < 3; ++i) {
            if (!GetParam().webIsLargest || i != 1)
                cost += WebConnectionAt(i).QueueCost();
            if (GetParam().webIsLargest || i != 1)
                cost += ChatConnectionAt(i).QueueCost();
        }
        return cost;
    };
    std::size_t othersCost = 0;
    while (errors_.empty() && round < 600) {
        othersCost = othersNow();
        ASSERT_TRUE(sendOne()) << "text " << round;
        EXPECT_LE(tcp_.QueuedMemory(), kTotal);
    }
    EXPECT_THAT(errors_, ::testing::ElementsAre(net::SocketErrorText(ENOBUFS, "send")));
    EXPECT_GT(othersCost, 0u) << "the others had nothing queued: nothing was chosen";
    ASSERT_TRUE(Run([&] { return webDisconnects_ + (3 - ChatCount()) == 1; }));
    if (GetParam().webIsLargest) {
        EXPECT_EQ(webDisconnects_, 1);
        EXPECT_EQ(WebCount(), 2);
        EXPECT_EQ(ChatCount(), 3);
    } else {
        EXPECT_EQ(webDisconnects_, 0);
        EXPECT_EQ(ChatCount(), 2);
    }
    EXPECT_FALSE(webReader.Ended());
    EXPECT_FALSE(tcpReader.Ended());
    // The readers have every text, in order.
    // Each leaving connection polls the others.
    std::string stream = tcpReader.Received();
    for (std::size_t at; (at = stream.find("#N")) != std::string::npos;)
        stream.erase(at, 2);
    EXPECT_TRUE(stream == tcpExpected) << "the chat reader's stream differs";
    std::vector<std::string> got;
    for (const std::string& message : webReader.Messages()) {
        if (message.starts_with("#MFlooder: "))
            got.push_back(message);
    }
    EXPECT_TRUE(got == texts);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TotalBoundTest,
                         ::testing::Values(TotalCase{"browser", true}, TotalCase{"chat", false}),
                         [](const auto& info) { return std::string(info.param.what); });

} // namespace
