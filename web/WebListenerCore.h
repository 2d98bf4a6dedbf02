#pragma once

#include "net/Acceptor.h"
#include "net/Loop.h"
#include "net/QueueBudget.h"
#include "web/HistoryWaits.h"
#include "web/WebListener.h"
#include "web/WebSite.h"
#include "web/WebTransport.h"

#include <libwebsockets.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace net {
class ClientSocket;
class ServerSocket;
} // namespace net

namespace web {

// The listener's working parts. libwebsockets parses HTTP and frames the
// WebSocket; this class gives it sockets we accepted, services it once per
// pass of the loop when one of them was ready, and hands what it reported to
// the connection core after it returns, so that no handler runs inside the
// library.
class WebListenerCore final {
  public:
    WebListenerCore(WebListener& owner, net::ServerSocket& connections,
                    const WebListener::Limits& limits);
    ~WebListenerCore();

    void Open();
    void Close();
    bool Active() const { return acceptor_.Active(); }
    bool Secure() const { return Active() && secure_; }

    // A site shares the context, made by whichever opens first and destroyed
    // when the last closes. Throws net::ESocketError when the library fails.
    void AddSite(WebSite& site);
    // Its sockets go; the context too when nothing else is open.
    void RemoveSite(WebSite& site);
    // A socket a site accepted, handed to the library under its own vhost.
    void Adopt(WebSite& site, int fd, const sockaddr_storage& peer);
    uint16_t BoundPort() const { return acceptor_.BoundPort(); }

    const WebListener& Owner() const { return owner_; }
    HistoryWaits& Waits() { return waits_; }
    const WebListener::Limits& Limits() const { return limits_; }
    net::QueueBudget& Budget();

    // From the transports.
    WebTransport::Frame FrameFor(const relay::SharedText& text);
    // Its socket may need writability watched; looked at at the end of the pass.
    void Touch(lws* wsi);
    void PauseReading(lws* wsi, bool paused);
    // The transport is done with the socket: the library closes it, first
    // sending the close reason set on it when farewell is true.
    void Release(lws* wsi, bool farewell = false);

    // From libwebsockets.
    int Callback(lws* wsi, lws_callback_reasons reason, void* in, std::size_t size);

  private:
    enum class EventKind { Connect, Read };
    struct Event {
        EventKind kind;
        net::ClientSocket* client;
    };
    // One adopted socket, watched on the loop.
    struct Socket final : net::Loop::Watcher {
        WebListenerCore* core = nullptr;
        lws* wsi = nullptr;
        int fd = -1;
        std::string peer;
        // The site that accepted it; null for the page.
        WebSite* site = nullptr;
        // The connection once upgraded, until its transport lets go.
        WebTransport* transport = nullptr;
        net::ClientSocket* client = nullptr;
        uint32_t watched = 0;
        // Left unread by the library; not watched for input until the next tick.
        bool muted = false;
        // Services in a row that left its input unread.
        int unread = 0;
        // Past its flood limit: neither we nor the library read it until then.
        bool paused = false;
        // Writable events still needed for a farewell: one for the library
        // to ask us, one for it to send the close frame.
        int farewellWrites = 0;
        // Stored texts its page asked for with /chat?history=N.
        std::size_t history = 0;
        // When the browser last sent anything, and whether it began a close:
        // a socket the library ends quiet past its hang-up time answered no ping.
        std::chrono::steady_clock::time_point heard;
        bool peerClosing = false;
        void Ready(uint32_t events) override;
    };

    // With the page's TLS when page; plain for the sites alone.
    void CreateContext(bool page);
    void UseTls(lws_context_creation_info& info);
    // Destroys the context with every socket; the acceptor stays as it is.
    void Teardown();
    // Lets the sockets of one site go (null: the page's, whose connections
    // go at once).
    void ReleaseSockets(const WebSite* site);
    WebSite* SiteOf(lws* wsi);
    void Accepted(int fd, const sockaddr_storage& peer);
    void Adopt(int fd, const sockaddr_storage& peer, WebSite* site);
    void Service();
    void AfterService();
    void AfterPass();
    void UpdateWatch(Socket& socket);
    void Unmute();
    void Tick();
    void ArmTick();
    void Dispatch();
    Socket* Find(lws* wsi);

    bool Upgrade(lws* wsi);
    void AskLaterHistories();
    int Established(lws* wsi);
    int Receive(lws* wsi, void* in, std::size_t size);
    void ClosedSocket(lws* wsi);
    void Destroyed(lws* wsi);

    WebListener& owner_;
    net::ServerSocket& connections_;
    net::Loop& loop_;
    WebListener::Limits limits_;
    net::Acceptor acceptor_;
    net::Timer tick_;
    int serviceHook_ = 0;
    int watchesHook_ = 0;
    bool serviceWanted_ = false;
    int forcedPasses_ = 0;
    bool closing_ = false;

    lws_retry_bo_t retry_{};
    lws_protocols protocols_[2]{};
    lws_context* context_ = nullptr;
    lws_vhost* vhost_ = nullptr;
    // Over TLS; the Strict-Transport-Security header then leads the list.
    bool secure_ = false;
    std::string hstsValue_;
    lws_protocol_vhost_options hstsHeader_{};
    std::vector<WebSite*> sites_;

    // Node-based: a Socket's address is its watcher's and stays put.
    std::unordered_map<lws*, Socket> sockets_;
    std::unordered_set<lws*> touched_;
    // Sockets seen readable this pass, with the bytes waiting then.
    std::vector<std::pair<lws*, int>> seen_;
    // Made by the library's callbacks, waiting to be listed after it returns.
    std::unordered_map<net::ClientSocket*, std::unique_ptr<net::ClientSocket>> unlisted_;
    std::deque<Event> pending_;

    HistoryWaits waits_;

    // Pages listed this pass whose history comes from a source that answers
    // later; asked at the end of the pass, once its texts went there.
    struct LaterHistory {
        lws* wsi;
        WebTransport* transport;
        std::size_t limit;
    };
    std::vector<LaterHistory> laterHistories_;
    // Answers check it, so that none reaches a listener that has gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    relay::SharedText lastText_;
    WebTransport::Frame lastFrame_;
};

} // namespace web
