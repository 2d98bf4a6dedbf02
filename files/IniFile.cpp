#include "files/IniFile.h"

#include "files/AtomicFile.h"
#include "files/Descriptor.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Dialect: lines starting with ';' or '#' are comments, kept and never matched;
// of duplicate sections or keys the first one wins.

namespace files {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text) {
    std::size_t start = text.find_first_not_of(kBlanks);
    if (start == std::string_view::npos)
        return {};
    std::size_t end = text.find_last_not_of(kBlanks);
    return text.substr(start, end - start + 1);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

struct Line {
    std::string_view text;   // without its line ending
    std::string_view ending; // "\n", "\r\n" or "" on an unterminated last line
};

std::vector<Line> SplitLines(std::string_view content) {
    std::vector<Line> lines;
    // Editors on the operator's side may start the file with a UTF-8 byte order mark.
    if (content.starts_with("\xEF\xBB\xBF"))
        content.remove_prefix(3);
    while (!content.empty()) {
        std::size_t newline = content.find('\n');
        if (newline == std::string_view::npos) {
            lines.push_back({content, {}});
            break;
        }
        std::size_t textEnd = newline > 0 && content[newline - 1] == '\r' ? newline - 1 : newline;
        lines.push_back(
            {content.substr(0, textEnd), content.substr(textEnd, newline + 1 - textEnd)});
        content.remove_prefix(newline + 1);
    }
    return lines;
}

std::optional<std::string_view> SectionName(std::string_view text) {
    text = Trim(text);
    if (!text.starts_with('['))
        return std::nullopt;
    text.remove_prefix(1);
    return Trim(text.substr(0, text.find(']')));
}

bool IsComment(std::string_view text) {
    text = Trim(text);
    return text.starts_with(';') || text.starts_with('#');
}

std::optional<std::string_view> KeyName(std::string_view text) {
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || IsComment(text) || SectionName(text))
        return std::nullopt;
    return Trim(text.substr(0, equals));
}

// Where the raw value starts in a key line: after '=' and the blanks behind it.
std::size_t ValueStart(std::string_view text) {
    std::size_t start = text.find_first_not_of(kBlanks, text.find('=') + 1);
    return start == std::string_view::npos ? text.size() : start;
}

std::string_view ValueOf(std::string_view text) {
    std::string_view value = Trim(text.substr(ValueStart(text)));
    bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                  value.back() == value.front();
    return quoted ? value.substr(1, value.size() - 2) : value;
}

// Lines [header, end) of the first section with the given name.
struct Section {
    std::size_t header;
    std::size_t end;
};

std::optional<Section> FindSection(const std::vector<Line>& lines, std::string_view name) {
    std::optional<Section> found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto header = SectionName(lines[i].text);
        if (!header)
            continue;
        if (found) {
            found->end = i;
            return found;
        }
        if (EqualsIgnoringCase(*header, name))
            found = Section{i, lines.size()};
    }
    return found;
}

std::optional<std::size_t> FindKey(const std::vector<Line>& lines, Section section,
                                   std::string_view key) {
    for (std::size_t i = section.header + 1; i < section.end; ++i) {
        auto name = KeyName(lines[i].text);
        if (name && EqualsIgnoringCase(*name, key))
            return i;
    }
    return std::nullopt;
}

std::size_t LastKeyLine(const std::vector<Line>& lines, Section section) {
    std::size_t last = section.header;
    for (std::size_t i = section.header + 1; i < section.end; ++i) {
        if (KeyName(lines[i].text))
            last = i;
    }
    return last;
}

// New lines follow the file's own line ending, taken from its first line.
std::string_view LineEnding(const std::vector<Line>& lines) {
    return !lines.empty() && lines.front().ending == "\r\n" ? "\r\n" : "\n";
}

std::size_t OffsetIn(std::string_view content, std::string_view part) {
    return static_cast<std::size_t>(part.data() - content.data());
}

std::string AppendSection(std::string content, std::string_view eol, std::string_view section,
                          const std::string& keyLine) {
    // A lone CR ending the last line is part of its text: a bare LF after it
    // would turn it into a line break and change that line.
    if (!content.empty() && content.back() != '\n')
        content += content.back() == '\r' ? std::string_view("\r\n") : eol;
    return content.append("[").append(section).append("]").append(eol).append(keyLine).append(eol);
}

