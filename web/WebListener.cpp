#include "web/WebListener.h"

#include "net/ClientSocket.h"
#include "net/ListenSocket.h"
#include "net/ServerSocket.h"
#include "net/SocketError.h"
#include "web/HttpReply.h"
#include "web/TlsFiles.h"
#include "web/WebListenerCore.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace web {

namespace {

// How often the library's timers (pings, hang-ups, handshake limits) are
// looked at while it holds a socket.
constexpr std::chrono::milliseconds kTick{1000};
// How long a kicked browser's socket may take its close frame.
constexpr int kFarewellSeconds = 5;
// Passes in a row that the listener asks for itself, with nothing else ready,
// before it leaves the library's held input to the tick: work that never
// ends must not spin.
constexpr int kForcedPasses = 16;
// Services in a row that leave a socket's input where it was before it is
// no longer watched for input until the tick.
constexpr int kUnreadServices = 3;

int LwsCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t size) {
    (void)user;
    auto* core = static_cast<WebListenerCore*>(lws_context_user(lws_get_context(wsi)));
    if (!core)
        return 0;
    return core->Callback(wsi, reason, in, size);
}

// No LWS_ADOPT_ALLOW_SSL: never TLS, whatever the vhost is set up for.
constexpr auto kPlainHttp = static_cast<lws_adoption_type>(LWS_ADOPT_SOCKET | LWS_ADOPT_HTTP);

lws_sock_file_fd_type Descriptor(int fd) {
    lws_sock_file_fd_type descriptor{};
    descriptor.sockfd = fd;
    return descriptor;
}

int BytesWaiting(int fd) {
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
}

} // namespace

WebListenerCore::WebListenerCore(WebListener& owner, net::ServerSocket& connections,
                                 const WebListener::Limits& limits)
    : owner_(owner), connections_(connections), loop_(connections.EventLoop()), limits_(limits),
      acceptor_(
          loop_, net::Where::WebListener,
          [this](int fd, const sockaddr_storage& peer) { Accepted(fd, peer); },
          [this](const net::SocketError& error) { connections_.Report(error); }),
      tick_(loop_, [this] { Tick(); }), waits_([this](lws* wsi) {
          lws_callback_on_writable(wsi);
          Touch(wsi);
      }) {
    // The library would write its own notices to stderr; the error report
    // is ours.
    lws_set_log_level(0, nullptr);
    retry_.secs_since_valid_ping = static_cast<uint16_t>(limits_.pingSeconds);
    retry_.secs_since_valid_hangup = static_cast<uint16_t>(limits_.hangupSeconds);
    protocols_[0].name = "parlan-chat";
    protocols_[0].callback = LwsCallback;
    protocols_[0].rx_buffer_size = 64u << 10;
    serviceHook_ = loop_.AddEndOfPass([this] { AfterService(); }, net::Loop::Stage::Service);
    watchesHook_ = loop_.AddEndOfPass([this] { AfterPass(); }, net::Loop::Stage::Watches);
    connections_.AddAcceptor(acceptor_);
}

WebListenerCore::~WebListenerCore() {
    Close();
    connections_.RemoveAcceptor(acceptor_);
    loop_.RemoveEndOfPass(serviceHook_);
    loop_.RemoveEndOfPass(watchesHook_);
}

net::QueueBudget& WebListenerCore::Budget() {
    return connections_.Budget();
}

void WebListenerCore::Open() {
    if (Active())
        return;
    // Said before anything listens, in words that name the file.
    if (std::string problem = CheckTlsFiles(owner_.CertFile, owner_.KeyFile); !problem.empty())
        throw net::ESocketError(net::SocketError::Message(problem, net::Where::WebListener));
    acceptor_.Open(owner_.Address, static_cast<uint16_t>(owner_.Port));
    // A context the sites kept was made without the page's certificate, or
    // with files read before: made anew, their sockets go.
    if (context_)
        Teardown();
    CreateContext(true);
    if (context_)
        return;
    acceptor_.Close();
    // The files passed the check a moment ago; one changed since.
    net::SocketError failure =
        secure_ ? net::SocketError::Message("the web library could not load the certificate " +
                                                owner_.CertFile + " and key " + owner_.KeyFile,
                                            net::Where::WebListener)
                : net::SocketError::Call(ENOMEM, "lws_create_context", net::Where::WebListener);
    // The sites serve on without the page.
    if (!sites_.empty())
        CreateContext(false);
    throw net::ESocketError(failure);
}

