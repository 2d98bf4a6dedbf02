#include "web/WebListener.h"

#include "net/SocketError.h"
#include "web/HttpReply.h"
#include "web/WebListenerCore.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace web {

namespace {

constexpr uint64_t kListenToken = 3;
// Socket tokens are their descriptors moved past the EventSet's own tokens.
constexpr uint64_t kSocketTokenBase = 16;
// How often the library's timers (pings, hang-ups, handshake limits) are
// looked at while it holds a socket.
constexpr int kTickMs = 1000;

int LwsCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t size) {
    (void)user;
    auto* core = static_cast<WebListenerCore*>(lws_context_user(lws_get_context(wsi)));
    if (!core)
        return 0;
    return core->Callback(wsi, reason, in, size);
}

int BytesWaiting(int fd) {
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
}

[[noreturn]] void FailOpen(int fd, int error, const char* api) {
    close(fd);
    throw net::ESocketError(net::SocketErrorText(error, api));
}

} // namespace

WebListenerCore::WebListenerCore(WebListener& owner, const WebListener::Limits& limits)
    : owner_(owner), limits_(limits) {
    // The library would write its own notices to stderr; the error report
    // is ours.
    lws_set_log_level(0, nullptr);
    retry_.secs_since_valid_ping = static_cast<uint16_t>(limits_.pingSeconds);
    retry_.secs_since_valid_hangup = static_cast<uint16_t>(limits_.hangupSeconds);
    protocols_[0].name = "parlan-chat";
    protocols_[0].callback = LwsCallback;
    protocols_[0].rx_buffer_size = 64u << 10;
}

WebListenerCore::~WebListenerCore() {
    Close();
}

void WebListenerCore::Open() {
    if (Active())
        return;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw net::ESocketError("Can't create new socket");
    int reuse = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(owner_.Port));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        FailOpen(fd, errno, "bind");
    if (listen(fd, SOMAXCONN) != 0)
        FailOpen(fd, errno, "listen");
    if (int error = events_.Add(fd, kListenToken, EPOLLIN))
        FailOpen(fd, error, "epoll_ctl");
    CreateContext();
    if (!context_) {
        events_.Remove(fd);
        FailOpen(fd, ENOMEM, "lws_create_context");
    }
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    boundPort_ = ntohs(address.sin_port);
    listenFd_ = fd;
}

void WebListenerCore::CreateContext() {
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
    info.options = LWS_SERVER_OPTION_DISABLE_IPV6;
    context_ = lws_create_context(&info);
    vhost_ = context_ ? lws_get_vhost_by_name(context_, "default") : nullptr;
}

void WebListenerCore::Close() {
    ++generation_;
    pending_.clear();
    if (context_) {
        // The library's closing callbacks must not raise events now.
        closing_ = true;
        lws_context_destroy(context_);
        closing_ = false;
        context_ = nullptr;
        vhost_ = nullptr;
    }
    sockets_.clear();
    byFd_.clear();
    touched_.clear();
    for (auto it = connections_.rbegin(); it != connections_.rend(); ++it)
        (*it)->wsi_ = nullptr, (*it)->connected_ = false;
    if (processing_) {
        for (auto& connection : connections_)
            retired_.push_back(std::move(connection));
    }
    connections_.clear();
    lastText_.reset();
    lastFrame_.reset();
    events_.StopTimer();
    tickArmed_ = false;
    acceptPaused_ = false;
    acceptFailing_ = false;
    boundPort_ = 0;
    if (listenFd_ >= 0) {
        events_.Remove(listenFd_);
        close(listenFd_);
        listenFd_ = -1;
    }
    events_.ClearWake();
}

void WebListenerCore::ProcessEvents() {
    if (processing_)
        return;
    processing_ = true;
    struct EndOfPass {
        WebListenerCore& core;
        ~EndOfPass() {
            core.processing_ = false;
            core.retired_.clear();
        }
    } end{*this};

    Dispatch();
    constexpr int kBatch = 64;
    epoll_event ready[kBatch];
    int count = events_.Poll(ready, kBatch);
    bool service = false;
    struct Input {
        int fd;
        int waiting;
    };
    std::vector<Input> inputs;
    for (int i = 0; i < count; ++i) {
        uint64_t token = ready[i].data.u64;
        if (token == net::EventSet::kWakeToken) {
            events_.ClearWake();
            service = true;
        } else if (token == net::EventSet::kTimerToken) {
            events_.StopTimer();
            tickArmed_ = false;
            Unmute();
            if (acceptPaused_) {
                acceptPaused_ = false;
                if (listenFd_ >= 0)
                    events_.Add(listenFd_, kListenToken, EPOLLIN);
            }
            service = true;
        } else if (token == kListenToken) {
            AcceptPending();
            service = true;
        } else if (token >= kSocketTokenBase) {
            int fd = static_cast<int>(token - kSocketTokenBase);
            auto found = byFd_.find(fd);
            if (found == byFd_.end())
                continue;
            touched_.insert(found->second);
            if (ready[i].events & EPOLLIN)
                inputs.push_back({fd, BytesWaiting(fd)});
            service = true;
        }
    }
    if (service)
        Service();
    // Input the library left where it was would wake us again at once.
    for (const Input& input : inputs) {
        auto found = byFd_.find(input.fd);
        if (found == byFd_.end() || input.waiting == 0 || BytesWaiting(input.fd) != input.waiting)
            continue;
        if (Socket* socket = Find(found->second))
            socket->muted = true;
    }
    Dispatch();
    if (owner_.OnEventsHandled) {
        try {
            owner_.OnEventsHandled();
        } catch (const std::exception& error) {
            Report(error.what());
        }
        Dispatch();
    }
    UpdateTouched();
    ArmTick();
}

