#pragma once

#include <string>
#include <string_view>

namespace files {

// Replaces the file's content through a temporary file beside it, renamed over
// it once written and synced, so readers see either the old or the new file.
// An existing file keeps its owner, group and permission bits; when the owner
// cannot be kept the write is refused. Throws std::system_error and leaves
// the file as it was when any step fails.
void ReplaceFileContent(const std::string& path, std::string_view content);

} // namespace files
