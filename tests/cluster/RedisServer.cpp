#include "tests/cluster/RedisServer.h"

#include "tests/support/WaitExit.h"

#include <hiredis/hiredis.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdarg>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace test {

namespace {

uint16_t UnusedPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace

RedisServer::RedisServer() : port_(UnusedPort()) {}

RedisServer::~RedisServer() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        WaitExit(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    }
}

void RedisServer::Start() {
    std::string port = std::to_string(port_);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execlp("redis-server", "redis-server", "--port", port.c_str(), "--bind", "127.0.0.1",
               "--save", "", "--appendonly", "no", "--daemonize", "no", "--dir", "/tmp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        redisContext* probe = redisConnect("127.0.0.1", port_);
        bool up = probe && !probe->err;
        if (up) {
            auto* reply = static_cast<redisReply*>(redisCommand(probe, "PING"));
            up = reply && reply->type == REDIS_REPLY_STATUS;
            freeReplyObject(reply);
        }
        redisFree(probe);
        if (up)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("redis-server did not start on port " + port);
}

void RedisServer::Stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    WaitExit(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        WaitExit(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    }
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
