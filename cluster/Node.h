#pragma once

#include "cluster/NodeRoster.h"
#include "cluster/RedisUrl.h"
#include "net/Loop.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct redisAsyncContext;
struct redisReply;

namespace cluster {

struct NodeEvents {
    // A chat message that another node relayed, tag included, in its order.
    std::function<void(std::string_view message)> OnRemoteText;
    // Another node's entries changed, or a node came or went. Raised at most
    // once per ProcessEvents().
    std::function<void()> OnRemoteEntriesChanged;
    // Redis cannot be reached or stopped answering; once per outage.
    std::function<void(const std::string& message)> OnError;
    // The node is in the room, at start or again after an outage.
    std::function<void(const std::string& message)> OnJoined;
    // Another node changed the room's bans.
    std::function<void()> OnBansChanged;
};

// One server's seat in a room shared through Redis. It publishes the local
// chat texts and entries, keeps a heartbeat key alive, and follows the other
// nodes. Without Redis it keeps trying with backoff; the server goes on alone.
// Nothing happens on its own: the owner watches EventHandle() and calls
// ProcessEvents() on the same thread as the listener.
class Node {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto kHeartbeat = std::chrono::milliseconds(1000);
    // A node whose heartbeat key is older than this has left everybody's list
    // by the next heartbeat at the latest.
    static constexpr auto kExpiry = std::chrono::milliseconds(3000);
    static constexpr auto kConnectTimeout = std::chrono::milliseconds(2000);
    static constexpr auto kFirstRetry = std::chrono::milliseconds(100);
    static constexpr auto kMaxRetry = std::chrono::milliseconds(2000);
    // A poll empties the local list and its answers fill it again, so a
    // shorter list waits this long for them before it goes out.
    static constexpr auto kShrinkGrace = std::chrono::milliseconds(300);
    // Stop() waits this long at most for Redis to take the leave.
    static constexpr auto kLeaveTimeout = std::chrono::milliseconds(500);

    // Runs on loop, whose end of each pass publishes what changed.
    Node(RedisUrl url, NodeEvents events, net::Loop& loop);
    // Leaves no word behind: the heartbeat runs out as if the node had died.
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Starts joining the room; never fails for Redis being away.
    void Start();
    // Leaves the room so that the others drop this node at once.
    void Stop();

    bool Joined() const { return state_ == State::Joined; }
    const std::string& Id() const { return id_; }
    const RedisUrl& Url() const { return url_; }

    // Readable whenever ProcessEvents() has something to do.

    // A chat message relayed to the local clients; lost while Redis is away.
    void PublishText(std::string_view message);
    // This node's entries, in the local list's order. Published on the next
    // ProcessEvents(), so a burst of changes goes out once; a shorter list
    // up to kShrinkGrace later.
    void SetLocalEntries(std::vector<std::string> entries);
    // Every live node's entries, this node's included, in one order for all.
    std::vector<std::string> AllEntries() const;
    const NodeRoster& Remote() const { return roster_; }

    // For the room's other shared state (its bans): a command on the
    // command link while joined, whose answer hears the reply, or null when
    // the link went first (an error answer ends the link and is null too).
    // False, and no answer, when not joined.
    using Answer = std::function<void(const redisReply* reply)>;
    bool Send(const std::vector<std::string>& arguments, Answer answer);
    // The same without copying the arguments. With Errors::ToCaller an error
    // answer reaches `answer` and the link stays: a key that holds another
    // type (the room's history) must not take the room down with it.
    enum class Errors { EndLink, ToCaller };
    bool Send(std::span<const std::string_view> arguments, Answer answer, Errors errors);
    // A room message from this node; lost while not joined.
    void Publish(RoomMessageKind kind, std::string_view body);

  private:
    enum class State { Stopped, Waiting, Connecting, Joined };

    void Connect();
    bool OpenContext(redisAsyncContext*& context, uint64_t token);
    void LinkLost(const std::string& reason);
    void FreeContexts();
    void Schedule();
    void OnTimer();
    void Dispatch(uint64_t token, uint32_t ready);
    void EndOfPass();

    void Register();
    void PublishEntries();
    // True while a shorter list than the published one waits for the answers.
    bool HoldingShrink();
    void Heartbeat();
    void Sweep(bool full);
    void Leave();

    // Sends on the command link, if any; the callback always gets the answer.
    void Command(std::initializer_list<std::string_view> arguments,
                 void (*callback)(redisAsyncContext*, void*, void*), void* data = nullptr) {
        CommandArgv({arguments.begin(), arguments.size()}, callback, data);
    }
    void CommandArgv(std::span<const std::string_view> arguments,
                     void (*callback)(redisAsyncContext*, void*, void*), void* data);

    static void OnConnect(const redisAsyncContext* context, int status);
    static void OnDisconnect(const redisAsyncContext* context, int status);
    static void OnReply(redisAsyncContext* context, void* reply, void* data);
    static void OnBeatReply(redisAsyncContext* context, void* reply, void* data);
    static void OnSweepReply(redisAsyncContext* context, void* reply, void* data);
    static void OnRoomMessage(redisAsyncContext* context, void* reply, void* data);
    struct SentCall {
        Answer answer;
        Errors errors;
    };
    static void OnSentReply(redisAsyncContext* context, void* reply, void* data);
    // The node behind a context's callback, or null when the context is not
    // (any longer) one of its own.
    static Node* Owner(const redisAsyncContext* context);
    // Counts the answer; false when the reply is missing, or an error that
    // ends the link (all errors but with Errors::ToCaller).
    bool TakeAnswer(const void* reply, Errors errors = Errors::EndLink);

    void HandleSweep(const void* reply);
    void HandleRoomMessage(std::string_view payload);

    RedisUrl url_;
    NodeEvents handlers_;
    std::string id_;
    std::string entriesKey_;
    std::string aliveKey_;
    std::string aliveKeyPrefix_;
    std::string channel_;

    net::Loop& loop_;
    net::Timer timer_;
    int endOfPass_ = 0;
    State state_ = State::Stopped;
    redisAsyncContext* commands_ = nullptr;
    redisAsyncContext* subscriber_ = nullptr;
    // Bumped by every connect, so that events of earlier links are told apart.
    uint64_t generation_ = 0;
    bool stopping_ = false;

    Clock::time_point retryAt_{};
    Clock::time_point connectDeadline_{};
    Clock::time_point nextBeat_{};
    Clock::time_point lastAnswer_{};
    Clock::duration retryDelay_ = kFirstRetry;
    bool reported_ = false;

    uint64_t pendingAnswers_ = 0;
    uint64_t sweepsSent_ = 0;
    uint64_t sweepsAnswered_ = 0;
    bool wantFullSweep_ = false;

    EntryRecord local_;
    bool localDirty_ = false;
    std::size_t publishedCount_ = 0;
    bool holding_ = false;
    Clock::time_point holdUntil_{};
    NodeRoster roster_;
    bool remoteChanged_ = false;
};

} // namespace cluster
