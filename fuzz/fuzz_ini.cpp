// The settings file reader and writer over arbitrary file contents: reading
// never crashes, a written port reads back, and the write changes nothing but
// the port line (and a [Set] header when the section was missing).
#include "files/IniFile.h"

#include "fuzz/Require.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using fuzz::Require;

std::string g_base;
std::string g_directory;
std::string g_path;

// A fresh directory for each input, gone when the input is done: libFuzzer
// ends without running exit handlers, so nothing may outlive one input.
class ScopedDirectory {
  public:
    ScopedDirectory() {
        std::string pattern = g_base + "/fuzz_ini.XXXXXX";
        Require(::mkdtemp(pattern.data()) != nullptr, "cannot create a temporary directory");
        g_directory = pattern;
        g_path = g_directory + "/set.ini";
    }
    ~ScopedDirectory() {
        ::unlink(g_path.c_str());
        ::rmdir(g_directory.c_str());
    }
    ScopedDirectory(const ScopedDirectory&) = delete;
    ScopedDirectory& operator=(const ScopedDirectory&) = delete;
};

void WriteFile(const std::string& content) {
    FILE* file = std::fopen(g_path.c_str(), "wb");
    Require(file != nullptr, "cannot create the input file");
    Require(std::fwrite(content.data(), 1, content.size(), file) == content.size(),
            "cannot write the input file");
    Require(std::fclose(file) == 0, "cannot close the input file");
}

std::string ReadFile() {
    FILE* file = std::fopen(g_path.c_str(), "rb");
    Require(file != nullptr, "settings file missing after a write");
    std::string content;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        content.append(buffer, got);
    std::fclose(file);
    return content;
}

// The writer works through a temporary file; none may be left behind.
void RequireOnlyTheSettingsFile() {
    DIR* dir = ::opendir(g_directory.c_str());
    Require(dir != nullptr, "temporary directory vanished");
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        Require(name == "." || name == ".." || name == "set.ini",
                "stray file left in the directory");
    }
    ::closedir(dir);
}

struct Line {
    std::string text;
    std::string ending; // "\n", "\r\n", or "" for an unterminated last line
};

std::vector<Line> SplitLines(std::string_view content) {
    std::vector<Line> lines;
    while (!content.empty()) {
        std::size_t newline = content.find('\n');
        if (newline == std::string_view::npos) {
            lines.push_back({std::string(content), ""});
            break;
        }
        std::size_t end = newline > 0 && content[newline - 1] == '\r' ? newline - 1 : newline;
        lines.push_back({std::string(content.substr(0, end)),
                         std::string(content.substr(end, newline + 1 - end))});
        content.remove_prefix(newline + 1);
    }
    return lines;
}

std::string_view TrimBlanks(std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return {};
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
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

bool IsPortLine(std::string_view text) {
    std::size_t equals = text.find('=');
    return equals != std::string_view::npos &&
           EqualsIgnoringCase(TrimBlanks(text.substr(0, equals)), "Port");
}

// The new file is the old one with at most one port line taken out and at
// most two lines put in: a port line and a "[Set]" header. Every other line
// keeps its bytes and its ending, except that an unterminated last line may
// gain a line break (its own trailing CR then reads as part of a CR LF). A
// small search over (old line, lines taken out, lines put in) decides it.
bool OnlyThePortLineChanged(const std::vector<Line>& before, const std::vector<Line>& after) {
    constexpr int kMaxOut = 1, kMaxIn = 2;
    // reached[out][in]: the first i lines of before can be aligned this way.
    bool reached[kMaxOut + 1][kMaxIn + 1] = {};
    reached[0][0] = true;
    auto matches = [&](std::size_t i, std::size_t k) {
        const Line& old = before[i];
        const Line& now = after[k];
        if (i + 1 < before.size() || !old.ending.empty())
            return old.text == now.text && old.ending == now.ending;
        std::string bytes = now.text + now.ending;
        return bytes == old.text || bytes == old.text + "\n" || bytes == old.text + "\r\n";
    };
    auto mayPutIn = [&](std::size_t k) {
        return k < after.size() && (after[k].text == "[Set]" || IsPortLine(after[k].text));
    };
    for (std::size_t i = 0; i <= before.size(); ++i) {
        // Insertions at this point first, then advance over before[i].
        for (int out = 0; out <= kMaxOut; ++out)
            for (int in = 0; in < kMaxIn; ++in)
                if (reached[out][in] && mayPutIn(i - out + in))
                    reached[out][in + 1] = true;
        if (i == before.size())
            break;
        bool next[kMaxOut + 1][kMaxIn + 1] = {};
        for (int out = 0; out <= kMaxOut; ++out) {
            for (int in = 0; in <= kMaxIn; ++in) {
                if (!reached[out][in])
                    continue;
                std::size_t k = i - out + in;
                if (k < after.size() && matches(i, k))
                    next[out][in] = true;
                if (out < kMaxOut && IsPortLine(before[i].text))
                    next[out + 1][in] = true;
            }
        }
        std::copy(&next[0][0], &next[0][0] + sizeof next / sizeof next[0][0], &reached[0][0]);
    }
    for (int out = 0; out <= kMaxOut; ++out)
        for (int in = 0; in <= kMaxIn; ++in)
            if (reached[out][in] && before.size() - out + in == after.size())
                return true;
    return false;
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// A value that reads back as itself: no blanks around it, not quoted.
bool IsPlain(std::string_view value) {
    if (value.empty())
        return true;
    if (TrimBlanks(value).size() != value.size())
        return false;
    bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                  value.back() == value.front();
    return !quoted;
}

void CheckLineBreakRefused(const std::string& original, const std::string& value) {
    files::TIniFile ini(g_path);
    bool refused = false;
    try {
        ini.WriteString("Set", "Port", value);
    } catch (const files::EIniFileException&) {
        refused = true;
    }
    Require(refused, "a value with a line break was written");
    Require(ReadFile() == original, "a refused write changed the file");
}

void CheckWrite(const std::string& original, const std::string& value) {
    files::TIniFile ini(g_path);
    try {
        ini.WriteString("Set", "Port", value);
    } catch (const files::EIniFileException&) {
        Require(false, "writing into a writable directory failed");
    }
    RequireOnlyTheSettingsFile();
    std::string written = ReadFile();
    Require(OnlyThePortLineChanged(SplitLines(original), SplitLines(written)),
            "a line other than the port line changed");
    if (!IsPlain(value))
        return;
    Require(ini.ReadString("Set", "Port", "default") == value,
            "the written value does not read back");
    ini.WriteString("Set", "Port", value);
    Require(ReadFile() == written, "writing the same value again changed the file");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Memory-backed by default: every write syncs its file.
    const char* base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0')
        base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    g_base = base;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    bool numeric = input.ConsumeBool();
    std::string value = numeric ? std::to_string(input.ConsumeIntegral<int32_t>())
                                : input.ConsumeRandomLengthString(24);
    std::string original = input.ConsumeRemainingBytesAsString();
    ScopedDirectory directory;
    WriteFile(original);

    files::TIniFile ini(g_path);
    ini.ReadString("Set", "Port", "1077");
    Require(ReadFile() == original, "reading changed the file");

    if (HasLineBreak(value))
        CheckLineBreakRefused(original, value);
    else
        CheckWrite(original, value);
    return 0;
}
