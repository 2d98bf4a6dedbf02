#pragma once

#include "client/Terminal.h"

#include <string>

namespace client {

// The input line on a real terminal, edited with GNU readline through its
// callback interface so that the socket is watched while the user types.
// Enter sends the line and empties the input line in place: the line shows
// once, when the server relays it back. Text printed meanwhile goes above
// the input line, which is then drawn again as it was. Tab completes the
// names listed now. History stays in
// memory only; chat lines are never written to disk. Only one may exist at a
// time; it puts the terminal back as it was when destroyed.
class LineEditor : public Terminal {
  public:
    explicit LineEditor(const std::string& prompt);
    ~LineEditor() override;
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    int InputFd() const override;
    Input Read(std::vector<std::string>& lines) override;
    bool Print(std::string_view text) override;
    void Resize() override;
    void SetPrompt(const std::string& prompt) override;
    // Tab completes a listed name; at the start of the line it adds ": ", as
    // when speaking to that person.
    void SetCompletions(const std::vector<std::string>& names) override { names_ = names; }

  private:
    static int Submit(int count, int key);
    static void OnLine(char* line);
    static char** Complete(const char* text, int start, int end);
    static char* NextMatch(const char* text, int state);

    std::vector<std::string> lines_;
    std::vector<std::string> names_;
    std::string prompt_;
    bool ended_ = false;
};

} // namespace client
