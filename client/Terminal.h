#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace client {

// Where typed lines come from and received text goes to.
class Terminal {
  public:
    enum class Input { More, Ended, Failed };

    virtual ~Terminal() = default;
    virtual int InputFd() const = 0;
    // Takes what is waiting on InputFd(); each complete line goes to `lines`.
    virtual Input Read(std::vector<std::string>& lines) = 0;
    // Shows whole lines, above the line being typed if there is one.
    virtual bool Print(std::string_view text) = 0;
    // The window changed size.
    virtual void Resize() {}
    // What stands before the line being typed.
    virtual void SetPrompt(const std::string&) {}
    // The names that Tab completes.
    virtual void SetCompletions(const std::vector<std::string>&) {}
};

// Lines as they come, for scripts and pipes: no editing, no prompt. A last
// line without a line break still counts once input ends.
class PlainTerminal : public Terminal {
  public:
    PlainTerminal(int input, int output) : input_(input), output_(output) {}

    int InputFd() const override { return input_; }
    Input Read(std::vector<std::string>& lines) override;
    bool Print(std::string_view text) override;

  private:
    int input_;
    int output_;
    std::string typed_; // input after the last line break
};

} // namespace client
