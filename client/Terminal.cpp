/*
 * Cuts the bytes read from a descriptor into lines, carrying an unfinished tail over to the next
 * read.
 */
#include "client/Terminal.h"

#include "client/WriteAll.h"

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace client {

Terminal::Input PlainTerminal::Read(std::vector<std::string>& lines) {
    char buffer[64 * 1024];
    ssize_t n = read(input_, buffer, sizeof buffer);
    // An interrupted read took nothing, so the caller may simply try again.
    if (n < 0 && errno == EINTR)
        return Input::More;
    if (n < 0)
        return Input::Failed;
    if (n == 0) {
        if (!typed_.empty())
            lines.push_back(std::exchange(typed_, {}));
        return Input::Ended;
    }
    typed_.append(buffer, static_cast<size_t>(n));
    size_t begin = 0;
    // "ab\ncd" hands over "ab" and leaves "cd" in `typed_`; the line break itself is dropped.
    for (size_t end; (end = typed_.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(typed_.substr(begin, end - begin));
    typed_.erase(0, begin);
    return Input::More;
}

bool PlainTerminal::Print(std::string_view text) {
    return WriteAll(output_, text);
}

} // namespace client
