#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace admin {

// The control socket's exchange: one request line, then the answer: a status
// line ("ok" or "error " and why), the answer's lines, and a line holding
// only "." at the end. An answer line that starts with "." gets one more in
// front, so that no line of the answer can end it early.

// A request past this, its newline included, is refused.
constexpr std::size_t kMaxRequest = 1024;

struct Request {
    std::string command;
    // The words after the command, split at blanks.
    std::vector<std::string> arguments;
    // Everything after the command and its blanks, as typed (a name may hold blanks).
    std::string rest;
};

// The line without its newline; nothing, with the reason, when it holds a
// zero byte, a control character or no command.
std::optional<Request> ParseRequest(std::string_view line, std::string* error);

struct Answer {
    bool ok = true;
    std::string error;
    std::vector<std::string> lines;
};

Answer Failure(std::string error);
std::string EncodeAnswer(const Answer& answer);

// Collects an answer from the bytes as they arrive.
class AnswerReader {
  public:
    // False when the bytes are no answer at all.
    bool Feed(std::string_view bytes);
    bool Complete() const { return complete_; }
    const Answer& Result() const { return answer_; }

  private:
    bool TakeLine(std::string_view line);

    std::string partial_;
    bool statusSeen_ = false;
    bool complete_ = false;
    Answer answer_;
};

// For text from clients (names) or from a peer: a backslash becomes "\\", a
// quote "\"", and bytes below 0x20, 0x7f and bytes that are not part of
// valid UTF-8 or that encode a C1 control become \xHH. What is left cannot
// move a terminal's cursor or change its state.
std::string Escape(std::string_view text);
// The same without touching backslashes and quotes, tabs kept: for an
// answer line on its way to a terminal.
std::string Printable(std::string_view text);
// The reverse of Escape(), for a name typed as `who` showed it; nothing for a bad escape.
std::optional<std::string> Unescape(std::string_view text);

} // namespace admin
