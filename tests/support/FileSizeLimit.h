#pragma once

#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>

namespace test {

// Lowers the file size limit so that writing more than a few bytes fails with
// EFBIG, as on a full disk; unlike a read-only directory this binds root too.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit lowered = previous_;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// A program started while a FileSizeLimit held keeps that limit (and ignores
// SIGXFSZ); this gives it its room back, as when a full disk is cleared.
inline bool LiftFileSizeLimit(pid_t pid) {
    rlimit limit{};
    if (prlimit(pid, RLIMIT_FSIZE, nullptr, &limit) != 0)
        return false;
    limit.rlim_cur = limit.rlim_max;
    return prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

} // namespace test
