#include "server/Server.h"

#include "cluster/HistoryStream.h"
#include "cluster/RedisUrl.h"
#include "history/Reader.h"
#include "history/Store.h"

#include <sys/epoll.h>

#include <utility>

namespace server {

Server::Server(relay::UserList& users, relay::StateLog& log, ErrorSink onError,
               SettingsSource settings, ClientEvents* events)
    : listener_(loop_), page_(listener_), metrics_(page_, listener_), users_(users), log_(log),
      relay_(listener_, users, log), events_(events ? *events : defaultEvents_),
      onError_(std::move(onError)), settings_(std::move(settings)) {
    listener_.OnClientConnect = [this](net::ClientSocket& client) {
        events_.ClientConnect(client, relay_);
    };
    listener_.OnClientRead = [this](net::ClientSocket& client) {
        events_.ClientRead(client, relay_);
    };
    listener_.OnClientDisconnect = [this](net::ClientSocket& client) {
        events_.ClientDisconnect(client, relay_);
    };
    listener_.OnEventsHandled = [this] { relay_.EventsHandled(); };
    relay_.SetClock(&relayClock_);
    listener_.OnError = [this](const net::SocketError& error) {
        if (onError_)
            onError_(error.Text());
    };
    listener_.OnNotice = [this](const std::string& line) {
        if (onNotice_)
            onNotice_(line);
    };
    metrics_.Body = [this] { return MetricsText(Figures()); };
    // Read now, while it is close to the truth if /proc cannot say.
    ProcessStartTime();
}

// The listeners' events name the relay; they go before it does.
Server::~Server() {
    SetHistory(nullptr);
    room_.reset();
    metrics_.Close();
    page_.Close();
    listener_.Close();
    listener_.OnClientConnect = nullptr;
    listener_.OnClientRead = nullptr;
    listener_.OnClientDisconnect = nullptr;
    listener_.OnEventsHandled = nullptr;
    listener_.OnError = nullptr;
}

void Server::Start() {
    if (observer_)
        observer_->ServerStarted();
    current_ = settings_();
    listener_.SetLimits(current_.limits);
    listener_.Address = current_.address;
    listener_.Port = current_.port;
    listener_.Open();
    if (current_.webPort) {
        // The page is reached where the chat port is.
        page_.Address = current_.address;
        page_.Port = *current_.webPort;
        page_.CertFile = current_.webCert;
        page_.KeyFile = current_.webKey;
        page_.HstsSeconds = current_.webHsts;
        page_.Open();
    }
    // The page's names are the metrics' too, with the page off as well.
    page_.Hosts = current_.webHosts;
    if (current_.metrics) {
        metrics_.Address = current_.metrics->address;
        metrics_.Port = current_.metrics->port;
        metrics_.Open();
    }
    JoinRoom();
}

void Server::Stop() {
    LeaveRoom();
    if (observer_)
        observer_->ServerStopped();
    log_.Clear();
    users_.Clear();
    // Every connection of either kind goes with the chat listener, then the
    // page's library with its sockets.
    listener_.Close();
    page_.Close();
    metrics_.Close();
}

MetricsFigures Server::Figures() {
    MetricsFigures figures;
    figures.connections = listener_.Counts();
    figures.queued = listener_.QueuedMemory();
    figures.queuedPeak = listener_.Budget().Peak();
    figures.relay = relay_.Counts();
    if (room_)
        figures.clusterLinkUp = room_->RoomNode().Joined();
    if (history_)
        figures.history = MetricsFigures::History{history_->Stored(), history_->Lost()};
    figures.startTime = ProcessStartTime();
    return figures;
}

void Server::CloseQuery(bool& canClose) {
    Stop();
    // The window may always close once the server is stopped.
    (void)canClose;
}

void Server::SetHistory(history::Store* store) {
    if (history_)
        loop_.Unwatch(history_->EventHandle());
    history_ = store;
    relay_.SetArchive(store);
    page_.History = nullptr;
    historyReader_.reset();
    if (!store)
        return;
    loop_.Watch(store->EventHandle(), EPOLLIN, historyWatcher_);
    // With the store beside it, the reader adds what the writer has not
    // stored yet: a text relayed a moment ago is there without waiting.
    historyReader_ = std::make_unique<history::Reader>(store->Path(), store);
    page_.History = [this](std::optional<int64_t> before, std::size_t limit) {
        std::vector<web::HistoryText> texts;
        for (history::Entry& entry : historyReader_->Before(before, limit))
            texts.push_back({entry.id, entry.time, std::move(entry.message)});
        return texts;
    };
    UpdateStream();
}

void Server::UpdateStream() {
    page_.HistoryLater = nullptr;
    stream_.reset();
    relay_.SetArchive(history_);
    if (!history_ || !room_)
        return;
    const history::Settings& kept = history_->Configuration();
    cluster::HistoryStream::Settings settings;
    settings.keep = kept.keep;
    settings.days = kept.days;
    stream_ = std::make_unique<cluster::HistoryStream>(room_->RoomNode(), loop_, settings, history_,
                                                       onError_);
    relay_.SetArchive(stream_.get());
    // Without Redis the page reads this server's own file, which has what
    // was said here meanwhile. An earlier page goes to the source its oldest
    // id came from; one of the stream waits for Redis (503; the page asks
    // again while its top is in view).
    page_.HistoryLater = [this](std::optional<int64_t> before, std::size_t limit,
                                web::HistoryAnswer answer) {
        if (before && !cluster::IsPackedStreamId(*before)) {
            answer(page_.History(before, limit));
            return;
        }
        // The first page from the file, an earlier one of the stream not now.
        auto withoutRedis = [this, before, limit, answer] {
            answer(before ? std::nullopt : std::optional(page_.History(before, limit)));
        };
        if (!stream_->Linked()) {
            withoutRedis();
            return;
        }
        stream_->Before(
            before, limit,
            [withoutRedis, answer](std::optional<std::vector<cluster::StreamText>> texts) {
                if (!texts) {
                    withoutRedis();
                    return;
                }
                std::vector<web::HistoryText> shown;
                for (cluster::StreamText& text : *texts)
                    shown.push_back({text.id, text.time, std::move(text.message)});
                answer(std::move(shown));
            });
    };
}

void Server::HistoryWatcher::Ready(uint32_t) {
    if (server.history_)
        server.history_->ProcessEvents();
}

void Server::JoinRoom() {
    const std::string& url = current_.clusterUrl;
    if (url.empty() || room_)
        return;
    std::string error;
    std::optional<cluster::RedisUrl> parsed = cluster::ParseRedisUrl(url, &error);
    if (!parsed) {
        if (onError_)
            onError_("cluster URL '" + url + "': " + error + "; serving alone");
        return;
    }
    room_ = std::make_unique<cluster::ClusterRoom>(std::move(*parsed), relay_, loop_, onError_,
                                                   onNotice_);
    if (bans_)
        room_->ShareBans(*bans_, onBansAdded_);
    room_->Start();
    UpdateStream();
}

void Server::LeaveRoom() {
    if (!room_)
        return;
    room_->Stop();
    room_.reset();
    UpdateStream();
}

} // namespace server
