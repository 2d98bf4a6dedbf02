/*
 * Measures one chat run through a new form: start the server, reset the memory peak, run the chat
 * driver beside the event loop, collect the figures, check the log, then time Stop. The order
 * matters, because Stop empties the views and checking the log uses memory of its own.
 */
#include "bench/window/WindowRun.h"

#include "app/Memo.h"
#include "app/Unit1.h"
#include "bench/window/Heartbeat.h"
#include "bench/window/ProcessMemory.h"
#include "bench/window/WindowLoop.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <chrono>

namespace bench {

namespace {

// Runs the chat on its own thread while this thread's event loop serves the window.
ChatResult ChatThroughLoop(ChatDriver& driver, Heartbeat& heartbeat) {
    // Written on the worker and read after RunBesideLoop has joined it, so it needs no lock.
    ChatResult chat;
    RunBesideLoop([&] { chat = driver.Run(); }, heartbeat);
    return chat;
}

// An empty string means the check passed; the line count and the top line are compared, not the
// texts between.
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
    ErrorBoxes errors;

    // Built after errors, so it is destroyed first and a box shown while it closes still finds the
    // hook.
    TForm1 form;
    // Each chat driver sends thousands of texts a second, far past a person's pace.
    shape.port = ShowAndStart(form, view, net::Limits{.floodLimit = false}, figures.failure);
    if (shape.port == 0)
        return figures;

    // Done once the form is up, so the growth leaves out what building the window took.
    RestartPeak();
    const std::int64_t startKiB = ResidentKiB();
    Heartbeat heartbeat(std::chrono::milliseconds(5));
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
    // Runs what Stop left queued, so an error box raised there is noted before Failure is read.
    QCoreApplication::processEvents();
    if (figures.failure.empty())
        figures.failure = errors.Failure();
    figures.ok = figures.failure.empty();
    return figures;
}

} // namespace bench
