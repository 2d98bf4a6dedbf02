#pragma once

#include "cluster/Node.h"
#include "cluster/StreamText.h"
#include "net/Loop.h"
#include "relay/Archive.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cluster {

// The room's history in a Redis stream that every node of the room reads:
// each node adds the texts its own clients sent, with their receive times.
// Every text also goes to the local archive, the node's own file.
//
// The texts of one pass of the loop go to Redis as one batch, numbered per
// node; a script adds a batch only when its number is past the last one
// added, so a batch sent again after a lost answer is added once. While the
// node has no link the batches wait (at most backlogLimit texts) and go out
// in order when it returns, before anything newer.
class HistoryStream final : public relay::TextArchive {
  public:
    struct Settings {
        // MAXLEN ~ of every XADD; 0: no bound by count.
        std::size_t keep = 10000;
        // Entries older than this are trimmed (MINID ~); 0: no bound by age.
        int days = 30;
        // Texts waiting for Redis; past it new ones stay in the local file only.
        std::size_t backlogLimit = 1u << 17;
        // Texts of one script call at most.
        std::size_t batchLimit = 500;
    };
    using Report = std::function<void(const std::string& message)>;
    // The newest texts before a packed id, oldest first; nothing when Redis
    // cannot be asked or gave no proper answer.
    using Answer = std::function<void(std::optional<std::vector<StreamText>> texts)>;

    // local: where every text goes besides; null for nowhere.
    HistoryStream(Node& node, net::Loop& loop, Settings settings, relay::TextArchive* local,
                  Report onError);
    ~HistoryStream() override;
    HistoryStream(const HistoryStream&) = delete;
    HistoryStream& operator=(const HistoryStream&) = delete;

    void Keep(std::string_view message, bool local) override;

    // Answers on the loop, later; at once with nothing when not linked. An
    // answer still due when the stream goes is never given.
    void Before(std::optional<int64_t> before, std::size_t limit, Answer answer);
    bool Linked() const { return node_.Joined(); }

    // Texts not yet known to be in the stream.
    std::size_t Waiting() const;
    // Texts that found the backlog full.
    uint64_t Lost() const { return lost_; }

  private:
    struct Batch {
        uint64_t number = 0;
        // The script's arguments after the fixed ones: time, tag, text each.
        std::vector<std::string> fields;
        std::size_t texts = 0;
        bool sent = false;
    };

    void EndOfPass();
    void SendWaiting();
    void Send(Batch& batch);
    void Answered(uint64_t number, const redisReply* reply);

    Node& node_;
    net::Loop& loop_;
    const Settings settings_;
    relay::TextArchive* local_;
    Report onError_;
    std::string key_;
    std::string markKey_;
    int endOfPass_ = 0;
    bool wasLinked_ = false;

    std::deque<Batch> batches_;
    uint64_t nextNumber_ = 1;
    std::size_t waiting_ = 0;
    uint64_t lost_ = 0;
    bool reportedFull_ = false;
    bool reportedRefusal_ = false;
    // Answers check it, so that none reaches a stream that has gone.
    std::shared_ptr<HistoryStream*> self_;
};

} // namespace cluster
