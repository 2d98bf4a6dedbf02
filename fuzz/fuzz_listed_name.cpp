// The listed name against a byte-by-byte model, and the property it exists
// for: a user list of such names splits back into exactly those names.
#include "relay/ListedName.h"

#include "fuzz/ReferenceProtocol.h"
#include "fuzz/Require.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzz::Require;

std::vector<std::string> SplitList(std::string_view body) {
    std::vector<std::string> names;
    for (std::size_t end = body.find(';'); end != std::string_view::npos; end = body.find(';')) {
        names.emplace_back(body.substr(0, end));
        body.remove_prefix(end + 1);
    }
    Require(body.empty(), "list does not end with ';'");
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string listed = relay::ListedName(input);
    Require(listed == fuzz::ReferenceListedName(input), "ListedName differs from the model");
    Require(relay::ListedName(listed) == listed, "a listed name changes when listed again");

    // The input split into names at zero bytes, listed as the relay lists them.
    std::vector<std::string> names;
    std::string message = "#U";
    for (std::string_view rest = input;;) {
        std::size_t zero = rest.find('\0');
        names.push_back(relay::ListedName(rest.substr(0, zero)));
        message += names.back() + ";";
        if (zero == std::string_view::npos)
            break;
        rest.remove_prefix(zero + 1);
    }
    for (std::size_t i = 2; i + 1 < message.size(); ++i) {
        bool tag = message[i] == '#' &&
                   std::string_view("NUMP").find(message[i + 1]) != std::string_view::npos;
        Require(!tag, "a tag inside the list");
        Require(static_cast<unsigned char>(message[i]) >= 0x20, "a control byte in the list");
    }
    Require(SplitList(std::string_view(message).substr(2)) == names,
            "the list does not split back into its names");
    return 0;
}
