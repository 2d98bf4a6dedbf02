#pragma once

#include <string_view>

namespace relay {

// User list order: case-insensitive for Latin and Cyrillic letters in UTF-8
// and in Windows-1251, otherwise by code point. <0, 0 or >0.
int CompareNames(std::string_view a, std::string_view b);

} // namespace relay
