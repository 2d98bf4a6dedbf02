/*
 * Opens the ban file first and the control socket second, and stops at the first failure after
 * reporting it.
 */
#include "daemon/Moderation.h"

namespace serverd {

Moderation::Moderation(server::ClientEvents& next, relay::UserList& users, ErrorLog& errors)
    : server::Moderation(next, users), errors_(errors) {}

bool Moderation::Open(server::Server& server, const Options& options) {
    if (admin::Outcome opened = server::Moderation::Open(server, options.banFile.value_or(""));
        !opened.ok) {
        errors_.Report(opened.error);
        return false;
    }
    if (options.control) {
        // The callback keeps a pointer to this object, which must therefore stay in place while
        // control_ exists. Journal is used because Report would hold back repeated lines.
        control_.emplace(server.EventLoop(), Room(), Bans(),
                         [this](const std::string& line) { errors_.Journal(line); });
        if (admin::Outcome opened = control_->Open(*options.control); !opened.ok) {
            errors_.Report(opened.error);
            return false;
        }
    }
    return true;
}

} // namespace serverd
