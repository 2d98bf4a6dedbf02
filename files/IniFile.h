#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace files {

// A settings file is a few lines typed by hand; anything longer is not one.
inline constexpr std::size_t kMaxIniFileSize = 64 * 1024;

// One read of a settings file, at most kMaxIniFileSize bytes. A larger file,
// a directory, a FIFO or a device is Refused without being read.
struct IniFileRead {
    enum class Status { Read, Missing, Refused };
    Status status = Status::Missing;
    std::string content;
    // Why it was refused, to follow the file's name: "is a directory".
    std::string problem;
};
IniFileRead ReadIniFile(const std::string& path);

// The text of a settings file, read once, for looking up several keys.
class IniText {
  public:
    explicit IniText(std::string content) : content_(std::move(content)) {}
    // As TIniFile::ReadString, in this text.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;

  private:
    std::string content_;
};

class EIniFileException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One settings file. Creating the object touches nothing on disk; each call
// reads or rewrites the whole file, which ReadIniFile bounds.
class TIniFile {
  public:
    explicit TIniFile(std::string path);

    const std::string& FileName() const { return path_; }
    // The value without blanks around it and without one matching pair of
    // quotation marks; def when the file, section or key is missing or the
    // file cannot be read. Section and key names match case-insensitively.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    // Replaces or adds the key, adding the section and the file as needed and
    // keeping every other line. Throws EIniFileException and leaves the file
    // as it was when it cannot be written, or cannot be read as ReadIniFile
    // reads it (a file too large, a directory, a FIFO, a device).
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

  private:
    std::string path_;
};

} // namespace files
