#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace serverd {

// Standard output or error of the daemon, written without ever blocking: a
// reader that stalls must not stop the relay. Lines wait in a bounded buffer;
// when it is full a line is dropped whole and counted, and once there is room
// again one line says how many were lost.
class OutputStream {
  public:
    static constexpr std::size_t kDefaultLimit = std::size_t{1} << 20;

    explicit OutputStream(int fd, std::size_t limit = kDefaultLimit);
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Queues line and a line feed, then writes what the descriptor takes.
    void WriteLine(std::string_view line);
    // Writes what the descriptor takes now.
    void Flush();

    // The descriptor to watch for writability while Pending().
    int Handle() const { return writeFd_; }
    bool Pending() const { return head_ < buffer_.size(); }
    // Lines dropped since the last report of a loss.
    std::size_t Lost() const { return lost_; }

  private:
    bool Fits(std::size_t bytes) const;
    void Append(std::string_view line);
    void ReportLoss();

    int writeFd_ = -1;
    // The descriptor was opened here, without the original's shared flags.
    bool ownFd_ = false;
    bool socket_ = false;
    // Writing failed for good (the reader is gone): everything is dropped.
    bool broken_ = false;
    std::size_t limit_;
    std::string buffer_;
    std::size_t head_ = 0;
    std::size_t lost_ = 0;
};

} // namespace serverd
