#include "client/Display.h"

#include "protocol/Protocol.h"

namespace client {
namespace {

std::string EndLine(std::string text) {
    if (text.empty() || text.back() != '\n')
        text.push_back('\n');
    return text;
}

} // namespace

std::string UserListLine(std::string_view body) {
    std::string line = "* users:";
    const char* separator = " ";
    while (!body.empty()) {
        size_t end = body.find(protocol::kUserListSeparator);
        line += separator;
        line += body.substr(0, end);
        separator = ", ";
        if (end == std::string_view::npos)
            break;
        body.remove_prefix(end + 1);
    }
    return line + "\n";
}

std::string Display::Render(const Message& message) {
    if (message.tag == protocol::kNameTag && !message.continued)
        return {};
    if (message.tag == protocol::kUserListTag) {
        users_ = message.continued ? users_ + message.body : message.body;
        return UserListLine(users_);
    }
    if (message.tag == protocol::kSecondChatTag)
        return EndLine("> " + message.body);
    return EndLine(message.body);
}

} // namespace client
