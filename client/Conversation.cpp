/*
 * Runs one chat connection as a state machine: received bytes, typed lines and clock ticks each
 * change the state and give back a Reaction. Outgoing messages pass through queue_ into the single
 * inFlight_ slot, which only Next fills. Every path that adds to the queue or empties the slot
 * ends by calling Next, so a waiting message implies one in flight. The caller has to send what it
 * is given and call Tick once Deadline has passed, or the queue can stall.
 */
#include "client/Conversation.h"

#include "protocol/Protocol.h"

#include "client/Commands.h"
#include "client/LongLines.h"
#include "client/Names.h"
#include "client/SafeText.h"

#include <algorithm>
#include <utility>

namespace client {
namespace {

// 4 MiB (4,194,304 bytes), measured over the pieces joined so far.
constexpr size_t kLongestList = 4 << 20;

} // namespace

Conversation::Conversation(std::string name, bool raw, bool styled)
    : name_(std::move(name)), raw_(raw), display_(styled) {}

Conversation::Conversation(std::string name, bool raw, Look look)
    : name_(std::move(name)), raw_(raw), display_(std::move(look)) {}

// Our own name counts even before the first list arrives, so our relayed texts are recognised too.
// The result refers back to this object and its longest length is fixed at the call, so build it
// afresh for each chunk.
ListedNames Conversation::Names() const {
    return {[this](std::string_view name) { return name == name_ || roster_.Knows(name); },
            std::max(name_.size(), roster_.LongestName())};
}

Reaction Conversation::Received(std::string_view chunk, Clock::time_point now) {
    Reaction reaction;
    const ListedNames names = Names();
    const std::string answer = std::string(protocol::kNameTag) + name_;
    bool polled = false;
    for (const Message& message : splitter_.Split(chunk, names)) {
        // Only noted here; the answer is queued after the loop. Bytes that continue after a poll
        // are not a poll themselves and fall through to be shown as text.
        if (message.tag == protocol::kNameTag && !message.continued) {
            polled = true;
            continue;
        }
        if (message.tag == protocol::kUserListTag) {
            listBody_ = message.continued ? listBody_ + message.body : message.body;
            // A list that never ends is no list; don't keep growing it.
            if (listBody_.size() > kLongestList)
                listBody_.clear();
            if (std::optional<std::vector<std::string>> list = ParseUserList(listBody_)) {
                // With "#NBob" in flight, a list that holds Bob shows the answer was taken. The
                // search must come before Update, which gets the list by move.
                if (inFlight_ == answer &&
                    std::find(list->begin(), list->end(), name_) != list->end())
                    inFlight_.reset();
                for (const RosterChange& change : roster_.Update(std::move(*list), now))
                    reaction.print += display_.Change(change);
            }
            continue;
        }
        // Compares the whole message. A relayed text cut over two reads matches in neither part,
        // and then Tick frees the slot.
        if (!message.continued && inFlight_ == message.tag + message.body)
            inFlight_.reset();
        reaction.print += display_.Text(message, names, name_);
    }
    // Polls that arrive together are answered once, and before any text
    // still waiting.
    if (polled && std::find(queue_.begin(), queue_.end(), answer) == queue_.end())
        queue_.push_front(answer);
    reaction.send = Next(now);
    return reaction;
}

void Conversation::Queue(std::string message) {
    queue_.push_back(std::move(message));
}

// An empty result means there is nothing to send now. The message also stays in inFlight_, because
// Received compares it with what comes back.
std::string Conversation::Next(Clock::time_point now) {
    if (inFlight_ || queue_.empty())
        return {};
    inFlight_ = std::move(queue_.front());
    queue_.pop_front();
    sentAt_ = now;
    return *inFlight_;
}

// The earlier of two moments: with a message sent at 10.0 s and the lists settling at 10.5 s, it
// is 10.5 and not 12.0. The queue needs no look, as it waits only behind a message in flight. No
// value means no timed work is due.
std::optional<Conversation::Clock::time_point> Conversation::Deadline() const {
    std::optional<Clock::time_point> settle = roster_.Deadline();
    if (!inFlight_)
        return settle;
    Clock::time_point given = sentAt_ + kTakenWait;
    return settle ? std::min(*settle, given) : given;
}

Reaction Conversation::Typed(std::string_view line, Clock::time_point now) {
    Command command = ReadTypedLine(line, name_, raw_);
    Reaction reaction;
    switch (command.kind) {
    case Command::Send:
        reaction.print = QueueText(command.text);
        reaction.send = Next(now);
        break;
    case Command::Nick:
        return Rename(command.text, now);
    case Command::Who:
        reaction.print = display_.Users(roster_.Shown());
        break;
    case Command::Quit:
        reaction.quit = true;
        break;
    case Command::Help: {
        std::string help = CommandHelp();
        // Notice makes a single line, so the help is cut at its line breaks. A last line without a
        // break would be dropped.
        for (size_t begin = 0, end; (end = help.find('\n', begin)) != std::string::npos;
             begin = end + 1)
            reaction.print += display_.Notice(help.substr(begin, end - begin));
        break;
    }
    case Command::Nothing:
        break;
    case Command::Unknown:
        reaction.print = display_.Notice("unknown command " + SafeLine(command.text) +
                                         " (/help lists them; // sends a line starting with /)");
        break;
    case Command::Usage:
        reaction.print = display_.Notice("usage: " + command.text);
        break;
    }
    return reaction;
}

// A long line goes out as several texts, each with the name in front.
std::string Conversation::QueueText(const std::string& message) {
    // For "#MBob: hi" the start is 7 and the head "#MBob: ". Each piece is queued as a message of
    // its own and so waits until the one before it is taken.
    const size_t start = TypedStart(message, name_, raw_);
    const std::string head = message.substr(0, start);
    std::vector<std::string> pieces = SplitLongLine(std::string_view(message).substr(start));
    for (const std::string& piece : pieces)
        Queue(head + piece);
    if (pieces.size() == 1)
        return {};
    return display_.Notice("the line was longer than " + std::to_string(kLongestLine) +
                           " bytes; it goes out as " + std::to_string(pieces.size()) + " texts");
}

// The new name answers every later poll, and goes out once unasked, so that
// the list shows it without waiting for somebody to come or go.
Reaction Conversation::Rename(const std::string& wanted, Clock::time_point now) {
    Reaction reaction;
    if (std::string problem = NameProblem(wanted); !problem.empty()) {
        reaction.print =
            display_.Notice("cannot take the name " + SafeLine(wanted) + ": " + problem);
        return reaction;
    }
    if (wanted == name_) {
        reaction.print = display_.Notice("your name is " + SafeLine(wanted) + " already");
        return reaction;
    }
    const std::string oldAnswer = std::string(protocol::kNameTag) + name_;
    // A queued answer would still announce the old name. One already in flight stays, but no
    // longer equals `answer` in Received, so only Tick frees it. Queued texts keep the name they
    // were built with.
    queue_.erase(std::remove(queue_.begin(), queue_.end(), oldAnswer), queue_.end());
    name_ = wanted;
    Queue(std::string(protocol::kNameTag) + name_);
    reaction.print = display_.Notice("you are " + SafeLine(name_) + " now");
    reaction.send = Next(now);
    return reaction;
}

Reaction Conversation::Tick(Clock::time_point now) {
    Reaction reaction;
    for (const RosterChange& change : roster_.Settle(now))
        reaction.print += display_.Change(change);
    // The same sum as in Deadline, so waking exactly then makes progress. The message is given up,
    // not sent again.
    if (inFlight_ && now >= sentAt_ + kTakenWait)
        inFlight_.reset();
    reaction.send = Next(now);
    return reaction;
}

} // namespace client
