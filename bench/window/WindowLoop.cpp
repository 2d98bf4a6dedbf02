/*
 * Brings a form up with its server running, then keeps the calling thread's event loop turning
 * while a load works on a second thread. The two threads share one atomic flag, which the worker
 * sets and a timer in the loop polls. Error boxes are collected through a hook as text, which a
 * run can read afterwards as its failure.
 */
#include "bench/window/WindowLoop.h"

#include "app/Unit1.h"
#include "bench/window/Heartbeat.h"
#include "desktop/ErrorReport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace bench {

namespace {

using namespace std::chrono_literals;

constexpr auto kBeat = 5ms;

// The history as the operator has it, in a folder of this process's own: a
// file beside the executable would be shared with whatever else runs there.
class HistoryFolder {
  public:
    HistoryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "parlan-bench-XXXXXX");
        // mkdtemp replaces the X's in place. If it fails, path_ stays empty, so File() returns an
        // empty string and the destructor removes nothing.
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~HistoryFolder() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    std::string File() const { return path_.empty() ? std::string() : path_ + "/history.sqlite"; }

  private:
    std::string path_;
};

bool WaitExposed(TForm1& form) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (form.windowHandle() && form.windowHandle()->isExposed())
            return true;
    }
    return false;
}

} // namespace

std::uint16_t ShowAndStart(TForm1& form, View view, const net::Limits& limits,
                           std::string& failure) {
    // Static, so every call in this process shares one folder and history file, removed at exit.
    static HistoryFolder history;
    form.SetHistoryFile(history.File());
    form.SetBanFile(history.File());
    // Captures limits by value, so the source does not depend on the caller's reference staying
    // valid.
    form.SetSettingsSource([limits] {
        server::Settings settings;
        settings.port = 0;
        settings.limits = limits;
        return settings;
    });
    if (view == View::StateLog)
        form.N6Click(nullptr);
    else
        form.N5Click(nullptr);
    form.show();
    if (!WaitExposed(form)) {
        failure = "the window was never exposed";
        return 0;
    }
    form.N2Click(nullptr);
    std::uint16_t port = form.ServerSocket1.BoundPort();
    if (port == 0)
        failure = "the server did not start";
    return port;
}

void RunBesideLoop(const std::function<void()>& work, Heartbeat& heartbeat,
                   const std::function<void()>& onBeat) {
    std::atomic<bool> done = false;
    QEventLoop loop;
    QTimer finish;
    // onBeat comes before the check, so it also runs on the beat that ends the loop, after work
    // has returned.
    QObject::connect(&finish, &QTimer::timeout, [&] {
        if (onBeat)
            onBeat();
        if (done)
            loop.quit();
    });
    heartbeat.Start();
    std::thread worker([&] {
        work();
        done = true;
    });
    finish.start(kBeat);
    loop.exec();
    heartbeat.Stop();
    worker.join();
}

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

ErrorBoxes::ErrorBoxes() {
    desktop::SetErrorBoxHook([this](QMessageBox& box) {
        texts_ += box.text().toStdString() + "; ";
        // Queued for the event loop instead of called inside the hook; with the box as context,
        // the call is dropped if the box is destroyed first.
        QTimer::singleShot(0, &box, &QDialog::accept);
    });
}

// The hook captures this object, so it must be cleared before texts_ goes away.
ErrorBoxes::~ErrorBoxes() {
    desktop::SetErrorBoxHook(nullptr);
}

std::string ErrorBoxes::Failure() const {
    return texts_.empty() ? std::string() : "error boxes: " + texts_;
}

} // namespace bench