void WebListenerCore::Service() {
    if (context_)
        lws_service(context_, -1);
}

void WebListenerCore::AcceptPending() {
    while (listenFd_ >= 0 && !acceptPaused_) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            acceptFailing_ = false;
            Adopt(fd);
            continue;
        }
        int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return;
        if (error == EINTR || error == ECONNABORTED || error == EPROTO)
            continue;
        // Out of descriptors: rest until the next tick instead of spinning.
        acceptPaused_ = true;
        events_.Remove(listenFd_);
        tickArmed_ = true;
        events_.StartTimer(kTickMs);
        if (!acceptFailing_)
            Report(net::SocketErrorText(error, "accept"));
        acceptFailing_ = true;
        return;
    }
}

void WebListenerCore::Adopt(int fd) {
    // On failure the library closes the descriptor itself.
    lws* wsi = lws_adopt_socket_vhost(vhost_, fd);
    if (!wsi)
        return;
    if (int error =
            events_.Add(fd, kSocketTokenBase + static_cast<uint64_t>(fd), EPOLLIN | EPOLLRDHUP)) {
        Report(net::SocketErrorText(error, "epoll_ctl"));
        lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
        return;
    }
    sockets_[wsi] = Socket{fd, nullptr, EPOLLIN | EPOLLRDHUP, false};
    byFd_[fd] = wsi;
}

WebListenerCore::Socket* WebListenerCore::Find(lws* wsi) {
    auto found = sockets_.find(wsi);
    return found == sockets_.end() ? nullptr : &found->second;
}

void WebListenerCore::Touch(lws* wsi) {
    touched_.insert(wsi);
    if (!processing_)
        events_.Wake();
}

void WebListenerCore::UpdateWatch(lws* wsi, Socket& socket) {
    uint32_t wanted = socket.muted ? 0 : EPOLLIN | EPOLLRDHUP;
    bool writable =
        socket.connection ? socket.connection->WantsWritable() : lws_partial_buffered(wsi) != 0;
    if (writable)
        wanted |= EPOLLOUT;
    if (wanted == socket.watched)
        return;
    if (events_.Modify(socket.fd, kSocketTokenBase + static_cast<uint64_t>(socket.fd), wanted) == 0)
        socket.watched = wanted;
}

void WebListenerCore::UpdateTouched() {
    for (lws* wsi : touched_) {
        if (Socket* socket = Find(wsi))
            UpdateWatch(wsi, *socket);
    }
    touched_.clear();
}

void WebListenerCore::Unmute() {
    for (auto& [wsi, socket] : sockets_) {
        if (!socket.muted)
            continue;
        socket.muted = false;
        touched_.insert(wsi);
    }
}

void WebListenerCore::ArmTick() {
    if (tickArmed_ || sockets_.empty())
        return;
    tickArmed_ = true;
    events_.StartTimer(kTickMs);
}

WebConnection::Frame WebListenerCore::FrameFor(const relay::SharedText& text) {
    // A broadcast hands every connection the same text: frame it once.
    if (text == lastText_ && lastFrame_)
        return lastFrame_;
    auto frame = std::make_shared<std::vector<unsigned char>>(LWS_PRE + text->size());
    std::copy(text->begin(), text->end(), frame->begin() + LWS_PRE);
    lastText_ = text;
    lastFrame_ = frame;
    return frame;
}

void WebListenerCore::QueueDisconnect(WebConnection& connection, std::string report) {
    if (connection.disconnectQueued_)
        return;
    connection.disconnectQueued_ = true;
    connection.connected_ = false;
    pending_.push_back({EventKind::Disconnect, &connection, std::move(report)});
    if (!processing_)
        events_.Wake();
}

