#include "daemon/OutputStream.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace serverd {

namespace {

constexpr std::size_t kKeptCapacity = 64 * 1024;

// The note that takes the place of lines a stalled reader missed.
std::string LossLine(std::size_t lost) {
    return "parlan-serverd: " + std::to_string(lost) + " lines of output lost\n";
}

// A pipe or terminal is opened once more for this process alone, so that
// non-blocking writes do not change the descriptor that the shell or the
// other end of a pipeline shares with us.
int OpenNonBlocking(int fd) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    return open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

} // namespace

OutputStream::OutputStream(int fd, std::size_t limit) : writeFd_(fd), limit_(limit) {
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return;
    if (S_ISSOCK(status.st_mode)) {
        socket_ = true;
        return;
    }
    if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode))
        return; // a file never holds a writer back for long
    int own = OpenNonBlocking(fd);
    if (own >= 0) {
        writeFd_ = own;
        ownFd_ = true;
    } else if (S_ISFIFO(status.st_mode)) {
        // Only we write to our end of a pipe.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

OutputStream::~OutputStream() {
    Flush();
    if (ownFd_)
        close(writeFd_);
}

void OutputStream::WriteLine(std::string_view line) {
    if (broken_)
        return;
    ReportLoss();
    if (lost_ > 0 || !Fits(line.size() + 1)) {
        ++lost_;
        Flush();
        return;
    }
    Append(line);
    Flush();
}

bool OutputStream::Fits(std::size_t bytes) const {
    return buffer_.size() - head_ + bytes <= limit_;
}

void OutputStream::Append(std::string_view line) {
    // Written bytes are dropped only when the buffer would otherwise grow.
    if (head_ > 0 && buffer_.size() + line.size() + 1 > buffer_.capacity()) {
        buffer_.erase(0, head_);
        head_ = 0;
    }
    buffer_.append(line);
    buffer_ += '\n';
}

// Only once the reader has taken half the buffer: a reader that is still
// stalled would otherwise get a note for every line.
void OutputStream::ReportLoss() {
    if (lost_ == 0 || buffer_.size() - head_ > limit_ / 2)
        return;
    std::string note = LossLine(lost_);
    note.pop_back();
    Append(note);
    lost_ = 0;
}

void OutputStream::Flush() {
    while (Pending() && !broken_) {
        const char* data = buffer_.data() + head_;
        std::size_t size = buffer_.size() - head_;
        ssize_t written = socket_ ? send(writeFd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                  : write(writeFd_, data, size);
        if (written > 0) {
            head_ += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        broken_ = true;
    }
    if (broken_ || !Pending()) {
        buffer_.clear();
        head_ = 0;
        // An emptied buffer gives back what a stall made it take.
        if (buffer_.capacity() > kKeptCapacity)
            std::string().swap(buffer_);
    }
    if (!broken_)
        ReportLoss();
}

} // namespace serverd
