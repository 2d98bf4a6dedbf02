#pragma once

#include <string>
#include <string_view>

namespace client {

// Why `name` cannot be a user name, or empty when it can. The server lists a
// name only as relay::ListedName leaves it, so a name it would change is
// refused rather than shown to others differently from how it was typed; it
// must also be valid UTF-8 and free of anything a terminal would act on, since
// texts start with "Name: ". The page applies the same rule.
std::string NameProblem(std::string_view name);

} // namespace client