void WebListenerCore::CreateContext(bool page) {
    lws_context_creation_info info{};
    // We accept; the library only serves what it is handed.
    info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
    info.protocols = protocols_;
    info.gid = -1;
    info.uid = -1;
    info.user = this;
    info.retry_and_idle_policy = &retry_;
    // A half-open browser that never finishes its request is dropped.
    info.timeout_secs = 10;
    info.headers = SafetyHeaders();
    // The sites alone are plain HTTP and need none of the page's files.
    secure_ = page && !owner_.CertFile.empty();
    if (secure_)
        UseTls(info);
    context_ = lws_create_context(&info);
    vhost_ = context_ ? lws_get_vhost_by_name(context_, "default") : nullptr;
}

// On the context's default vhost: the library moves a request to the first
// vhost of its port when no vhost is named like its Host, so the page's
// must be that one. It runs the handshake on each adopted socket without
// blocking and drops a peer that stalls in it after timeout_secs, like a
// stalled request.
void WebListenerCore::UseTls(lws_context_creation_info& info) {
    info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
    info.ssl_cert_filepath = owner_.CertFile.c_str();
    info.ssl_private_key_filepath = owner_.KeyFile.c_str();
    // HTTP/1.1 only: the page's answers and the WebSocket upgrade are
    // written for it, not for HTTP/2's streams.
    info.alpn = "http/1.1";
    if (owner_.HstsSeconds > 0) {
        hstsValue_ = "max-age=" + std::to_string(owner_.HstsSeconds);
        hstsHeader_ = {SafetyHeaders(), nullptr, "strict-transport-security:", hstsValue_.c_str()};
        info.headers = &hstsHeader_;
    }
}

void WebListenerCore::Close() {
    acceptor_.Close();
    if (!sites_.empty()) {
        ReleaseSockets(nullptr);
        return;
    }
    Teardown();
}

void WebListenerCore::Teardown() {
    // The library's closing callbacks must not raise events now, and our
    // transports must not call into a library that is going.
    closing_ = true;
    pending_.clear();
    laterHistories_.clear();
    waits_.Clear();
    for (auto& [wsi, socket] : sockets_) {
        loop_.Unwatch(socket.fd);
        if (net::ClientSocket* client = std::exchange(socket.client, nullptr)) {
            socket.transport = nullptr;
            connections_.Drop(*client);
        }
    }
    unlisted_.clear();
    if (context_) {
        lws_context_destroy(context_);
        context_ = nullptr;
        vhost_ = nullptr;
    }
    secure_ = false;
    closing_ = false;
    sockets_.clear();
    touched_.clear();
    seen_.clear();
    lastText_.reset();
    lastFrame_.reset();
    tick_.Cancel();
    serviceWanted_ = false;
}

void WebListenerCore::Accepted(int fd, const sockaddr_storage& peer) {
    if (!connections_.Admits(peer, net::ClientSocket::Kind::Web)) {
        close(fd);
        return;
    }
    Adopt(fd, peer, nullptr);
}

void WebListenerCore::Adopt(int fd, const sockaddr_storage& peer, WebSite* site) {
    // As on the chat port: the library writes an answer's head and body
    // apart, and with Nagle the body waited for the browser's delayed ACK
    // (40 ms and more for each file of the page, and each frame behind one).
    int noDelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // On failure the library closes the descriptor itself. A site's sockets
    // are plain HTTP whatever the page's vhost does.
    lws* wsi =
        site ? lws_adopt_descriptor_vhost(vhost_, kPlainHttp, Descriptor(fd), nullptr, nullptr)
             : lws_adopt_socket_vhost(vhost_, fd);
    if (!wsi)
        return;
    Socket& socket = sockets_[wsi];
    socket.core = this;
    socket.wsi = wsi;
    socket.fd = fd;
    socket.peer = net::PeerText(peer);
    socket.site = site;
    socket.watched = EPOLLIN | EPOLLRDHUP;
    if (int error = loop_.Watch(fd, socket.watched, socket)) {
        connections_.Report(
            net::SocketError::Call(error, "epoll_ctl", net::Where::Connection, socket.peer));
        sockets_.erase(wsi);
        lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
    }
    serviceWanted_ = true;
    forcedPasses_ = 0;
}

