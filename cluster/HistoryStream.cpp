#include "cluster/HistoryStream.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

namespace cluster {

namespace {

// KEYS: the stream, this node's mark. ARGV: the batch's number, MAXLEN (0
// none), MINID in ms (0 none), the mark's life in ms, the node's id, then
// time, tag and text of each entry. The mark holds the number of the last
// batch added, so a batch sent again is not added again; one script, so the
// entries and the mark change together.
constexpr std::string_view kAddScript = R"(
local number = tonumber(ARGV[1])
if number <= tonumber(redis.call('GET', KEYS[2]) or '0') then return 0 end
for i = 6, #ARGV, 3 do
  if ARGV[2] ~= '0' then
    redis.call('XADD', KEYS[1], 'MAXLEN', '~', ARGV[2], '*', 'tag', ARGV[i + 1],
               'text', ARGV[i + 2], 'time', ARGV[i], 'node', ARGV[5])
  else
    redis.call('XADD', KEYS[1], '*', 'tag', ARGV[i + 1], 'text', ARGV[i + 2],
               'time', ARGV[i], 'node', ARGV[5])
  end
end
if ARGV[3] ~= '0' then redis.call('XTRIM', KEYS[1], 'MINID', '~', ARGV[3]) end
redis.call('SET', KEYS[2], ARGV[1], 'PX', ARGV[4])
return (#ARGV - 5) / 3
)";

// Long enough for any outage a node lives through; the mark is set again
// with every batch.
constexpr int64_t kMarkLifeMs = 24 * 60 * 60 * 1000;
constexpr int64_t kDayMs = 24 * 60 * 60 * 1000;

// Every stream of a process numbers its batches from 1, so each has a mark
// of its own, even a new one on the same node.
std::string MarkKey(const std::string& key, const std::string& nodeId) {
    static std::atomic<uint64_t> streams{0};
    return key + ":added:" + nodeId + "." + std::to_string(++streams);
}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

HistoryStream::HistoryStream(Node& node, net::Loop& loop, Settings settings,
                             relay::TextArchive* local, Report onError)
    : node_(node), loop_(loop), settings_(settings), local_(local), onError_(std::move(onError)),
      key_(HistoryStreamKey(node.Url().room)), markKey_(MarkKey(key_, node.Id())),
      self_(std::make_shared<HistoryStream*>(this)) {
    // After the Service stage, where the page's texts reach the relay: a
    // pass's texts all go in its batch, and a pass costs no extra wake.
    endOfPass_ = loop_.AddEndOfPass([this] { EndOfPass(); }, net::Loop::Stage::Connections);
}

HistoryStream::~HistoryStream() {
    *self_ = nullptr;
    loop_.RemoveEndOfPass(endOfPass_);
}

void HistoryStream::Keep(std::string_view message, bool local) {
    if (local_)
        local_->Keep(message, local);
    // Another node added its own texts.
    if (!local || message.size() < 2)
        return;
    if (waiting_ >= settings_.backlogLimit) {
        ++lost_;
        if (!reportedFull_ && onError_) {
            reportedFull_ = true;
            onError_("history: " + std::to_string(waiting_) +
                     " texts wait for Redis; newer ones are kept in this server's file only");
        }
        return;
    }
    if (batches_.empty() || batches_.back().sent || batches_.back().texts >= settings_.batchLimit) {
        batches_.push_back({});
        batches_.back().number = nextNumber_++;
    }
    Batch& batch = batches_.back();
    batch.fields.push_back(std::to_string(NowMs()));
    batch.fields.emplace_back(message.substr(0, 2));
    batch.fields.emplace_back(message.substr(2));
    ++batch.texts;
    ++waiting_;
    if (!loop_.InPass())
        loop_.Wake();
}

void HistoryStream::EndOfPass() {
    bool linked = node_.Joined();
    // Every answer of the old link came back empty: all of it goes again.
    if (linked && !wasLinked_) {
        for (Batch& batch : batches_)
            batch.sent = false;
    }
    wasLinked_ = linked;
    if (linked)
        SendWaiting();
}

void HistoryStream::SendWaiting() {
    for (Batch& batch : batches_) {
        if (!batch.sent)
            Send(batch);
    }
}

void HistoryStream::Send(Batch& batch) {
    const std::string number = std::to_string(batch.number);
    const std::string keep = std::to_string(settings_.keep);
    const std::string notBefore =
        settings_.days > 0 ? std::to_string(NowMs() - settings_.days * kDayMs) : "0";
    const std::string markLife = std::to_string(kMarkLifeMs);
    std::vector<std::string_view> arguments = {"EVAL", kAddScript, "2",       key_,     markKey_,
                                               number, keep,       notBefore, markLife, node_.Id()};
    arguments.insert(arguments.end(), batch.fields.begin(), batch.fields.end());
    std::weak_ptr<HistoryStream*> self = self_;
    batch.sent = node_.Send(
        arguments,
        [self, id = batch.number](const redisReply* reply) {
            if (auto alive = self.lock(); alive && *alive)
                (*alive)->Answered(id, reply);
        },
        Node::Errors::ToCaller);
}

void HistoryStream::Answered(uint64_t number, const redisReply* reply) {
    auto found = std::find_if(batches_.begin(), batches_.end(),
                              [number](const Batch& batch) { return batch.number == number; });
    if (found == batches_.end())
        return;
    if (!reply) {
        // The link went; the batch goes again when it is back.
        found->sent = false;
        return;
    }
    // Once until Redis takes a batch again: a key that is not a stream
    // refuses every pass's batch.
    bool refused = reply->type == REDIS_REPLY_ERROR;
    if (refused && !reportedRefusal_ && onError_)
        onError_("history: Redis refused " + std::to_string(found->texts) +
                 (found->texts == 1 ? " text" : " texts") + " for " + key_ + ": " +
                 std::string(reply->str, reply->len) +
                 "; texts stay in this server's file only until it takes them");
    reportedRefusal_ = refused;
    // Answered: added now, added before, or refused for good.
    waiting_ -= found->texts;
    batches_.erase(found);
    if (waiting_ < settings_.backlogLimit)
        reportedFull_ = false;
}

std::size_t HistoryStream::Waiting() const {
    return waiting_;
}

void HistoryStream::Before(std::optional<int64_t> before, std::size_t limit, Answer answer) {
    std::string end = before ? "(" + UnpackStreamId(*before) : "+";
    std::weak_ptr<HistoryStream*> self = self_;
    auto done = [self, answer](const redisReply* reply) {
        auto alive = self.lock();
        if (!alive || !*alive)
            return;
        if (!reply || reply->type != REDIS_REPLY_ARRAY) {
            answer(std::nullopt);
            return;
        }
        std::vector<StreamText> texts;
        // Newest first from Redis; oldest first for the page.
        for (std::size_t i = reply->elements; i > 0; --i) {
            if (std::optional<StreamText> text = StreamTextFrom(reply->element[i - 1]))
                texts.push_back(std::move(*text));
        }
        answer(std::move(texts));
    };
    const std::string count = std::to_string(limit);
    const std::vector<std::string_view> command = {"XREVRANGE", key_, end, "-", "COUNT", count};
    if (!node_.Send(command, done, Node::Errors::ToCaller))
        answer(std::nullopt);
}

} // namespace cluster
