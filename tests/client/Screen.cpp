/*
 * Turns the byte stream of a terminal program into a grid of cells that a test can read as text.
 * Feed takes bytes in pieces of any size, acts on control bytes itself, hands escape sequences to
 * Sequence and Control, and gives printable characters to Put. What is cut off at the end of a
 * piece waits in pending_ for the next call. Row, Text and CursorRow read the grid without
 * changing it.
 */
#include "tests/client/Screen.h"

#include <algorithm>

namespace test {
namespace {

size_t Utf8Length(unsigned char lead) {
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

} // namespace

Screen::Screen(int rows, int columns)
    : rows_(rows), columns_(columns),
      cells_(static_cast<size_t>(rows),
             std::vector<std::string>(static_cast<size_t>(columns), " ")) {}

void Screen::Feed(std::string_view bytes) {
    pending_.append(bytes);
    std::string_view data = pending_;
    while (!data.empty()) {
        auto byte = static_cast<unsigned char>(data[0]);
        size_t used = 1;
        if (byte == 0x1b) {
            // 0 means the sequence is cut off: it stays in pending_ and is read again from its ESC
            // once more bytes come.
            used = Sequence(data);
            if (used == 0)
                break;
        } else if (byte == '\r') {
            column_ = 0;
            wrapPending_ = false;
        } else if (byte == '\n') {
            LineFeed();
            wrapPending_ = false;
        } else if (byte == '\b') {
            column_ = std::max(0, column_ - 1);
            wrapPending_ = false;
        } else if (byte == '\t') {
            // Tab stops are 8 apart: from column 3 to 8, from 8 to 16, but not past the last
            // column.
            column_ = std::min(columns_ - 1, (column_ / 8 + 1) * 8);
        } else if (byte >= 0x20 && byte != 0x7f) {
            used = Utf8Length(byte);
            if (data.size() < used)
                break;
            Put(std::string(data.substr(0, used)));
        }
        data.remove_prefix(used);
    }
    // The string is copied before the assignment, as data still points into pending_.
    pending_ = std::string(data);
}

size_t Screen::Sequence(std::string_view data) {
    if (data.size() < 2)
        return 0;
    if (data[1] == ']') { // OSC, up to BEL or ESC backslash
        for (size_t i = 2; i < data.size(); ++i) {
            if (data[i] == '\a')
                return i + 1;
            if (data[i] == '\x1b' && i + 1 < data.size())
                return i + 2;
        }
        return 0;
    }
    if (data[1] != '[')
        return 2;
    // ESC [ 2 ; 5 H gives {2, 5}; with no digits a single 0 is left, so numbers[0] exists.
    std::vector<int> numbers{0};
    for (size_t i = 2; i < data.size(); ++i) {
        char c = data[i];
        if (c >= '0' && c <= '9') {
            numbers.back() = numbers.back() * 10 + (c - '0');
        } else if (c == ';') {
            numbers.push_back(0);
        } else if (c >= 0x40 && c <= 0x7e) {
            if (data[2] != '?' && data[2] != '>')
                Control(c, numbers);
            return i + 1;
        }
    }
    return 0;
}

void Screen::Control(char final, const std::vector<int>& numbers) {
    // A missing or zero count moves by one; K and J read numbers[0] itself, where 0 is a choice of
    // its own.
    int n = std::max(1, numbers[0]);
    wrapPending_ = false;
    switch (final) {
    case 'A':
        row_ = std::max(0, row_ - n);
        break;
    case 'B':
        row_ = std::min(rows_ - 1, row_ + n);
        break;
    case 'C':
        column_ = std::min(columns_ - 1, column_ + n);
        break;
    case 'D':
        column_ = std::max(0, column_ - n);
        break;
    case 'G':
        column_ = std::min(columns_ - 1, n - 1);
        break;
    case 'H':
    case 'f':
        row_ = std::min(rows_ - 1, n - 1);
        // Positions arrive counted from 1: 2;5 is row 1, column 4 here.
        column_ = numbers.size() > 1 ? std::clamp(numbers[1] - 1, 0, columns_ - 1) : 0;
        break;
    case 'K':
        if (numbers[0] == 0)
            Erase(row_, column_, columns_);
        else if (numbers[0] == 1)
            Erase(row_, 0, column_ + 1);
        else
            Erase(row_, 0, columns_);
        break;
    case 'J':
        if (numbers[0] == 0) {
            Erase(row_, column_, columns_);
            for (int row = row_ + 1; row < rows_; ++row)
                Erase(row, 0, columns_);
        } else {
            for (int row = 0; row < rows_; ++row)
                Erase(row, 0, columns_);
        }
        break;
    default: // colours, modes
        break;
    }
}

void Screen::Put(std::string cell) {
    // The wrap is put off until one more character comes, so a text that just fills a row does not
    // scroll: at 80 columns the 80th stays at column 79 and the 81st starts the next row.
    if (wrapPending_) {
        column_ = 0;
        LineFeed();
        wrapPending_ = false;
    }
    cells_[static_cast<size_t>(row_)][static_cast<size_t>(column_)] = std::move(cell);
    if (column_ == columns_ - 1)
        wrapPending_ = true;
    else
        ++column_;
}

void Screen::LineFeed() {
    if (row_ < rows_ - 1) {
        ++row_;
        return;
    }
    // On the bottom row the grid moves up instead: the top row is lost and row_ stays.
    cells_.erase(cells_.begin());
    cells_.emplace_back(static_cast<size_t>(columns_), " ");
}

void Screen::Erase(int row, int from, int to) {
    for (int column = from; column < to; ++column)
        cells_[static_cast<size_t>(row)][static_cast<size_t>(column)] = " ";
}

std::string Screen::Row(int row) const {
    std::string text;
    for (const std::string& cell : cells_[static_cast<size_t>(row)])
        text += cell;
    // A blank row gives npos, and npos + 1 is 0, so the result is empty.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::string Screen::Text() const {
    int last = rows_ - 1;
    while (last >= 0 && Row(last).empty())
        --last;
    std::string text;
    for (int row = 0; row <= last; ++row)
        text += Row(row) + "\n";
    return text;
}

std::string Screen::CursorRow() const {
    return Row(row_);
}

} // namespace test
