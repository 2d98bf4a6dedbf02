// The browsers' side of the counts, and the metrics port on the page's context.
#include "tests/support/HttpExchange.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"
#include "tests/web/WebRelayFixture.h"
#include "web/MetricsListener.h"

#include <gmock/gmock.h>

namespace test {
namespace {

using net::CloseReason;
using net::ConnectionKind;
using ::testing::HasSubstr;

class WebMetricsTest : public WebRelayFixture {
  protected:
    WebMetricsTest() : metrics_(*web_, tcp_) {
        metrics_.Body = [] { return std::string("# TYPE x counter\nx_total 1\n"); };
    }

    HttpAnswer Get(uint16_t port, const std::string& target) {
        HttpExchange exchange(port, HttpGetRequest(target));
        EXPECT_TRUE(Run([&] { return exchange.Poll(); })) << target;
        return exchange.Answer();
    }
    uint64_t WebClosed(CloseReason why) const {
        return tcp_.Counts().ClosedBy(ConnectionKind::Web, why);
    }

    web::MetricsListener metrics_;
};

// A WebSocket is a connection from its upgrade on; a page load is none.
TEST_F(WebMetricsTest, BrowsersCountFromTheirUpgradeAndEachEndOnce) {
    EXPECT_EQ(Get(WebPort(), "/").status, "200");
    EXPECT_EQ(tcp_.Counts().Of(ConnectionKind::Web).accepted, 0u);
    WebPeer& leaving = JoinWeb("Leaving");
    JoinWeb("Kicked");
    JoinWeb("Staying");
    EXPECT_EQ(tcp_.Counts().Of(ConnectionKind::Web).accepted, 3u);

    leaving.SendRaw(WebPeer::Frame("\x03\xe8", WebPeer::kClose));
    ASSERT_TRUE(Run([&] { return WebCount() == 2; }));
    WebConnectionAt(0).Kick();
    ASSERT_TRUE(Run([&] { return WebCount() == 1; }));
    EXPECT_EQ(WebClosed(CloseReason::Peer), 1u);
    EXPECT_EQ(WebClosed(CloseReason::Kicked), 1u);
    EXPECT_EQ(WebClosed(CloseReason::PingTimeout), 0u);
    web_->Close();
    EXPECT_EQ(WebClosed(CloseReason::Stopped), 1u);
    EXPECT_EQ(tcp_.Counts().Of(ConnectionKind::Chat).accepted, 0u);
}

// The port shares the page's library: it answers beside the page, keeps
// answering once the page closes, and lets the page open again after it.
TEST_F(WebMetricsTest, MetricsPortOutlivesThePageAndThePageComesBack) {
    metrics_.Port = 0;
    metrics_.Open();
    HttpAnswer scrape = Get(metrics_.BoundPort(), "/metrics");
    EXPECT_EQ(scrape.status, "200");
    EXPECT_THAT(scrape.head, HasSubstr("content-type: text/plain; version=0.0.4; charset=utf-8"));
    EXPECT_THAT(scrape.head, HasSubstr("content-security-policy: default-src 'self'"));
    EXPECT_EQ(scrape.body, "# TYPE x counter\nx_total 1\n");
    // Each port serves its own: the page is not on the metrics port, nor the metrics on the page's.
    EXPECT_EQ(Get(metrics_.BoundPort(), "/").status, "404");
    EXPECT_EQ(Get(WebPort(), "/metrics").status, "404");

    JoinWeb("Browser");
    web_->Close();
    EXPECT_EQ(WebCount(), 0);
    EXPECT_EQ(Get(metrics_.BoundPort(), "/metrics").status, "200");

    metrics_.Close();
    EXPECT_FALSE(metrics_.Active());
    web_->Port = 0;
    web_->Open();
    JoinWeb("Again");
    EXPECT_EQ(Get(WebPort(), "/").status, "200");
    metrics_.Open();
    EXPECT_EQ(Get(metrics_.BoundPort(), "/metrics").status, "200");
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// A context the metrics kept while the page was closed was made without the
// page's certificate: the page opened again with one must speak TLS, and the
// metrics, plain HTTP beside it, must not need the page's files.
TEST_F(WebMetricsTest, ThePageReopenedWithACertificateSpeaksTlsBesideTheMetrics) {
    TempDir dir;
    TestCertificate certificate(dir);
    metrics_.Open();
    web_->Close();
    web_->CertFile = certificate.cert;
    web_->KeyFile = certificate.key;
    web_->Port = 0;
    web_->Open();
    EXPECT_TRUE(web_->Secure());
    EXPECT_EQ(Get(metrics_.BoundPort(), "/metrics").status, "200");

    // Closed again, the page's files may go: the metrics still open and serve.
    web_->Close();
    metrics_.Close();
    web_->CertFile = dir.File("gone.pem");
    web_->KeyFile = dir.File("gone.key");
    metrics_.Open();
    EXPECT_EQ(Get(metrics_.BoundPort(), "/metrics").status, "200");
    EXPECT_TRUE(errors_.empty()) << errors_.front();
}

} // namespace
} // namespace test