void WebListenerCore::Dispatch() {
    uint64_t before = generation_;
    while (!pending_.empty() && before == generation_) {
        Event event = std::move(pending_.front());
        pending_.pop_front();
        WebConnection& connection = *event.connection;
        switch (event.kind) {
        case EventKind::Connect:
            if (connection.Connected())
                Raise(owner_.OnClientConnect, connection);
            break;
        case EventKind::Read:
            if (connection.Connected())
                Raise(owner_.OnClientRead, connection);
            break;
        case EventKind::Disconnect:
            Raise(owner_.OnClientDisconnect, connection);
            if (before != generation_)
                return;
            if (!event.report.empty())
                Report(event.report);
            if (before != generation_)
                return;
            Remove(connection);
            break;
        }
    }
}

void WebListenerCore::Raise(const WebListener::SocketEvent& handler, WebConnection& connection) {
    if (!handler)
        return;
    try {
        handler(connection);
    } catch (const std::exception& error) {
        Report(error.what());
    } catch (...) {
        Report("Unknown exception");
    }
}

void WebListenerCore::Report(const std::string& message) {
    if (!owner_.OnError)
        return;
    try {
        owner_.OnError(message);
    } catch (...) {
        // The error report itself failed; there is nowhere left to tell.
    }
}

void WebListenerCore::Remove(WebConnection& connection) {
    if (connection.wsi_) {
        if (Socket* socket = Find(connection.wsi_))
            socket->connection = nullptr;
    }
    std::erase_if(connections_, [&](const std::unique_ptr<WebConnection>& listed) {
        return listed.get() == &connection;
    });
}

int WebListenerCore::Callback(lws* wsi, lws_callback_reasons reason, void* in, std::size_t size) {
    if (closing_)
        return 0;
    switch (reason) {
    case LWS_CALLBACK_HTTP:
        return ServePage(wsi, static_cast<const char*>(in));
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
        return AcceptUpgrade(wsi) ? 0 : 1;
    case LWS_CALLBACK_ESTABLISHED:
        return Established(wsi);
    case LWS_CALLBACK_RECEIVE:
        return Receive(wsi, in, size);
    case LWS_CALLBACK_SERVER_WRITEABLE:
        if (Socket* socket = Find(wsi); socket && socket->connection)
            socket->connection->Drain();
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

int WebListenerCore::Established(lws* wsi) {
    Socket* socket = Find(wsi);
    if (!socket)
        return -1;
    connections_.push_back(std::make_unique<WebConnection>(*this, wsi));
    socket->connection = connections_.back().get();
    pending_.push_back({EventKind::Connect, socket->connection, {}});
    return 0;
}

int WebListenerCore::Receive(lws* wsi, void* in, std::size_t size) {
    Socket* socket = Find(wsi);
    if (!socket || !socket->connection)
        return 0;
    WebConnection& connection = *socket->connection;
    bool last = lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0;
    if (!connection.TakeFragment(static_cast<const char*>(in), size, last)) {
        static constexpr char kWhy[] = "message too big";
        lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE,
                         reinterpret_cast<unsigned char*>(const_cast<char*>(kWhy)),
                         sizeof kWhy - 1);
        // The library waits for the browser to answer the close; the
        // others are polled now, not then.
        socket->connection = nullptr;
        connection.Closed();
        QueueDisconnect(connection, {});
        return -1;
    }
    if (last)
        pending_.push_back({EventKind::Read, &connection, {}});
    return 0;
}

void WebListenerCore::ClosedSocket(lws* wsi) {
    Socket* socket = Find(wsi);
    if (!socket || !socket->connection)
        return;
    WebConnection& connection = *socket->connection;
    socket->connection = nullptr;
    connection.Closed();
    QueueDisconnect(connection, {});
}

void WebListenerCore::Destroyed(lws* wsi) {
    auto found = sockets_.find(wsi);
    if (found == sockets_.end())
        return;
    if (found->second.connection) {
        found->second.connection->Closed();
        QueueDisconnect(*found->second.connection, {});
    }
    byFd_.erase(found->second.fd);
    touched_.erase(wsi);
    sockets_.erase(found);
}

// The public face.

WebListener::WebListener() : WebListener(Limits{}) {}

WebListener::WebListener(const Limits& limits)
    : core_(std::make_unique<WebListenerCore>(*this, limits)) {}

WebListener::~WebListener() = default;

bool WebListener::Active() const {
    return core_->Active();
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

int WebListener::ActiveConnections() const {
    return core_->Count();
}

relay::Connection& WebListener::Connections(int index) {
    return core_->At(index);
}

int WebListener::EventHandle() const {
    return core_->EventHandle();
}

void WebListener::ProcessEvents() {
    core_->ProcessEvents();
}

} // namespace web
