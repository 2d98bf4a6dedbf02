/*
 * Runs a private redis-server child process on a loopback port and talks to it through hiredis.
 * Start() tries up to five times; each StartOnce() launches a child, then polls the port until the
 * server there names its process id. port_ may change only until the first success, which sets
 * started_; after that Stop() and Start() keep the port, so URLs already handed out stay valid.
 * Command() opens a connection of its own, so it holds nothing between calls.
 */
#include "tests/cluster/RedisServer.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/HeldPort.h"

#include <hiredis/hiredis.h>

#include <csignal>
#include <cstdarg>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace test {

RedisServer::RedisServer() : port_(FreePort()) {}

// Defined here because the header only forward-declares ChildProcess, and unique_ptr needs the
// complete type to delete it.
RedisServer::~RedisServer() = default;

void RedisServer::Start() {
    // Before any URL was handed out, a port another test's server took
    // first is given up for another; later the outage must end on its own.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (StartOnce())
            return;
        process_.reset();
        if (started_)
            break;
        port_ = FreePort();
    }
    throw std::runtime_error("redis-server did not start on port " + std::to_string(port_));
}

bool RedisServer::StartOnce() {
    std::string port = std::to_string(port_);
    // Warnings only: nothing reads its output between the waits.
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "redis-server", "--port", port, "--bind", "127.0.0.1", "--save", "", "--appendonly", "no",
        "--daemonize", "no", "--dir", "/tmp", "--loglevel", "warning"});
    if (!process_->Started())
        throw std::runtime_error("cannot run redis-server");
    // The line end closes the number: without it, process id 123 would also match a server
    // reporting 1234.
    const std::string ours = "process_id:" + std::to_string(process_->Pid()) + "\r\n";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        redisContext* probe = redisConnect("127.0.0.1", port_);
        // Empty means no usable answer yet, so polling goes on; false means another server holds
        // the port; true means the child itself answered.
        std::optional<bool> mine;
        if (probe && !probe->err) {
            auto* reply = static_cast<redisReply*>(redisCommand(probe, "INFO server"));
            if (reply && reply->type == REDIS_REPLY_STRING)
                mine =
                    std::string_view(reply->str, reply->len).find(ours) != std::string_view::npos;
            freeReplyObject(reply);
        }
        redisFree(probe);
        if (mine) {
            started_ = started_ || *mine;
            return *mine;
        }
        // This wait is also the pause between probes. A child that has exited, for instance
        // because the port is taken, ends the attempt without using up the 20 seconds.
        if (process_->WaitForExit(std::chrono::milliseconds(20)))
            return false;
    }
    return false;
}

void RedisServer::Stop() {
    if (!process_)
        return;
    process_->Signal(SIGTERM);
    process_->WaitForExit(std::chrono::seconds(20));
    // Killed here if it is still running.
    process_.reset();
}

std::string RedisServer::Url(const std::string& room) const {
    std::string url = "redis://127.0.0.1:" + std::to_string(port_);
    return room.empty() ? url : url + "/" + room;
}

std::string RedisServer::Command(const char* format, ...) {
    redisContext* context = redisConnect("127.0.0.1", port_);
    if (!context || context->err) {
        redisFree(context);
        throw std::runtime_error("cannot connect to redis-server");
    }
    va_list arguments;
    va_start(arguments, format);
    auto* reply = static_cast<redisReply*>(redisvCommand(context, format, arguments));
    va_end(arguments);
    std::string text;
    if (!reply)
        text = "(no reply)";
    else if (reply->type == REDIS_REPLY_INTEGER)
        text = std::to_string(reply->integer);
    else if (reply->type == REDIS_REPLY_NIL)
        text = "(nil)";
    else if (reply->type == REDIS_REPLY_ARRAY)
        text = "(array " + std::to_string(reply->elements) + ")";
    else
        text.assign(reply->str, reply->len);
    freeReplyObject(reply);
    redisFree(context);
    return text;
}

} // namespace test
