#pragma once

#include <hiredis/hiredis.h>

#include <string_view>

namespace cluster {

// The bytes of a string, status or error reply.
inline std::string_view Text(const redisReply* reply) {
    return {reply->str, reply->len};
}

inline bool IsString(const redisReply* reply) {
    return reply && reply->type == REDIS_REPLY_STRING;
}

} // namespace cluster
