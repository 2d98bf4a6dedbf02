#pragma once

#include <string>
#include <string_view>

namespace serverd {

// One chat text as one line of the log: control bytes other than tab, and
// DEL, become \xHH with lower-case digits, a backslash becomes \\, every
// other byte stays as it is. A text can then neither forge a log line nor
// reach the operator's terminal as a control sequence.
std::string EscapeLogLine(std::string_view text);

} // namespace serverd
