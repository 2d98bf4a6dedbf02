#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace files {

class EIniFileException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One settings file. Creating the object touches nothing on disk; each call
// reads or rewrites the whole file.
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
    // as it was when it cannot be written.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

  private:
    std::string path_;
};

} // namespace files
