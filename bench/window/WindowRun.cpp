#include "bench/window/WindowRun.h"

#include "app/Memo.h"
#include "app/Unit1.h"
#include "bench/window/Heartbeat.h"
#include "bench/window/ProcessMemory.h"
#include "desktop/ErrorReport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <thread>

namespace bench {

namespace {

using namespace std::chrono_literals;

constexpr auto kBeat = 5ms;

bool WaitExposed(TForm1& form) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (form.windowHandle() && form.windowHandle()->isExposed())
            return true;
    }
    return false;
}

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Runs the chat on its own thread while this thread's event loop serves the window.
ChatResult ChatThroughLoop(ChatDriver& driver, Heartbeat& heartbeat) {
    ChatResult chat;
    std::atomic<bool> done = false;
    QEventLoop loop;
    QTimer finish;
    QObject::connect(&finish, &QTimer::timeout, [&] {
        if (done)
            loop.quit();
    });
    heartbeat.Start();
    std::thread chatters([&] {
        chat = driver.Run();
        done = true;
    });
    finish.start(kBeat);
    loop.exec();
    heartbeat.Stop();
    chatters.join();
    return chat;
}

std::string CheckLog(const QPlainTextEdit& memo, const ChatShape& shape, const Stamp& newest) {
    const QTextDocument& log = *memo.document();
    // Each entry ends with a line break, so an empty block follows the last.
    if (log.blockCount() != int(shape.texts) + 1)
        return "the log holds " + std::to_string(log.blockCount() - 1) + " lines, not " +
               std::to_string(shape.texts);
    QString top = log.firstBlock().text();
    if (top.toStdString() != MakePayload(newest, shape.payloadBytes))
        return "the newest text is not on top: " + top.left(40).toStdString();
    return {};
}

} // namespace

WindowFigures RunWindow(View view, ChatShape shape) {
    WindowFigures figures;
    std::string errors;
    desktop::SetErrorBoxHook([&](QMessageBox& box) {
        errors += box.text().toStdString() + "; ";
        QTimer::singleShot(0, &box, &QDialog::accept);
    });

    TForm1 form;
    form.SetPortSource([] { return 0; });
    // Each chat driver sends thousands of texts a second, far past a person's pace.
    form.SetLimitsSource([] { return net::Limits{.floodLimit = false}; });
    if (view == View::StateLog)
        form.N6Click(nullptr);
    else
        form.N5Click(nullptr);
    form.show();
    if (!WaitExposed(form)) {
        figures.failure = "the window was never exposed";
        return figures;
    }
    form.N2Click(nullptr);
    shape.port = form.ServerSocket1.BoundPort();
    if (shape.port == 0) {
        figures.failure = "the server did not start";
        return figures;
    }

    RestartPeak();
    const std::int64_t startKiB = ResidentKiB();
    Heartbeat heartbeat(kBeat);
    ChatDriver driver(shape);
    ChatResult chat = ChatThroughLoop(driver, heartbeat);
    const std::int64_t peakKiB = PeakResidentKiB();
    figures.peakMiB = double(peakKiB) / 1024;
    figures.growthMiB = double(peakKiB - startKiB) / 1024;
    figures.seconds = chat.seconds;
    figures.longestStallMs = heartbeat.LongestGapMs();
    figures.longestStallEndMs = heartbeat.LongestGapEndMs();
    figures.p99BeatMs = heartbeat.GapPercentileMs(0.99);
    figures.maxEchoMs = double(chat.maxEchoNs) / 1e6;
    figures.scrolledTo = form.Memo1->verticalScrollBar()->value();
    figures.failure = chat.ok ? CheckLog(*form.Memo1, shape, chat.newest) : chat.failure;

    auto stopStart = std::chrono::steady_clock::now();
    form.N3Click(nullptr);
    figures.stopMs = MsSince(stopStart);
    QCoreApplication::processEvents();
    desktop::SetErrorBoxHook(nullptr);
    if (figures.failure.empty() && !errors.empty())
        figures.failure = "error boxes: " + errors;
    figures.ok = figures.failure.empty();
    return figures;
}

} // namespace bench
