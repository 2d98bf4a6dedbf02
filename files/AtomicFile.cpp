#include "files/AtomicFile.h"

#include "files/Descriptor.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace files {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The temporary file until it has been renamed over the target.
class TemporaryFile {
  public:
    TemporaryFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~TemporaryFile() {
        if (!committed_)
            ::unlink(path_.c_str());
    }
    const std::string& Path() const { return path_; }
    Descriptor& File() { return fd_; }
    void Committed() { committed_ = true; }

  private:
    std::string path_;
    Descriptor fd_;
    bool committed_ = false;
};

// A symbolic link is followed, so that the file it names is replaced, not the link.
std::string TargetOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return path;
    return resolved;
}

std::string DirectoryPrefix(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

TemporaryFile CreateTemporaryBeside(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    std::string prefix = DirectoryPrefix(target);
    std::string stem =
        prefix + "." + target.substr(prefix.size()) + ".tmp" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = stem + std::to_string(counter++);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return TemporaryFile(path, fd);
        if (errno != EEXIST)
            ThrowErrno("cannot create a temporary file in the directory");
    }
    ThrowErrno("cannot create a temporary file in the directory");
}

void WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            ThrowErrno("cannot write");
        content.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The new file takes the old one's owner, group and permission bits, so that
// root saving another user's file does not take it over. When the owner
// cannot be kept (a user writing someone else's file through its group or
// other permissions), nothing is replaced: the file never changes hands.
void KeepOwnerAndModeOf(const std::string& target, int fd) {
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0)
        return;
    struct stat created {};
    if (::fstat(fd, &created) != 0)
        ThrowErrno("cannot read the temporary file's owner");
    if ((old.st_uid != created.st_uid || old.st_gid != created.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0)
        ThrowErrno("cannot keep the file's owner and group");
    // After fchown, which clears the set-user-ID and set-group-ID bits.
    if (::fchmod(fd, old.st_mode & 07777) != 0)
        ThrowErrno("cannot set the permissions");
}

// Makes the rename itself durable; the new content is already safe without it.
void SyncDirectory(const std::string& target) {
    std::string prefix = DirectoryPrefix(target);
    int fd = ::open(prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

void ReplaceFileContent(const std::string& path, std::string_view content) {
    std::string target = TargetOf(path);
    TemporaryFile temporary = CreateTemporaryBeside(target);
    int fd = temporary.File().get();
    KeepOwnerAndModeOf(target, fd);
    WriteAll(fd, content);
    if (::fsync(fd) != 0)
        ThrowErrno("cannot sync");
    if (!temporary.File().Close())
        ThrowErrno("cannot close");
    if (::rename(temporary.Path().c_str(), target.c_str()) != 0)
        ThrowErrno("cannot replace");
    temporary.Committed();
    SyncDirectory(target);
}

} // namespace files
