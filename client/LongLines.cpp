#include "client/LongLines.h"

#include <algorithm>

namespace client {
namespace {

bool IsContinuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Where the piece that starts the rest ends.
std::size_t PieceLength(std::string_view rest, std::size_t longest) {
    if (rest.size() <= longest)
        return rest.size();
    const std::size_t reach = std::min(kBlankReach, longest);
    std::size_t blank = rest.rfind(' ', longest - 1);
    if (blank != std::string_view::npos && blank >= longest - reach)
        return blank + 1;
    // A UTF-8 character is at most four bytes; bytes that are no UTF-8 are cut
    // where they fall.
    std::size_t cut = longest;
    for (int back = 0; back < 3 && cut > 1 && IsContinuationByte(rest[cut]); ++back)
        --cut;
    return IsContinuationByte(rest[cut]) ? longest : cut;
}

} // namespace

std::vector<std::string> SplitLongLine(std::string_view line, std::size_t longest) {
    std::vector<std::string> pieces;
    do {
        std::size_t length = PieceLength(line, longest);
        pieces.emplace_back(line.substr(0, length));
        line.remove_prefix(length);
    } while (!line.empty());
    return pieces;
}

} // namespace client
