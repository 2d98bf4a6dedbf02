#pragma once

#include <string>
#include <string_view>

namespace client {

// Why `name` cannot be a user name, or empty when it can. A name is sent in
// a name answer and read back from ";"-separated lists, and texts start with
// "Name: ", so it must be valid UTF-8, not empty, and free of ";", "#" and of
// anything a terminal would act on.
std::string NameProblem(std::string_view name);

} // namespace client
