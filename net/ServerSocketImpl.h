#pragma once

#include "net/ClientSocket.h"
#include "net/EventSet.h"
#include "net/FloodLimit.h"
#include "net/Limits.h"
#include "net/QueueBudget.h"
#include "net/SendBatch.h"
#include "net/ServerSocket.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace net {

struct ServerSocket::Impl final : QueueBudget::Spender {
    static constexpr uint64_t kListenToken = 3;

    explicit Impl(ServerSocket& owner) : self_(owner), sends_(SendBatch::Create()) {
        budget_.Join(*this);
    }
    ~Impl() { budget_.Leave(*this); }

    // Inside event handling, sends wait for the running handler to return and
    // then go out together; outside it, each goes out at once.
    bool Batching() const { return processing_ && sends_ && sends_->Working(); }
    void SubmitSends();

    // Queues a failed connection's disconnect and error for after the running handler.
    void Defer(ClientSocket& client, std::string message);

    void Listen();
    void StopListening();
    void CloseConnections();

    void Dispatch(const epoll_event& event);
    void HandleClient(ClientSocket& client, uint32_t events);
    void RaiseRead(ClientSocket& client);
    void CloseWithEvent(ClientSocket& client);
    void RunDeferred();
    void FreeClosed();

    void AcceptPending();
    void AddClient(int fd);
    void PauseAccept(int error);
    void ResumeAccept();

    std::size_t LargestQueue() const override;
    void CloseLargestQueue() override;

    // Reading from client waits until then; one timer serves every wait.
    void Throttle(ClientSocket& client, TokenBucket::Clock::time_point until);
    void Unthrottle(ClientSocket& client);
    void ResumeDue();
    void ArmTimer();

    void Raise(const SocketEvent& handler, ClientSocket& client);
    void RaiseEventsHandled();
    void Report(const std::string& message);

    struct Failure {
        ClientSocket* client;
        std::string message;
    };

    ServerSocket& self_;
    Limits limits_;
    // Declared before anything that holds a queue.
    QueueBudget budget_;
    EventSet events_;
    int listenFd_ = -1;
    uint16_t boundPort_ = 0;
    bool acceptPaused_ = false;
    std::optional<TokenBucket::Clock::time_point> acceptResumeAt_;
    bool acceptFailing_ = false;
    bool processing_ = false;
    // Bumped by every Close(), so that work begun before it stops after it.
    uint64_t generation_ = 0;
    std::vector<std::unique_ptr<ClientSocket>> clients_;
    // Closed by Close() while a batch ran; the batch may still hold their events.
    std::vector<std::unique_ptr<ClientSocket>> retired_;
    std::deque<Failure> deferred_;
    std::vector<ClientSocket*> throttled_;
    // Null: plain sends.
    std::unique_ptr<SendBatch> sends_;
};

} // namespace net
