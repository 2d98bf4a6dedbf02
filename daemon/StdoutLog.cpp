/*
 * Escapes each text before passing it to the output stream.
 */
#include "daemon/StdoutLog.h"

#include "daemon/LogEscape.h"

namespace serverd {

void StdoutLog::InsertLine(std::string_view text) {
    out_.WriteLine(EscapeLogLine(text));
}

} // namespace serverd
