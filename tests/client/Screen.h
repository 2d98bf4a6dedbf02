#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace test {

// Just enough of a terminal to see what a person would see: printable text
// with autowrap and scrolling, CR, LF, BS, tab, cursor moves (CSI A B C D G H),
// and erasing (CSI K, J). Every other sequence is read and ignored. One cell
// holds one code point.
class Screen {
  public:
    Screen(int rows, int columns);

    void Feed(std::string_view bytes);
    // The rows with trailing blanks cut, and the empty rows at the bottom
    // left out, one line each.
    std::string Text() const;
    // The row the cursor is on, trailing blanks cut.
    std::string CursorRow() const;

  private:
    size_t Sequence(std::string_view data); // bytes used, 0 while incomplete
    void Control(char final, const std::vector<int>& numbers);
    void Put(std::string cell);
    void LineFeed();
    void Erase(int row, int from, int to);
    std::string Row(int row) const;

    int rows_;
    int columns_;
    std::vector<std::vector<std::string>> cells_;
    int row_ = 0;
    int column_ = 0;
    bool wrapPending_ = false;
    std::string pending_;
};

} // namespace test