void WebListenerCore::Socket::Ready(uint32_t events) {
    core->touched_.insert(wsi);
    if (farewellWrites > 0 && (events & EPOLLOUT))
        --farewellWrites;
    if (events & EPOLLIN)
        core->seen_.push_back({wsi, BytesWaiting(fd)});
    core->serviceWanted_ = true;
    core->forcedPasses_ = 0;
}

WebListenerCore::Socket* WebListenerCore::Find(lws* wsi) {
    auto found = sockets_.find(wsi);
    return found == sockets_.end() ? nullptr : &found->second;
}

// The first stage of the end of a pass: the library runs once for every
// socket that was ready, and what it reported is raised before the
// connections' own end of pass sends the user list.
void WebListenerCore::AfterService() {
    if (serviceWanted_) {
        serviceWanted_ = false;
        Service();
        // Input the library left where it was would wake us again at once.
        // It takes a keep-alive request only at the service after the one
        // that finished the answer before: muted at once, the browser's next
        // file of the page waited for the tick (up to a second).
        for (auto [wsi, waiting] : seen_) {
            Socket* socket = Find(wsi);
            if (!socket)
                continue;
            if (waiting > 0 && BytesWaiting(socket->fd) == waiting)
                socket->muted = ++socket->unread >= kUnreadServices;
            else
                socket->unread = 0;
        }
    }
    seen_.clear();
    Dispatch();
}

void WebListenerCore::Service() {
    if (!context_)
        return;
    lws_service(context_, -1);
    // Input the library read earlier and holds (say, while a socket was
    // throttled) is not on the socket any more, so nothing else would wake us.
    if (lws_service_adjust_timeout(context_, 1, 0) == 0 && forcedPasses_ < kForcedPasses) {
        ++forcedPasses_;
        serviceWanted_ = true;
        loop_.Wake();
    }
}

// The last stage: what the pass queued decides which sockets are watched
// for writing.
void WebListenerCore::AfterPass() {
    AskLaterHistories();
    for (lws* wsi : touched_) {
        if (Socket* socket = Find(wsi))
            UpdateWatch(*socket);
    }
    touched_.clear();
    ArmTick();
}

// A source that answers later (the room's stream) is asked after the pass
// handed it its texts, so that the answer holds every text relayed before
// the question: those the page's socket got since it was listed are the
// answer's newest, and are not sent again.
void WebListenerCore::AskLaterHistories() {
    for (const LaterHistory& later : std::exchange(laterHistories_, {})) {
        Socket* socket = Find(later.wsi);
        if (!socket || socket->transport != later.transport)
            continue;
        std::size_t skip = later.transport->HeldTexts();
        std::weak_ptr<bool> alive = alive_;
        owner_.HistoryLater(
            std::nullopt, later.limit + 1,
            [this, alive, later, skip](std::optional<std::vector<HistoryText>> texts) {
                if (alive.expired())
                    return;
                Socket* socket = Find(later.wsi);
                if (!socket || socket->transport != later.transport)
                    return;
                // What waited is sent but for the texts the answer holds: a
                // full one holds them or leaves them to GET /history, a shorter
                // one (none when it could not be read) no more than it has.
                std::vector<HistoryText> read =
                    std::move(texts).value_or(std::vector<HistoryText>{});
                std::size_t held = read.size() > later.limit ? skip : std::min(skip, read.size());
                later.transport->SendHistory(
                    std::make_shared<const std::string>(HistoryMessage(read, later.limit)), held);
            });
    }
}

void WebListenerCore::Touch(lws* wsi) {
    touched_.insert(wsi);
    if (!loop_.InPass())
        loop_.Wake();
}

void WebListenerCore::UpdateWatch(Socket& socket) {
    uint32_t wanted = socket.muted || socket.paused ? 0 : EPOLLIN | EPOLLRDHUP;
    bool writable = socket.transport
                        ? socket.transport->WantsWritable()
                        : socket.farewellWrites > 0 || lws_partial_buffered(socket.wsi) != 0 ||
                              waits_.Ready(socket.wsi);
    if (writable)
        wanted |= EPOLLOUT;
    if (wanted == socket.watched)
        return;
    if (loop_.Rewatch(socket.fd, wanted) == 0)
        socket.watched = wanted;
}

void WebListenerCore::Unmute() {
    for (auto& [wsi, socket] : sockets_) {
        if (!socket.muted)
            continue;
        socket.muted = false;
        socket.unread = 0;
        touched_.insert(wsi);
    }
}

