/*
 * Makes a name fit for the user list: bytes are replaced one for one, then the length is cut.
 */
#include "relay/ListedName.h"

#include "protocol/Protocol.h"
#include "relay/Text.h"

namespace relay {

namespace {

bool StartsTag(std::string_view rest) {
    for (std::string_view tag : {protocol::kNameTag, protocol::kUserListTag, protocol::kChatTag,
                                 protocol::kSecondChatTag}) {
        if (rest.starts_with(tag))
            return true;
    }
    return false;
}

} // namespace

std::string ListedName(std::string_view answer) {
    std::string name(answer);
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto byte = static_cast<unsigned char>(name[i]);
        // Tags are sought at every position, so "##N" becomes "#_N": only the second '#' starts a
        // tag.
        if (byte < 0x20 || name[i] == protocol::kUserListSeparator ||
            StartsTag(std::string_view(name).substr(i)))
            name[i] = '_';
    }
    if (name.size() <= kMaxListedName)
        return name;
    std::size_t cut = kMaxListedName;
    // name[cut] is the first byte dropped. If a two-byte character fills bytes 255 and 256, cut
    // moves back to 255.
    if (IsValidUtf8(name)) {
        // Back over continuation bytes to the start of the cut character.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
    }
    name.resize(cut);
    return name;
}

} // namespace relay
