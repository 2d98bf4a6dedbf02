/*
 * Pages through a room's history stream with XRANGE over a blocking hiredis connection made for
 * this one call, and hands each entry received at or after the given time to the caller's function
 * as its page arrives. Entries that StreamTextFrom cannot read are passed over. A false return may
 * follow calls already made for earlier pages.
 */
#include "cluster/StreamReader.h"

#include <hiredis/hiredis.h>

#include <memory>

namespace cluster {

namespace {

constexpr std::size_t kPage = 1000;
constexpr timeval kTimeout{5, 0};

struct FreeContext {
    void operator()(redisContext* context) const { redisFree(context); }
};
struct FreeReply {
    void operator()(redisReply* reply) const { freeReplyObject(reply); }
};

} // namespace

bool ReadStreamSince(const RedisUrl& url, int64_t time,
                     const std::function<void(const StreamText&)>& each, std::string& error) {
    std::unique_ptr<redisContext, FreeContext> context(
        redisConnectWithTimeout(url.host.c_str(), url.port, kTimeout));
    std::string where = "Redis at " + url.host + ":" + std::to_string(url.port);
    // hiredis returns a context with err set when connecting fails, and null only when it could
    // not allocate one.
    if (!context || context->err) {
        error = "cannot reach " + where + ": " + (context ? context->errstr : "out of memory");
        return false;
    }
    // The timeout given at connect covers connecting only; this one bounds each later read and
    // write.
    redisSetTimeout(context.get(), kTimeout);
    const std::string key = HistoryStreamKey(url.room);
    const std::string count = std::to_string(kPage);
    // Texts sent while their node was away were added later than they were
    // received, so the whole stream (at most Keep texts) is looked at.
    std::string start = "-";
    for (;;) {
        const char* arguments[] = {"XRANGE", key.c_str(), start.c_str(),
                                   "+",      "COUNT",     count.c_str()};
        std::unique_ptr<redisReply, FreeReply> reply(
            static_cast<redisReply*>(redisCommandArgv(context.get(), 6, arguments, nullptr)));
        // Null means the connection failed or timed out; an error that Redis itself answers comes
        // as a reply and is told apart by type below.
        if (!reply) {
            error = where + ": " + context->errstr;
            return false;
        }
        if (reply->type != REDIS_REPLY_ARRAY) {
            error = where + " answered: " +
                    (reply->type == REDIS_REPLY_ERROR ? std::string(reply->str, reply->len)
                                                      : std::string("no list"));
            return false;
        }
        for (std::size_t i = 0; i < reply->elements; ++i) {
            std::optional<StreamText> text = StreamTextFrom(reply->element[i]);
            if (text && text->time >= time)
                each(*text);
        }
        // A short page is the last. A stream of exactly 1000 entries takes a second, empty page to
        // end.
        if (reply->elements < kPage)
            return true;
        const redisReply* last = reply->element[reply->elements - 1];
        if (last->type != REDIS_REPLY_ARRAY || last->elements < 1 ||
            last->element[0]->type != REDIS_REPLY_STRING)
            return true;
        // "(" makes the bound exclusive: after 1700000000000-3 the next page starts behind that
        // entry, which is so not delivered twice.
        start = "(" + std::string(last->element[0]->str, last->element[0]->len);
    }
}

} // namespace cluster