void WebListenerCore::Tick() {
    Unmute();
    serviceWanted_ = true;
    forcedPasses_ = 0;
}

void WebListenerCore::ArmTick() {
    if (tick_.Armed() || sockets_.empty())
        return;
    tick_.ArmIn(kTick);
}

void WebListenerCore::PauseReading(lws* wsi, bool paused) {
    Socket* socket = Find(wsi);
    if (!socket || closing_)
        return;
    socket->paused = paused;
    // Paused, the library stops parsing what it has already read, and we
    // stop watching the socket; the kernel pushes back on the sender.
    lws_rx_flow_control(wsi, paused ? 0 : 1);
    if (!paused) {
        socket->muted = false;
        socket->unread = 0;
        serviceWanted_ = true;
    }
    Touch(wsi);
}

void WebListenerCore::Release(lws* wsi, bool farewell) {
    if (closing_)
        return;
    Socket* socket = Find(wsi);
    if (socket) {
        socket->transport = nullptr;
        socket->client = nullptr;
    }
    // A timeout's close sends nothing; the close frame goes out when the
    // library's writable callback refuses, with the timeout as a backstop
    // for a peer that takes nothing.
    if (farewell && socket) {
        socket->farewellWrites = 2;
        touched_.insert(wsi);
        lws_callback_on_writable(wsi);
        lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, kFarewellSeconds);
    } else {
        lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
    }
    serviceWanted_ = true;
    if (!loop_.InPass())
        loop_.Wake();
}

WebTransport::Frame WebListenerCore::FrameFor(const relay::SharedText& text) {
    // A broadcast hands every connection the same text: frame it once.
    if (text == lastText_ && lastFrame_)
        return lastFrame_;
    auto frame = std::make_shared<std::vector<unsigned char>>(LWS_PRE + text->size());
    std::copy(text->begin(), text->end(), frame->begin() + LWS_PRE);
    lastText_ = text;
    lastFrame_ = frame;
    return frame;
}

// What the library's callbacks recorded, in order. A connection that the
// library closed before it was listed goes without any event.
void WebListenerCore::Dispatch() {
    uint64_t before = connections_.Generation();
    while (!pending_.empty() && before == connections_.Generation()) {
        Event event = pending_.front();
        pending_.pop_front();
        if (event.kind == EventKind::Connect) {
            auto found = unlisted_.find(event.client);
            if (found == unlisted_.end())
                continue;
            std::unique_ptr<net::ClientSocket> client = std::move(found->second);
            unlisted_.erase(found);
            auto& transport = static_cast<WebTransport&>(client->GetTransport());
            if (!transport.Wsi())
                continue;
            // Its history is read just before it is listed and sent before
            // anything else (a connect relays nothing at once): every text
            // relayed is in it or comes after it.
            std::string history;
            if (Socket* socket = Find(transport.Wsi()); socket && socket->history > 0) {
                if (owner_.HistoryLater) {
                    transport.HoldForHistory();
                    laterHistories_.push_back({transport.Wsi(), &transport, socket->history});
                } else {
                    history = HistoryMessage(owner_.History, socket->history);
                }
            }
            net::ClientSocket& listed = *client;
            transport.SetListed();
            if (connections_.Add(std::move(client), {}) && !history.empty())
                listed.SendText(history, relay::TextKind::ChatText);
        } else if (event.client->Connected()) {
            connections_.RaiseRead(*event.client);
        }
        connections_.RunDeferred();
    }
}

