/*
 * Keeps one server's place in a Redis room over two hiredis links, one for commands and one for
 * the subscription. Connect opens both; the subscription's confirmation triggers Register and a
 * full sweep, and only that sweep's answer makes the node Joined. From then on OnTimer beats and
 * sweeps, while room messages update the roster between sweeps. Either link failing ends in
 * LinkLost, which frees both and waits for a retry. Changes to names are only flagged where they
 * happen; EndOfPass publishes or reports them together. The static callbacks find their node
 * through Owner, which disowns links already given up.
 */
#include "cluster/Node.h"

#include "cluster/RedisEvents.h"
#include "cluster/Reply.h"
#include "relay/Classify.h"

#include <hiredis/async.h>

#include <algorithm>
#include <memory>
#include <poll.h>
#include <random>
#include <utility>

namespace cluster {

namespace {

// The low byte of a link's token; the generation sits above it. In generation 3 the command link
// has 0x310 and the subscriber 0x311.
constexpr uint64_t kCommandsKind = 0x10;
constexpr uint64_t kSubscriberKind = 0x11;

// Drops the nodes whose heartbeat ran out and answers the live ones' ids,
// each followed by its entries when ARGV[2] is "1". One script, so that a
// node that comes back between the check and the delete is never deleted.
constexpr std::string_view kSweepScript = R"(
local live = {}
for _, id in ipairs(redis.call('HKEYS', KEYS[1])) do
  if redis.call('EXISTS', ARGV[1] .. id) == 1 then
    live[#live + 1] = id
    if ARGV[2] == '1' then live[#live + 1] = redis.call('HGET', KEYS[1], id) end
  else
    redis.call('HDEL', KEYS[1], id)
  end
end
return live
)";

// Marks a sweep whose answer holds the entries too.
char kFullSweepTag;

std::string Printable(std::string_view text) {
    std::string shown;
    for (char c : text)
        shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    return shown;
}

std::string Milliseconds(std::chrono::milliseconds value) {
    return std::to_string(value.count());
}

const redisReply* AsReply(const void* reply) {
    return static_cast<const redisReply*>(reply);
}

} // namespace

Node::Node(RedisUrl url, NodeEvents events, net::Loop& loop)
    : url_(std::move(url)), handlers_(std::move(events)), id_(NewNodeId()), loop_(loop),
      timer_(loop, [this] { OnTimer(); }) {
    // Before the connections' end of pass, which sends the list that a
    // change of the others' names asks for.
    endOfPass_ = loop_.AddEndOfPass([this] { EndOfPass(); }, net::Loop::Stage::Service);
    // One hash slot for the whole room ({room}), so a Redis Cluster keeps it on one shard.
    std::string prefix = "parlan:{" + url_.room + "}:";
    entriesKey_ = prefix + "entries";
    aliveKeyPrefix_ = prefix + "alive:";
    aliveKey_ = aliveKeyPrefix_ + id_;
    channel_ = prefix + "room";
}

// Says no goodbye: unless Stop ran before, the other nodes drop this one when its alive key has
// expired and a sweep finds it missing. The Stopped state keeps LinkLost from scheduling a retry
// meanwhile.
Node::~Node() {
    state_ = State::Stopped;
    FreeContexts();
    loop_.RemoveEndOfPass(endOfPass_);
}

void Node::Start() {
    if (state_ != State::Stopped)
        return;
    reported_ = false;
    retryDelay_ = kFirstRetry;
    Connect();
}

void Node::Stop() {
    if (state_ == State::Stopped)
        return;
    if (state_ == State::Joined && commands_) {
        Leave();
        // Keeps OnDisconnect from treating the wanted close as an outage. The disconnect below
        // lets hiredis finish the queued goodbye first; OnDisconnect then clears commands_, which
        // ends the wait before its deadline.
        stopping_ = true;
        redisAsyncFree(std::exchange(subscriber_, nullptr));
        redisAsyncDisconnect(commands_);
        auto deadline = Clock::now() + kLeaveTimeout;
        // Only this link is waited on: the goodbye must not wait for the
        // loop's other work, nor run it.
        while (commands_ && Clock::now() < deadline)
            RedisEvents::WaitOnce(commands_, 10);
        stopping_ = false;
    }
    state_ = State::Stopped;
    FreeContexts();
    timer_.Cancel();
    roster_.Clear();
    // Leaving by choice is not reported as a change of the remote names, even if one was still
    // flagged.
    remoteChanged_ = false;
}

// Starts a new generation with fresh counts, so nothing left over from the old links is mistaken
// for the new ones. Only SUBSCRIBE is sent here; the command link carries nothing until
// OnRoomMessage sees the confirmation.
void Node::Connect() {
    ++generation_;
    pendingAnswers_ = 0;
    sweepsSent_ = 0;
    sweepsAnswered_ = 0;
    wantFullSweep_ = false;
    state_ = State::Connecting;
    connectDeadline_ = Clock::now() + kConnectTimeout;
    // A failed open has already gone through LinkLost, which freed whichever link was open and
    // armed the retry; scheduling again is not needed.
    if (!OpenContext(commands_, generation_ << 8 | kCommandsKind) ||
        !OpenContext(subscriber_, generation_ << 8 | kSubscriberKind))
        return;
    redisAsyncCommand(subscriber_, OnRoomMessage, nullptr, "SUBSCRIBE %b", channel_.data(),
                      channel_.size());
    Schedule();
}

bool Node::OpenContext(redisAsyncContext*& context, uint64_t token) {
    redisAsyncContext* opened = redisAsyncConnect(url_.host.c_str(), url_.port);
    if (!opened) {
        LinkLost("out of memory");
        return false;
    }
    if (opened->err) {
        std::string reason = opened->errstr;
        redisAsyncFree(opened);
        LinkLost(reason);
        return false;
    }
    if (!RedisEvents::Attach(opened, loop_,
                             [this, token](uint32_t ready) { Dispatch(token, ready); })) {
        redisAsyncFree(opened);
        LinkLost("cannot watch the connection");
        return false;
    }
    opened->data = this;
    context = opened;
    redisAsyncSetConnectCallback(opened, OnConnect);
    redisAsyncSetDisconnectCallback(opened, OnDisconnect);
    return true;
}

// Each member is cleared before its context is freed, so Owner answers null to the callbacks that
// hiredis runs with empty replies during the free.
void Node::FreeContexts() {
    // Freeing runs our callbacks, which must no longer see these as ours.
    if (redisAsyncContext* context = std::exchange(commands_, nullptr))
        redisAsyncFree(context);
    if (redisAsyncContext* context = std::exchange(subscriber_, nullptr))
        redisAsyncFree(context);
}

// Both links may fail for the same reason; the state check makes the second report do nothing, so
// one outage doubles the delay once.
void Node::LinkLost(const std::string& reason) {
    if (state_ == State::Stopped || state_ == State::Waiting)
        return;
    state_ = State::Waiting;
    FreeContexts();
    if (roster_.Clear())
        remoteChanged_ = true;
    if (!reported_ && handlers_.OnError) {
        reported_ = true;
        handlers_.OnError("cannot reach Redis at " + url_.host + ":" + std::to_string(url_.port) +
                          " (" + Printable(reason) +
                          "); serving this server's own clients until it returns");
    }
    // Up to a fifth less, so that nodes that lost Redis together do not return in step.
    static thread_local std::minstd_rand jitter(std::random_device{}());
    // With a delay of 1000 ms and a draw of 150 the wait is 850 ms; the doubling below still
    // starts from the full 1000.
    auto delay = retryDelay_ - retryDelay_ * static_cast<int>(jitter() % 200) / 1000;
    retryAt_ = Clock::now() + delay;
    retryDelay_ = std::min<Clock::duration>(retryDelay_ * 2, kMaxRetry);
    Schedule();
}

// One timer serves every state, so whatever moves a deadline must come back here. When a hold on a
// shorter list runs out, the timer only wakes the loop: EndOfPass does the publishing.
void Node::Schedule() {
    Clock::time_point next;
    switch (state_) {
    case State::Stopped:
        timer_.Cancel();
        return;
    case State::Waiting:
        next = retryAt_;
        break;
    case State::Connecting:
        next = connectDeadline_;
        break;
    case State::Joined:
        next = holding_ ? std::min(nextBeat_, holdUntil_) : nextBeat_;
        break;
    }
    timer_.ArmAt(next);
}

// A local change stays flagged while the node is not joined or the shorter list is held. The
// remote flag is cleared before the handler runs, so a change made during the call is kept for the
// next pass.
void Node::EndOfPass() {
    if (localDirty_ && state_ == State::Joined && !HoldingShrink())
        PublishEntries();
    if (remoteChanged_) {
        remoteChanged_ = false;
        if (handlers_.OnRemoteEntriesChanged)
            handlers_.OnRemoteEntriesChanged();
    }
}

void Node::Dispatch(uint64_t token, uint32_t ready) {
    // Events of a link that was replaced in this same round.
    if (token >> 8 != generation_)
        return;
    redisAsyncContext*& context = (token & 0xff) == kCommandsKind ? commands_ : subscriber_;
    // LinkLost frees the links without changing the generation, so a token that matches may still
    // find no context.
    if (context)
        RedisEvents::Handle(context, ready);
}

void Node::OnTimer() {
    timer_.Cancel();
    auto now = Clock::now();
    switch (state_) {
    case State::Stopped:
        return;
    case State::Waiting:
        if (now >= retryAt_)
            Connect();
        break;
    case State::Connecting:
        if (now >= connectDeadline_)
            LinkLost("no answer within " + Milliseconds(kConnectTimeout) + " ms");
        break;
    case State::Joined:
        // Silence counts only while an answer is due. An idle link is never taken for a dead one.
        if (pendingAnswers_ > 0 && now - lastAnswer_ > kExpiry) {
            LinkLost("no answer for " + Milliseconds(kExpiry) + " ms");
            break;
        }
        if (now >= nextBeat_) {
            nextBeat_ = now + kHeartbeat;
            Heartbeat();
        }
        break;
    }
    Schedule();
}

// hiredis copies the arguments into its output buffer, so the views need to last only for this
// call. The count of pending answers grows only when the command was queued, and Send relies on
// that to notice a refusal.
void Node::CommandArgv(std::span<const std::string_view> arguments,
                       void (*callback)(redisAsyncContext*, void*, void*), void* data) {
    if (!commands_)
        return;
    std::vector<const char*> values;
    std::vector<std::size_t> lengths;
    for (std::string_view argument : arguments) {
        values.push_back(argument.data());
        lengths.push_back(argument.size());
    }
    if (redisAsyncCommandArgv(commands_, callback, data, static_cast<int>(values.size()),
                              values.data(), lengths.data()) != REDIS_OK)
        return;
    // The first command after an idle spell restarts the clock; otherwise the idle time would
    // count as Redis being silent.
    if (pendingAnswers_++ == 0)
        lastAnswer_ = Clock::now();
}

// The alive key must come before the entries: another node's sweep running between the two would
// find an id without a heartbeat and delete it.
void Node::Register() {
    std::string expiry = Milliseconds(kExpiry);
    Command({"SET", aliveKey_, id_, "PX", expiry}, OnReply);
    PublishEntries();
}

// Delays publishing a list that got shorter. After 5 names were published, a list of 3 waits up to
// kShrinkGrace; if it is back to 5 by then, the hold ends and the list goes out at once. Further
// losses do not extend a running hold, and only the count matters, so swapped names are not held.
bool Node::HoldingShrink() {
    if (local_.entries.size() >= publishedCount_) {
        holding_ = false;
        return false;
    }
    if (!holding_) {
        holding_ = true;
        holdUntil_ = Clock::now() + kShrinkGrace;
        Schedule();
    }
    return Clock::now() < holdUntil_;
}

// The hash serves nodes that sweep later, the message those subscribed now; both carry the same
// record.
void Node::PublishEntries() {
    localDirty_ = false;
    holding_ = false;
    publishedCount_ = local_.entries.size();
    std::string record = EncodeEntries(local_);
    Command({"HSET", entriesKey_, id_, record}, OnReply);
    Command({"PUBLISH", channel_, EncodeRoomMessage(RoomMessageKind::Entries, id_, record)},
            OnReply);
}

void Node::Heartbeat() {
    Command({"PEXPIRE", aliveKey_, Milliseconds(kExpiry)}, OnBeatReply);
    Sweep(std::exchange(wantFullSweep_, false));
}

// Redis answers one link's commands in order, so the sent and answered counts pair up: the third
// answer belongs to the third sweep. Names are stored with the sent count, which lets an older
// sweep's answer be told from newer names.
void Node::Sweep(bool full) {
    ++sweepsSent_;
    Command({"EVAL", kSweepScript, "1", entriesKey_, aliveKeyPrefix_, full ? "1" : "0"},
            OnSweepReply, full ? &kFullSweepTag : nullptr);
}

void Node::Leave() {
    Command({"HDEL", entriesKey_, id_}, OnReply);
    Command({"DEL", aliveKey_}, OnReply);
    Command({"PUBLISH", channel_, EncodeRoomMessage(RoomMessageKind::Left, id_, {})}, OnReply);
}

void Node::PublishText(std::string_view message) {
    Publish(RoomMessageKind::Text, message);
}

// Outside Joined the message is dropped, not queued; a caller that needs it delivered must keep it
// and use Send, as HistoryStream does.
void Node::Publish(RoomMessageKind kind, std::string_view body) {
    if (state_ != State::Joined)
        return;
    Command({"PUBLISH", channel_, EncodeRoomMessage(kind, id_, body)}, OnReply);
}

bool Node::Send(const std::vector<std::string>& arguments, Answer answer) {
    std::vector<std::string_view> views(arguments.begin(), arguments.end());
    return Send(views, std::move(answer), Errors::EndLink);
}

// False means the command was not queued and the answer will never be called, so the caller has to
// deal with it there. After true the answer is called once, with null if the link goes first.
bool Node::Send(std::span<const std::string_view> arguments, Answer answer, Errors errors) {
    if (state_ != State::Joined || !commands_)
        return false;
    auto held = std::make_unique<SentCall>(SentCall{std::move(answer), errors});
    uint64_t before = pendingAnswers_;
    CommandArgv(arguments, OnSentReply, held.get());
    if (pendingAnswers_ == before)
        return false;
    held.release(); // OnSentReply owns it now.
    return true;
}

void Node::SetLocalEntries(std::vector<std::string> entries) {
    if (entries == local_.entries)
        return;
    local_.entries = std::move(entries);
    ++local_.version;
    // The wake makes sure a pass ends soon and EndOfPass sees the flag; further changes before the
    // publish need no other wake.
    if (!localDirty_) {
        localDirty_ = true;
        loop_.Wake();
    }
}

std::vector<std::string> Node::AllEntries() const {
    return roster_.Union(id_, local_.entries);
}

Node* Node::Owner(const redisAsyncContext* context) {
    auto* node = static_cast<Node*>(context->data);
    if (!node || (context != node->commands_ && context != node->subscriber_))
        return nullptr;
    return node;
}

// Books one answer for the silence check and tells whether the caller may go on. On false the link
// may already be gone. With Errors::ToCaller an error reply counts as taken, and the caller must
// look at its type.
bool Node::TakeAnswer(const void* reply, Errors errors) {
    if (pendingAnswers_ > 0)
        --pendingAnswers_;
    lastAnswer_ = Clock::now();
    if (!reply)
        return false;
    if (errors == Errors::EndLink && AsReply(reply)->type == REDIS_REPLY_ERROR) {
        LinkLost("Redis answered: " + std::string(Text(AsReply(reply))));
        return false;
    }
    return true;
}

// Success changes nothing here, since a connection alone does not join the room. On failure the
// member is cleared so that LinkLost does not free the same context again.
void Node::OnConnect(const redisAsyncContext* context, int status) {
    Node* node = Owner(context);
    if (!node || status == REDIS_OK)
        return;
    // hiredis frees the context after this callback.
    (context == node->commands_ ? node->commands_ : node->subscriber_) = nullptr;
    node->LinkLost(context->errstr);
}

void Node::OnDisconnect(const redisAsyncContext* context, int) {
    Node* node = Owner(context);
    if (!node)
        return;
    (context == node->commands_ ? node->commands_ : node->subscriber_) = nullptr;
    if (!node->stopping_)
        node->LinkLost(context->err ? context->errstr : "connection closed");
}

void Node::OnReply(redisAsyncContext* context, void* reply, void*) {
    if (Node* node = Owner(context))
        node->TakeAnswer(reply);
}

void Node::OnBeatReply(redisAsyncContext* context, void* reply, void*) {
    Node* node = Owner(context);
    if (!node || !node->TakeAnswer(reply))
        return;
    // The key had run out: the others have dropped this node; come back.
    if (AsReply(reply)->type == REDIS_REPLY_INTEGER && AsReply(reply)->integer == 0)
        node->Register();
}

void Node::OnSweepReply(redisAsyncContext* context, void* reply, void* full) {
    Node* node = Owner(context);
    if (!node || !node->TakeAnswer(reply))
        return;
    ++node->sweepsAnswered_;
    const redisReply* answer = AsReply(reply);
    if (answer->type != REDIS_REPLY_ARRAY)
        return;
    std::vector<std::string> live;
    // A full answer is a flat run of pairs, id then entries: 6 elements are 3 nodes, read at 0, 2
    // and 4. The loop bound leaves out an id without its partner.
    std::size_t step = full ? 2 : 1;
    for (std::size_t i = 0; i + step <= answer->elements; i += step) {
        const redisReply* id = answer->element[i];
        if (id->type != REDIS_REPLY_STRING || Text(id) == node->id_)
            continue;
        live.emplace_back(Text(id));
        if (!full)
            continue;
        const redisReply* value = answer->element[i + 1];
        if (value->type != REDIS_REPLY_STRING)
            continue;
        if (auto record = DecodeEntries(Text(value)))
            node->remoteChanged_ |=
                node->roster_.Update(Text(id), std::move(*record), node->sweepsSent_);
    }
    node->remoteChanged_ |= node->roster_.KeepOnly(live, node->sweepsAnswered_);
    // A live node whose names are not known yet, perhaps because its message was missed, makes the
    // next heartbeat ask for the entries too.
    if (!node->roster_.Unknown(live).empty())
        node->wantFullSweep_ = true;
    // The backoff and the outage report are reset only here, not on connecting, so a Redis that
    // accepts links but never answers keeps being retried ever more slowly and is reported once.
    // The remote flag is set even if nobody else is there, so the handler runs after each join.
    if (full && node->state_ == State::Connecting) {
        node->state_ = State::Joined;
        node->reported_ = false;
        node->retryDelay_ = kFirstRetry;
        node->nextBeat_ = Clock::now() + kHeartbeat;
        node->remoteChanged_ = true;
        node->Schedule();
        if (node->handlers_.OnJoined)
            node->handlers_.OnJoined("joined room " + node->url_.room + " through Redis at " +
                                     node->url_.host + ":" + std::to_string(node->url_.port));
    }
}

void Node::OnRoomMessage(redisAsyncContext* context, void* reply, void*) {
    Node* node = Owner(context);
    if (!node || !reply)
        return;
    const redisReply* answer = AsReply(reply);
    if (answer->type == REDIS_REPLY_ERROR) {
        node->LinkLost("Redis answered: " + std::string(Text(answer)));
        return;
    }
    // Pub/sub replies hold kind, channel and payload; for "subscribe" the third is a number, so
    // its type is checked only for "message".
    if (answer->type != REDIS_REPLY_ARRAY || answer->elements != 3 ||
        answer->element[0]->type != REDIS_REPLY_STRING)
        return;
    std::string_view kind = Text(answer->element[0]);
    if (kind == "subscribe") {
        if (node->state_ == State::Connecting) {
            // Subscribed first, so that nothing said after the snapshot is missed.
            node->Register();
            node->Sweep(true);
        }
        return;
    }
    if (kind == "message" && answer->element[2]->type == REDIS_REPLY_STRING)
        node->HandleRoomMessage(Text(answer->element[2]));
}

// Takes the call back from hiredis first, so it is freed on every path. The answer may run while
// the node is being torn down, so it must not assume that its own objects still exist.
void Node::OnSentReply(redisAsyncContext* context, void* reply, void* data) {
    std::unique_ptr<SentCall> call(static_cast<SentCall*>(data));
    Node* node = Owner(context);
    bool taken = node && node->TakeAnswer(reply, call->errors);
    call->answer(taken ? AsReply(reply) : nullptr);
}

void Node::HandleRoomMessage(std::string_view payload) {
    std::optional<RoomMessage> message = DecodeRoomMessage(payload);
    // Redis delivers a node's own messages back to it as a subscriber; relaying them would show
    // local texts twice.
    if (!message || message->nodeId == id_)
        return;
    switch (message->kind) {
    case RoomMessageKind::Text:
        // Another node's body is classified again here, so only chat texts reach the local
        // clients, whatever else was published as text.
        if (relay::Classify(message->body) == relay::MessageKind::ChatText &&
            handlers_.OnRemoteText)
            handlers_.OnRemoteText(message->body);
        return;
    case RoomMessageKind::Entries:
        if (auto record = DecodeEntries(message->body))
            remoteChanged_ |= roster_.Update(message->nodeId, std::move(*record), sweepsSent_);
        return;
    case RoomMessageKind::Left:
        remoteChanged_ |= roster_.Remove(message->nodeId);
        return;
    case RoomMessageKind::Bans:
        if (handlers_.OnBansChanged)
            handlers_.OnBansChanged();
        return;
    }
}

} // namespace cluster
