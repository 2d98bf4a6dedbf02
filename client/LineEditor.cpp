#include "client/LineEditor.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <readline/history.h>
#include <readline/readline.h>

namespace client {
namespace {

std::vector<std::string>* submitted = nullptr;
bool* inputEnded = nullptr;

constexpr int kHistorySize = 1000;

} // namespace

LineEditor::LineEditor(const std::string& prompt) {
    submitted = &lines_;
    inputEnded = &ended_;
    // Signals and window changes are the session's to handle.
    rl_catch_signals = 0;
    rl_catch_sigwinch = 0;
    rl_readline_name = "parlan-chat";
    rl_instream = stdin;
    rl_outstream = stdout;
    rl_initialize();
    // After the user's inputrc, so that Enter always sends.
    for (Keymap map : {emacs_standard_keymap, vi_insertion_keymap, vi_movement_keymap}) {
        rl_bind_key_in_map('\r', Submit, map);
        rl_bind_key_in_map('\n', Submit, map);
    }
    using_history();
    stifle_history(kHistorySize);
    rl_callback_handler_install(prompt.c_str(), OnLine);
}

LineEditor::~LineEditor() {
    rl_callback_handler_remove();
    // The prompt and whatever was typed stay on screen; leave them on a line
    // of their own.
    std::fputs("\n", stdout);
    std::fflush(stdout);
    clear_history();
    submitted = nullptr;
    inputEnded = nullptr;
}

int LineEditor::InputFd() const {
    return fileno(rl_instream);
}

Terminal::Input LineEditor::Read(std::vector<std::string>& lines) {
    rl_callback_read_char();
    for (std::string& line : lines_)
        lines.push_back(std::move(line));
    lines_.clear();
    return ended_ ? Input::Ended : Input::More;
}

bool LineEditor::Print(std::string_view text) {
    rl_clear_visible_line();
    bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    written = std::fflush(stdout) == 0 && written;
    rl_on_new_line();
    rl_redisplay();
    return written;
}

void LineEditor::Resize() {
    rl_resize_terminal();
}

// Enter: hand the line over, keep it in the history and start afresh on the
// same screen line instead of moving below it.
int LineEditor::Submit(int, int) {
    std::string line(rl_line_buffer, static_cast<size_t>(rl_end));
    if (!line.empty())
        add_history(line.c_str());
    using_history();
    rl_replace_line("", 1);
    rl_point = 0;
    rl_redisplay();
    if (submitted)
        submitted->push_back(std::move(line));
    return 0;
}

// Readline calls this at end of input (Ctrl-D on an empty line), and for a
// line accepted by a key that the user's inputrc bound to accept-line.
void LineEditor::OnLine(char* line) {
    if (!line) {
        if (inputEnded)
            *inputEnded = true;
        return;
    }
    if (submitted) {
        if (*line)
            add_history(line);
        submitted->emplace_back(line);
    }
    std::free(line);
}

} // namespace client
