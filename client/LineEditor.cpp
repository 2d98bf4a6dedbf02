#include "client/LineEditor.h"

#include "client/SafeText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <readline/history.h>
#include <readline/readline.h>

namespace client {
namespace {

std::vector<std::string>* submitted = nullptr;
bool* inputEnded = nullptr;
const std::vector<std::string>* completions = nullptr;
bool completingFirstWord = false;

bool StartsWithIgnoringCase(std::string_view name, std::string_view text) {
    if (name.size() < text.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(name[i]) != lower(text[i]))
            return false;
    }
    return true;
}

constexpr int kHistorySize = 1000;

} // namespace

LineEditor::LineEditor(const std::string& prompt) : prompt_(prompt) {
    submitted = &lines_;
    inputEnded = &ended_;
    completions = &names_;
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
    // Names hold blanks and other word breaks; only a blank ends a word here.
    rl_basic_word_break_characters = const_cast<char*>(" ");
    rl_completer_word_break_characters = const_cast<char*>(" ");
    rl_variable_bind("completion-ignore-case", "on");
    rl_attempted_completion_function = Complete;
    rl_callback_handler_install(prompt_.c_str(), OnLine);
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
    completions = nullptr;
    rl_attempted_completion_function = nullptr;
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

void LineEditor::SetPrompt(const std::string& prompt) {
    prompt_ = prompt;
    rl_set_prompt(prompt_.c_str());
    rl_redisplay();
}

// Only names, never file names.
char** LineEditor::Complete(const char* text, int start, int) {
    rl_attempted_completion_over = 1;
    completingFirstWord = start == 0;
    return rl_completion_matches(text, NextMatch);
}

// Readline asks for one match after another, `state` 0 for the first; it
// frees what it is given.
char* LineEditor::NextMatch(const char* text, int state) {
    static size_t next = 0;
    if (state == 0)
        next = 0;
    if (!completions)
        return nullptr;
    while (next < completions->size()) {
        const std::string& name = (*completions)[next++];
        // Whatever readline draws must be safe to draw.
        if (name.empty() || SafeLine(name) != name || !StartsWithIgnoringCase(name, text))
            continue;
        std::string match = completingFirstWord ? name + ":" : name;
        return strdup(match.c_str());
    }
    return nullptr;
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
