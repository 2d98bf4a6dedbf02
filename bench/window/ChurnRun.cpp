/*
 * Keeps connecting to the window's server and resetting the connection while the first error box
 * stays open, and records how many reports pile up and how much memory they take. RunErrorChurn
 * gives RunBesideLoop two closures: churn makes the connections until the end time, and watch
 * samples the waiting reports. Once that time has passed, watch takes the closing figures and then
 * accepts the open box.
 */
#include "bench/window/ChurnRun.h"

#include "app/Unit1.h"
#include "bench/window/Heartbeat.h"
#include "bench/window/ProcessMemory.h"
#include "bench/window/WindowLoop.h"
#include "desktop/ErrorReport.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace bench {

namespace {

void ConnectAndReset(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Lingering switched on with zero seconds makes close send a reset instead of an orderly end.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

} // namespace

ChurnFigures RunErrorChurn(double seconds) {
    ChurnFigures figures;
    // The operator is away: each box stays open until the churn is over.
    bool churning = true;
    // Becomes null by itself if the box is destroyed, so the check before accept can be relied on.
    QPointer<QMessageBox> open;
    // Boxes opened after the churn close themselves. The zero timer leaves accept to the event
    // loop instead of calling it inside the hook.
    desktop::SetErrorBoxHook([&](QMessageBox& box) {
        ++figures.boxesShown;
        if (churning)
            open = &box;
        else
            QTimer::singleShot(0, &box, &QDialog::accept);
    });
    TForm1 form;
    std::uint16_t port = ShowAndStart(form, View::StateLog, net::Limits{}, figures.failure);
    if (port != 0) {
        RestartPeak();
        figures.startMiB = double(ResidentKiB()) / 1024;
        Heartbeat heartbeat(std::chrono::milliseconds(5));
        auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds));
        auto churn = [&] {
            while (std::chrono::steady_clock::now() < end) {
                ConnectAndReset(port);
                // Counts attempts: a connect that fails is included.
                ++figures.cycles;
            }
        };
        bool ended = false;
        auto watch = [&] {
            figures.mostWaiting = std::max(figures.mostWaiting, desktop::WaitingReports());
            if (ended || std::chrono::steady_clock::now() < end)
                return;
            // What the churn left, before anyone presses OK.
            ended = true;
            figures.waitingAtEnd = desktop::WaitingReports();
            figures.endMiB = double(ResidentKiB()) / 1024;
            figures.peakMiB = double(PeakResidentKiB()) / 1024;
            // Must be cleared before accept, or the hook would hold the next box open as well.
            churning = false;
            if (open)
                open->accept();
        };
        RunBesideLoop(churn, heartbeat, watch);
        form.N3Click(nullptr);
        QCoreApplication::processEvents();
    }
    // The hook refers to local variables, so it has to be removed before they go.
    desktop::SetErrorBoxHook(nullptr);
    // Without a single box the run would have measured nothing, so it counts as failed.
    if (figures.failure.empty() && figures.boxesShown == 0)
        figures.failure = "no error was reported";
    // The open box, 100 different reports and the count of the rest.
    if (figures.failure.empty() && figures.mostWaiting > 101)
        figures.failure = std::to_string(figures.mostWaiting) + " reports waited at once";
    figures.ok = figures.failure.empty();
    return figures;
}

} // namespace bench
