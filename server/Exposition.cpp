/*
 * Builds the text by appending to one string, text_, so the order of calls is the order of lines:
 * a Family call writes the header and the Sample calls after it add that family's values. Head
 * writes what both Sample overloads share, up to the space before the value.
 */
#include "server/Exposition.h"

#include <charconv>

namespace server {

namespace {

// HELP text escapes backslash and newline; a label value also the quote.
void AppendEscaped(std::string& text, std::string_view value, bool quote) {
    for (char c : value) {
        if (c == '\\')
            text += "\\\\";
        else if (c == '\n')
            text += "\\n";
        else if (quote && c == '"')
            text += "\\\"";
        else
            text += c;
    }
}

} // namespace

void Exposition::Family(std::string_view name, std::string_view type, std::string_view help) {
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    AppendEscaped(text_, help, false);
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
}

void Exposition::Head(std::string_view name, Labels labels) {
    text_ += name;
    if (labels.size() > 0) {
        // The first label follows '{' and later ones follow ',', so kind and reason come out as
        // {kind="chat",reason="peer"}; without labels no braces are written.
        char separator = '{';
        for (const auto& [label, value] : labels) {
            text_ += separator;
            text_ += label;
            text_ += "=\"";
            AppendEscaped(text_, value, true);
            text_ += '"';
            separator = ',';
        }
        text_ += '}';
    }
    text_ += ' ';
}

void Exposition::Sample(std::string_view name, Labels labels, uint64_t value) {
    Head(name, labels);
    text_ += std::to_string(value);
    text_ += '\n';
}

void Exposition::Sample(std::string_view name, Labels labels, double value) {
    Head(name, labels);
    char number[64];
    // to_chars ignores the locale and gives the shortest digits that read back as the same double,
    // at most 24 characters. It writes no terminator, so end marks where the number stops.
    auto [end, error] = std::to_chars(number, number + sizeof number, value);
    text_.append(number, error == std::errc() ? end : number);
    text_ += '\n';
}

void Exposition::Single(std::string_view name, std::string_view type, std::string_view help,
                        uint64_t value) {
    Family(name, type, help);
    Sample(name, {}, value);
}

} // namespace server
