#pragma once

#include <string_view>

namespace web {

// A file of the chat page, compiled into the program.
struct PageFile {
    std::string_view path;
    std::string_view contentType;
    std::string_view body;
};

// Null for a path the page does not have.
const PageFile* FindPageFile(std::string_view path);

inline constexpr std::string_view kChatPath = "/chat";

} // namespace web