// The line's views point into content, so it is taken by reference and copied here.
std::string ReplaceValue(const std::string& content, const Line& line, std::string_view value) {
    std::size_t lineStart = OffsetIn(content, line.text);
    std::size_t valueStart = ValueStart(line.text);
    return std::string(content).replace(lineStart + valueStart, line.text.size() - valueStart,
                                        value);
}

std::string InsertAfter(const std::string& content, const Line& line, std::string_view eol,
                        const std::string& keyLine) {
    std::size_t at = OffsetIn(content, line.text) + line.text.size() + line.ending.size();
    // After an unterminated last line the new line goes last, unterminated too.
    std::string inserted =
        line.ending.empty() ? std::string(eol) + keyLine : keyLine + std::string(eol);
    return std::string(content).insert(at, inserted);
}

std::string WithValue(const std::string& content, std::string_view sectionName,
                      std::string_view key, std::string_view value) {
    std::vector<Line> lines = SplitLines(content);
    std::string_view eol = LineEnding(lines);
    std::string keyLine = std::string(key) + "=" + std::string(value);
    auto section = FindSection(lines, sectionName);
    if (!section)
        return AppendSection(content, eol, sectionName, keyLine);
    if (auto at = FindKey(lines, *section, key))
        return ReplaceValue(content, lines[*at], value);
    return InsertAfter(content, lines[LastKeyLine(lines, *section)], eol, keyLine);
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != text.npos;
}

// What the file in the way is, to name it in a refusal.
std::string_view KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "is a directory";
    if (S_ISFIFO(mode))
        return "is a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device";
    if (S_ISSOCK(mode))
        return "is a socket";
    return "is not a regular file";
}

std::string TooLarge() {
    return "is larger than " + std::to_string(kMaxIniFileSize / 1024) + " KiB";
}

IniFileRead Refused(std::string problem) {
    IniFileRead read;
    read.status = IniFileRead::Status::Refused;
    read.problem = std::move(problem);
    return read;
}

IniFileRead Unreadable(int error) {
    if (error == ENOENT || error == ENOTDIR)
        return {};
    return Refused(std::string("cannot be read: ") + std::strerror(error));
}

} // namespace

IniFileRead ReadIniFile(const std::string& path) {
    if (path.empty())
        return {};
    // Looked at before it is opened: opening a device may do something.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return Unreadable(errno);
    if (!S_ISREG(info.st_mode))
        return Refused(std::string(KindOf(info.st_mode)));
    if (static_cast<std::size_t>(info.st_size) > kMaxIniFileSize)
        return Refused(TooLarge());
    // Non-blocking, in case a FIFO took the file's place meanwhile.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        return Unreadable(errno);
    if (::fstat(file.get(), &info) != 0)
        return Unreadable(errno);
    if (!S_ISREG(info.st_mode))
        return Refused(std::string(KindOf(info.st_mode)));
    IniFileRead read;
    read.status = IniFileRead::Status::Read;
    // One byte more than allowed tells a file that grew meanwhile.
    read.content.resize(kMaxIniFileSize + 1);
    std::size_t got = 0;
    while (got < read.content.size()) {
        ssize_t n = ::read(file.get(), read.content.data() + got, read.content.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Unreadable(errno);
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kMaxIniFileSize)
        return Refused(TooLarge());
    read.content.resize(got);
    return read;
}

std::string IniText::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
    std::vector<Line> lines = SplitLines(content_);
    auto found = FindSection(lines, section);
    if (!found)
        return std::string(def);
    auto at = FindKey(lines, *found, key);
    if (!at)
        return std::string(def);
    return std::string(ValueOf(lines[*at].text));
}

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
    IniFileRead file = ReadIniFile(path_);
    if (file.status != IniFileRead::Status::Read)
        return std::string(def);
    return IniText(std::move(file.content)).ReadString(section, key, def);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    std::string failure = "Cannot write the settings file '" + path_ + "': ";
    if (path_.empty())
        throw EIniFileException(failure + "no file name");
    // A line break would smuggle extra lines into the file.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value))
        throw EIniFileException(failure + "line break in a name or value");
    // What cannot be read whole cannot be rewritten with every other line kept.
    IniFileRead file = ReadIniFile(path_);
    if (file.status == IniFileRead::Status::Refused)
        throw EIniFileException(failure + "it " + file.problem);
    try {
        ReplaceFileContent(path_, WithValue(file.content, section, key, value));
    } catch (const std::system_error& error) {
        throw EIniFileException(failure + error.what());
    }
}

} // namespace files
