#include "web/WebListener.h"

#include "net/ListenSocket.h"
#include "net/SocketError.h"
#include "web/HttpReply.h"
#include "web/WebListenerCore.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <stdexcept>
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
// Passes in a row that the listener asks for itself, with nothing else ready,
// before it leaves the library's held input to the tick: work that never
// ends must not spin.
constexpr int kForcedPasses = 16;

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
    budget_->Join(*this);
}

WebListenerCore::~WebListenerCore() {
    Close();
    budget_->Leave(*this);
}

void WebListenerCore::Open() {
    if (Active())
        return;
    int fd = net::OpenListenSocket(owner_.Address, static_cast<uint16_t>(owner_.Port));
    if (int error = events_.Add(fd, kListenToken, EPOLLIN))
        FailOpen(fd, error, "epoll_ctl");
    CreateContext();
    if (!context_) {
        events_.Remove(fd);
        FailOpen(fd, ENOMEM, "lws_create_context");
    }
    boundPort_ = net::LocalPort(fd);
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
    info.headers = SafetyHeaders();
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
        (*it)->Closed();
    if (processing_) {
        for (auto& connection : connections_)
            retired_.push_back(std::move(connection));
    }
    connections_.clear();
    lastText_.reset();
    lastFrame_.reset();
    throttled_.clear();
    events_.StopTimer();
    tickAt_.reset();
    timerAt_.reset();
    acceptPaused_ = false;
    acceptFailing_ = false;
    boundPort_ = 0;
    if (listenFd_ >= 0) {
        events_.Remove(listenFd_);
        close(listenFd_);
        listenFd_ = -1;
    }
    ClearWake();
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
            ClearWake();
            service = true;
            continue;
        }
        forcedPasses_ = 0;
        if (token == net::EventSet::kTimerToken) {
            events_.StopTimer();
            timerAt_.reset();
            auto now = net::TokenBucket::Clock::now();
            if (tickAt_ && *tickAt_ <= now) {
                tickAt_.reset();
                Unmute();
                if (acceptPaused_) {
                    acceptPaused_ = false;
                    if (listenFd_ >= 0)
                        events_.Add(listenFd_, kListenToken, EPOLLIN);
                }
            }
            ResumeDue(now);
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
    ArmTimer();
    budget_->TrimIfDrained();
}

void WebListenerCore::Service() {
    if (!context_)
        return;
    lws_service(context_, -1);
    // Input the library read earlier and holds (say, while a socket was
    // throttled) is not on the socket any more, so nothing else would wake us.
    if (lws_service_adjust_timeout(context_, 1, 0) == 0 && forcedPasses_ < kForcedPasses) {
        ++forcedPasses_;
        Wake();
    }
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
        if (net::IsTransientAcceptError(error))
            continue;
        // Out of descriptors: rest until the next tick instead of spinning.
        acceptPaused_ = true;
        events_.Remove(listenFd_);
        tickAt_ = net::TokenBucket::Clock::now() + std::chrono::milliseconds(kTickMs);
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

// One eventfd write until the wake is taken, however many sends ask for it.
void WebListenerCore::Wake() {
    if (wakePending_)
        return;
    wakePending_ = true;
    events_.Wake();
}

void WebListenerCore::ClearWake() {
    wakePending_ = false;
    events_.ClearWake();
}

void WebListenerCore::Touch(lws* wsi) {
    touched_.insert(wsi);
    if (!processing_)
        Wake();
}

void WebListenerCore::UpdateWatch(lws* wsi, Socket& socket) {
    uint32_t wanted = socket.muted || socket.throttled ? 0 : EPOLLIN | EPOLLRDHUP;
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

void WebListenerCore::SetLimits(const net::Limits& limits) {
    clientLimits_ = limits;
    // A budget shared with another listener has that listener's bound.
    if (budget_ == &ownBudget_)
        ownBudget_.SetLimit(limits.maxQueued);
    for (auto& connection : connections_) {
        if (connection->Connected())
            connection->CheckBounds();
    }
}

void WebListenerCore::ShareBudget(net::QueueBudget& budget) {
    if (!connections_.empty())
        throw std::logic_error("a listener with connections keeps its budget");
    budget_->Leave(*this);
    budget_ = &budget;
    budget_->Join(*this);
}

std::size_t WebListenerCore::LargestQueue() const {
    WebConnection* largest = net::LargestQueueOf(connections_);
    return largest ? largest->QueueCost() : 0;
}

void WebListenerCore::CloseLargestQueue() {
    if (WebConnection* largest = net::LargestQueueOf(connections_))
        largest->Fail(ENOBUFS, "send");
}

bool WebListenerCore::IsThrottled(lws* wsi) const {
    auto found = wsi ? sockets_.find(wsi) : sockets_.end();
    return found != sockets_.end() && found->second.throttled;
}

void WebListenerCore::Throttle(WebConnection& connection,
                               net::TokenBucket::Clock::time_point until) {
    Socket* socket = connection.wsi_ ? Find(connection.wsi_) : nullptr;
    if (!socket)
        return;
    if (!socket->throttled)
        throttled_.push_back(connection.wsi_);
    socket->throttled = true;
    socket->resumeAt = until;
    // The library stops parsing what it has already read, and we stop
    // watching the socket; the kernel pushes back on the sender.
    lws_rx_flow_control(connection.wsi_, 0);
    touched_.insert(connection.wsi_);
}

void WebListenerCore::ResumeDue(net::TokenBucket::Clock::time_point now) {
    std::erase_if(throttled_, [&](lws* wsi) {
        Socket* socket = Find(wsi);
        if (!socket)
            return true;
        if (socket->resumeAt > now)
            return false;
        socket->throttled = false;
        socket->muted = false;
        lws_rx_flow_control(wsi, 1);
        touched_.insert(wsi);
        return true;
    });
}

void WebListenerCore::ArmTick() {
    if (tickAt_ || sockets_.empty())
        return;
    tickAt_ = net::TokenBucket::Clock::now() + std::chrono::milliseconds(kTickMs);
}

// One timer for the earliest of the tick and the throttled sockets' resumes.
void WebListenerCore::ArmTimer() {
    std::optional<net::TokenBucket::Clock::time_point> next = tickAt_;
    for (lws* wsi : throttled_) {
        Socket* socket = Find(wsi);
        if (socket && (!next || socket->resumeAt < *next))
            next = socket->resumeAt;
    }
    if (next == timerAt_)
        return;
    timerAt_ = next;
    if (!next) {
        events_.StopTimer();
        return;
    }
    events_.StartTimerAt(*next);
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
        Wake();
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
        return ServePage(wsi, static_cast<const char*>(in), owner_.Hosts);
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
        return AcceptUpgrade(wsi, owner_.Hosts) ? 0 : 1;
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
    std::erase(throttled_, wsi);
    sockets_.erase(found);
}

// The public face.

WebListener::WebListener() : WebListener(Limits{}) {}

WebListener::WebListener(const Limits& limits)
    : core_(std::make_unique<WebListenerCore>(*this, limits)) {}

WebListener::~WebListener() = default;

void WebListener::SetLimits(const net::Limits& limits) {
    core_->SetLimits(limits);
}

void WebListener::ShareBudget(net::QueueBudget& budget) {
    core_->ShareBudget(budget);
}

const net::Limits& WebListener::GetLimits() const {
    return core_->ClientLimits();
}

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
