#pragma once

#include <string>
#include <string_view>

namespace client {

// Bytes from the network made fit for a terminal: UTF-8 out, and nothing in
// it that a terminal would act on. Control characters (C0, DEL, C1) become
// visible (`^[`, `^?`, `<U+009B>`), and so do bidi overrides and isolates,
// which could make a line read differently from what it holds. Tab and the
// line break stay; a CR right before a line break is dropped. Bytes that are
// not UTF-8 are read as Windows-1251 when they look like Cyrillic text, and
// otherwise each bad byte shows as U+FFFD.
std::string SafeText(std::string_view bytes);
// The same for what must stay on one line, a name: tab and line break are
// made visible too.
std::string SafeLine(std::string_view bytes);

// True for code points that SafeText never lets through as they are.
bool IsUnsafeCodePoint(char32_t code);

// Appends the UTF-8 bytes of `code`.
void AppendUtf8(std::string& out, char32_t code);

} // namespace client
