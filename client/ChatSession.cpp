/*
 * Runs one chat from a connected socket to its end in a single thread. Run waits in poll on the
 * server, the terminal and a signal descriptor; what the server and the terminal bring goes to the
 * Conversation, whose Reaction Apply prints and sends. Handlers answer Step::Stop once end_ says
 * why the session is over. A socket_ of -1 means not connected: Lost sets that and a retry time,
 * and Reconnect puts in a new socket with a new Conversation.
 */
#include "client/ChatSession.h"

#include "client/Commands.h"
#include "client/Connect.h"
#include "client/SafeText.h"
#include "client/WriteAll.h"
#include "protocol/Protocol.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace client {
namespace {

constexpr size_t kReadSize = 64 * 1024;

// Cuts to tenths and leaves out a zero tenth: 1000 ms gives "1 s", 1850 ms gives "1.8 s".
std::string Seconds(ChatSession::Clock::duration delay) {
    auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count() / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") +
           " s";
}

} // namespace

// Takes over the socket, which it closes itself. NewConversation reads options_, so options_ has
// to be initialised before conversation_.
ChatSession::ChatSession(SessionOptions options, int socket, Terminal& terminal, int signals)
    : options_(std::move(options)), socket_(socket), terminal_(terminal), signals_(signals),
      conversation_(NewConversation()) {}

ChatSession::~ChatSession() {
    if (socket_ >= 0)
        close(socket_);
}

SessionEnd ChatSession::Run() {
    for (;;) {
        // poll skips negative descriptors, so a lost connection and finished input need no list of
        // their own.
        pollfd fds[3] = {{socket_, POLLIN, 0},
                         {leaving_ ? -1 : terminal_.InputFd(), POLLIN, 0},
                         {signals_, POLLIN, 0}};
        int ready = poll(fds, 3, PollTimeout());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            Fail("poll");
            return end_;
        }
        // Signals go first so that one asking to end is not held up by data.
        if (fds[2].revents && ReadSignal() == Step::Stop)
            return end_;
        if (fds[0].revents && ReadServer() == Step::Stop)
            return end_;
        if (fds[1].revents && ReadInput() == Step::Stop)
            return end_;
        const Clock::time_point now = Clock::now();
        // Asked afresh after the handlers, which may have replaced the conversation or moved its
        // deadline.
        if (std::optional<Clock::time_point> due = conversation_->Deadline();
            due && now >= *due && Apply(conversation_->Tick(now)) == Step::Stop)
            return end_;
        // What was typed before the end goes out before we leave.
        if (leaving_ && (socket_ < 0 || conversation_->Idle())) {
            CloseGently();
            end_ = SessionEnd::InputClosed;
            return end_;
        }
        if (socket_ < 0 && now >= retryAt_)
            Reconnect();
    }
}

