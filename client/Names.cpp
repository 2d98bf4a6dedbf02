#include "client/Names.h"

#include "protocol/Protocol.h"

#include "client/SafeText.h"
#include "relay/Text.h"

namespace client {

std::string NameProblem(std::string_view name) {
    if (name.empty())
        return "the name is empty";
    if (!relay::IsValidUtf8(name))
        return "the name is not valid UTF-8";
    if (name.find(protocol::kUserListSeparator) != std::string_view::npos)
        return "the name holds ';', which separates names in the user list";
    if (name.find('#') != std::string_view::npos)
        return "the name holds '#', which starts protocol tags";
    while (!name.empty()) {
        char32_t code = 0;
        name.remove_prefix(relay::DecodeUtf8(name, code));
        if (IsUnsafeCodePoint(code))
            return "the name holds a control character";
    }
    return {};
}

} // namespace client