int WebListenerCore::Callback(lws* wsi, lws_callback_reasons reason, void* in, std::size_t size) {
    if (closing_)
        return 0;
    switch (reason) {
    case LWS_CALLBACK_HTTP:
        if (WebSite* site = SiteOf(wsi))
            return site->Serve(wsi, static_cast<const char*>(in));
        return ServePage(wsi, static_cast<const char*>(in), owner_.Hosts);
    case LWS_CALLBACK_HTTP_WRITEABLE:
        touched_.insert(wsi);
        return waits_.Write(wsi).value_or(0);
    case LWS_CALLBACK_CLOSED_HTTP:
        waits_.Forget(wsi);
        return 0;
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
        // A site has no WebSocket.
        if (SiteOf(wsi)) {
            Respond(wsi, HTTP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", "Not found\n");
            return 1;
        }
        return Upgrade(wsi) ? 0 : 1;
    case LWS_CALLBACK_RECEIVE_PONG:
        if (Socket* socket = Find(wsi))
            socket->heard = std::chrono::steady_clock::now();
        return 0;
    case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
        if (Socket* socket = Find(wsi))
            socket->peerClosing = true;
        return 0;
    case LWS_CALLBACK_ESTABLISHED:
        return Established(wsi);
    case LWS_CALLBACK_RECEIVE:
        return Receive(wsi, in, size);
    case LWS_CALLBACK_SERVER_WRITEABLE:
        if (Socket* socket = Find(wsi); socket && !socket->transport && socket->farewellWrites > 0)
            return -1;
        if (Socket* socket = Find(wsi); socket && socket->transport)
            socket->transport->Drain();
        touched_.insert(wsi);
        return 0;
    case LWS_CALLBACK_CLOSED:
        ClosedSocket(wsi);
        return 0;
    case LWS_CALLBACK_WSI_DESTROY:
        Destroyed(wsi);
        return 0;
    default:
        return 0;
    }
}

// The request's arguments are read while the library still has them.
bool WebListenerCore::Upgrade(lws* wsi) {
    if (!AcceptUpgrade(wsi, owner_.Hosts))
        return false;
    if (Socket* socket = Find(wsi))
        socket->history = HistoryWanted(wsi);
    return true;
}

int WebListenerCore::Established(lws* wsi) {
    Socket* socket = Find(wsi);
    if (!socket)
        return -1;
    auto transport = std::make_unique<WebTransport>(*this, wsi);
    WebTransport* made = transport.get();
    auto client = std::make_unique<net::ClientSocket>(connections_, net::ClientSocket::Kind::Web,
                                                      std::move(transport), socket->peer);
    socket->transport = made;
    socket->client = client.get();
    socket->heard = std::chrono::steady_clock::now();
    pending_.push_back({EventKind::Connect, client.get()});
    unlisted_[client.get()] = std::move(client);
    return 0;
}

int WebListenerCore::Receive(lws* wsi, void* in, std::size_t size) {
    Socket* socket = Find(wsi);
    if (!socket || !socket->transport)
        return 0;
    WebTransport& transport = *socket->transport;
    socket->heard = std::chrono::steady_clock::now();
    bool last = lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0;
    if (!transport.TakeFragment(static_cast<const char*>(in), size, last)) {
        static constexpr char kWhy[] = "message too big";
        lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE,
                         reinterpret_cast<unsigned char*>(const_cast<char*>(kWhy)),
                         sizeof kWhy - 1);
        // The library waits for the browser to answer the close; the
        // others are polled now, not then.
        socket->transport = nullptr;
        socket->client = nullptr;
        transport.Closed(net::CloseReason::Error);
        return -1;
    }
    if (last)
        pending_.push_back({EventKind::Read, socket->client});
    return 0;
}

void WebListenerCore::ClosedSocket(lws* wsi) {
    Socket* socket = Find(wsi);
    if (!socket || !socket->transport)
        return;
    WebTransport* transport = std::exchange(socket->transport, nullptr);
    socket->client = nullptr;
    bool quiet = std::chrono::steady_clock::now() - socket->heard >=
                 std::chrono::seconds(limits_.hangupSeconds);
    transport->Closed(quiet && !socket->peerClosing ? net::CloseReason::PingTimeout
                                                    : net::CloseReason::Peer);
}

void WebListenerCore::Destroyed(lws* wsi) {
    auto found = sockets_.find(wsi);
    if (found == sockets_.end())
        return;
    if (WebTransport* transport = std::exchange(found->second.transport, nullptr))
        transport->Closed();
    loop_.Unwatch(found->second.fd);
    waits_.Forget(wsi);
    touched_.erase(wsi);
    sockets_.erase(found);
}

// The public face.

WebListener::WebListener(net::ServerSocket& connections) : WebListener(connections, Limits{}) {}

WebListener::WebListener(net::ServerSocket& connections, const Limits& limits)
    : core_(std::make_unique<WebListenerCore>(*this, connections, limits)) {}

WebListener::~WebListener() = default;

bool WebListener::Active() const {
    return core_->Active();
}

bool WebListener::Secure() const {
    return core_->Secure();
}

void WebListener::Open() {
    core_->Open();
}

void WebListener::Close() {
    core_->Close();
}

uint16_t WebListener::BoundPort() const {
    return core_->BoundPort();
}

} // namespace web