int ChatSession::PollTimeout() const {
    std::optional<Clock::time_point> wake = conversation_->Deadline();
    if (socket_ < 0)
        wake = wake ? std::min(*wake, retryAt_) : retryAt_;
    if (!wake)
        return -1;
    // Rounded up, since rounding down would turn 0.4 ms left into 0 and make poll spin until the
    // deadline. A deadline already past gives 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

ChatSession::Step ChatSession::ReadServer() {
    char buffer[kReadSize];
    ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
        return Step::Go;
    if (n == 0)
        return Lost(SessionEnd::ServerClosed, "the server closed the connection");
    if (n < 0)
        return Lost(SessionEnd::Failed, std::string("connection lost: ") + std::strerror(errno));
    return Apply(conversation_->Received({buffer, static_cast<size_t>(n)}, Clock::now()));
}

ChatSession::Step ChatSession::ReadInput() {
    std::vector<std::string> lines;
    Terminal::Input input = terminal_.Read(lines);
    if (input == Terminal::Input::Failed)
        return Fail("reading input");
    for (const std::string& line : lines) {
        Reaction reaction;
        // Only a line that would be sent is refused while disconnected; commands still reach the
        // conversation.
        if (socket_ < 0 && ReadTypedLine(line, options_.name, options_.raw).kind == Command::Send)
            reaction.print = conversation_->Shown().Notice("not connected; the line was not sent");
        else
            reaction = conversation_->Typed(line, Clock::now());
        if (Apply(reaction) == Step::Stop)
            return Step::Stop;
        if (reaction.quit) {
            // Quitting counts as the end of input; lines read after it are dropped.
            input = Terminal::Input::Ended;
            break;
        }
    }
    // Once true it stays so, because Run stops polling the input.
    leaving_ = input == Terminal::Input::Ended;
    return Step::Go;
}

ChatSession::Step ChatSession::ReadSignal() {
    signalfd_siginfo info{};
    if (read(signals_, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
        return Step::Go;
    // Signals other than a window resize end the session.
    if (info.ssi_signo == SIGWINCH) {
        terminal_.Resize();
        return Step::Go;
    }
    CloseGently();
    signal_ = static_cast<int>(info.ssi_signo);
    end_ = SessionEnd::Signalled;
    return Step::Stop;
}

std::unique_ptr<Conversation> ChatSession::NewConversation() const {
    Look look{options_.styled, options_.bell, {}};
    if (options_.timestamps)
        look.clock = LocalTimeOfDay;
    return std::make_unique<Conversation>(options_.name, options_.raw, std::move(look));
}

// A new name lasts beyond this connection; the names to complete are those
// listed now.
void ChatSession::FollowConversation() {
    // NewConversation reads the name from options_, so saving it there carries it over a
    // reconnect.
    if (conversation_->Name() != options_.name) {
        options_.name = conversation_->Name();
        terminal_.SetPrompt(SafeLine(options_.name) + "> ");
    }
    terminal_.SetCompletions(conversation_->ListedNow());
}

// Follows the conversation first, because a failed send calls Lost, which throws that conversation
// away along with its name.
ChatSession::Step ChatSession::Apply(const Reaction& reaction) {
    FollowConversation();
    if (!reaction.print.empty() && !Print(reaction.print))
        return Step::Stop;
    if (!reaction.send.empty() && socket_ >= 0 && !WriteAll(socket_, reaction.send))
        return Lost(SessionEnd::Failed, std::string("sending failed: ") + std::strerror(errno));
    return Step::Go;
}

// Callers build why before the call, since close may change errno. Returns Go when a retry is set
// up, Stop when reconnecting is off or the notice cannot be printed.
ChatSession::Step ChatSession::Lost(SessionEnd end, const std::string& why) {
    close(socket_);
    socket_ = -1;
    // Has to be asked before the conversation is replaced, because the waiting lines go with it.
    if (size_t unsent = conversation_->Unsent(); unsent > 0)
        Print(conversation_->Shown().Notice(std::to_string(unsent) +
                                            (unsent == 1 ? " line" : " lines") + " not sent"));
    // Nothing of the old connection's lists may show after it is gone.
    conversation_ = NewConversation();
    if (!options_.reconnect) {
        error_ = why;
        end_ = end;
        return Step::Stop;
    }
    retryDelay_ = kFirstRetry;
    retryAt_ = Clock::now() + retryDelay_;
    const Display& display = conversation_->Shown();
    return Print(display.Notice(SafeLine(why) + "; connecting again in " + Seconds(retryDelay_)))
               ? Step::Go
               : Step::Stop;
}

// One try. Each failure doubles the wait, up to kLongestRetry, with a little
// randomness so that clients cut off together do not all return together.
void ChatSession::Reconnect() {
    std::string why;
    int socket = ConnectTo(options_.host, options_.port, why);
    if (socket >= 0) {
        socket_ = socket;
        conversation_ = NewConversation();
        Print(conversation_->Shown().Notice("connected again to " + SafeLine(options_.host) + ":" +
                                            std::to_string(options_.port)));
        return;
    }
    static std::minstd_rand random{std::random_device{}()};
    // Lost sets the first wait, so the first failed try already doubles it.
    retryDelay_ = std::min<Clock::duration>(retryDelay_ * 2, kLongestRetry);
    auto spread = std::uniform_int_distribution<long long>(0, retryDelay_.count() / 5)(random);
    // Spreads the wait by a tenth either way: a base of 2 s becomes 1.8 s plus 0 to 0.4 s, so 1.8
    // to 2.2 s. The base itself stays exact for the next doubling.
    Clock::duration delay = retryDelay_ - retryDelay_ / 10 + Clock::duration(spread);
    retryAt_ = Clock::now() + delay;
    Print(conversation_->Shown().Notice(SafeLine(why) + "; trying again in " + Seconds(delay)));
}

// False means output failed and Fail has already set the end, so the caller has just to stop.
bool ChatSession::Print(std::string_view text) {
    if (text.empty() || terminal_.Print(text))
        return true;
    Fail("writing output");
    return false;
}

// Reads errno, so it must be called before anything else can change it.
ChatSession::Step ChatSession::Fail(const std::string& what) {
    error_ = what + ": " + std::strerror(errno);
    end_ = SessionEnd::Failed;
    return Step::Stop;
}

// Closing with unread bytes waiting would reset the connection, and the server
// could lose the last lines we sent. So say we are done, and let the server
// close first, for a second at most; what it still sends is not shown.
void ChatSession::CloseGently() {
    if (socket_ < 0)
        return;
    shutdown(socket_, SHUT_WR);
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    char buffer[kReadSize];
    for (;;) {
        // Worked out anew on each pass, so a server that keeps sending cannot stretch the second.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fd{socket_, POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            break;
        ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    close(socket_);
    socket_ = -1;
}

} // namespace client
