/*
 * Runs a chain of checks on a name and returns the reason from the first that fails, so one
 * problem is told at a time. The last check compares the name with what the server's own rule
 * makes of it.
 */
#include "client/Names.h"

#include "protocol/Protocol.h"

#include "client/SafeText.h"
#include "relay/ListedName.h"
#include "relay/Text.h"

namespace client {

std::string NameProblem(std::string_view name) {
    if (name.empty())
        return "the name is empty";
    if (!relay::IsValidUtf8(name))
        return "the name is not valid UTF-8";
    if (name.size() > relay::kMaxListedName)
        return "the name is longer than " + std::to_string(relay::kMaxListedName) + " bytes";
    if (name.find(protocol::kUserListSeparator) != std::string_view::npos)
        return "the name holds ';', which separates names in the user list";
    for (std::string_view tag : {protocol::kNameTag, protocol::kUserListTag, protocol::kChatTag,
                                 protocol::kSecondChatTag}) {
        if (name.find(tag) != std::string_view::npos)
            return "the name holds \"" + std::string(tag) + "\": '#' before " +
                   std::string(tag.substr(1)) + " starts a message";
    }
    // Relies on the UTF-8 check above: DecodeUtf8 gives 0 for a bad sequence, and removing 0 bytes
    // would keep this loop running forever.
    for (std::string_view rest = name; !rest.empty();) {
        char32_t code = 0;
        rest.remove_prefix(relay::DecodeUtf8(rest, code));
        if (IsUnsafeCodePoint(code))
            return "the name holds a control character";
    }
    // Whatever else the server would change, the others would see changed.
    if (relay::ListedName(name) != name)
        return "the server would list the name differently";
    // Empty means the name is fine.
    return {};
}

} // namespace client
