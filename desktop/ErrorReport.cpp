#include "desktop/ErrorReport.h"

#include "desktop/Application.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>

#include <algorithm>
#include <deque>

namespace desktop {

namespace {

// A storm of socket errors must not leave the operator a box to press for
// each: equal reports wait once, and past this many the rest are counted.
constexpr std::size_t kMostWaiting = 100;

struct ReportQueue {
    std::deque<QString> waiting;
    // Reports that found the queue full, told in one last box.
    std::size_t leftOut = 0;
    bool scheduled = false;
    bool showing = false;
    ErrorBoxHook hook;
};

ReportQueue& Queue() {
    static ReportQueue queue;
    return queue;
}

void ShowBox(const QString& text) {
    // A drag in progress must not keep the mouse while the box is up.
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    QMessageBox box(QMessageBox::Critical, TApplication::Title(), text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    if (Queue().hook)
        Queue().hook(box);
    box.exec();
}

void ShowWaiting() {
    ReportQueue& queue = Queue();
    queue.scheduled = false;
    if (queue.showing)
        return;
    queue.showing = true;
    while (!queue.waiting.empty() || queue.leftOut > 0) {
        QString text;
        if (queue.waiting.empty()) {
            text = QString::fromStdString(ErrorBoxText(LeftOutText(queue.leftOut)));
            queue.leftOut = 0;
        } else {
            text = queue.waiting.front();
            queue.waiting.pop_front();
        }
        ShowBox(text);
    }
    queue.showing = false;
}

} // namespace

std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        text += '.';
    return text;
}

std::string LeftOutText(std::size_t count) {
    return "Не показано сообщений об ошибках: " + std::to_string(count);
}

void ReportError(const std::string& message) {
    ReportQueue& queue = Queue();
    QString text = QString::fromStdString(ErrorBoxText(message));
    if (std::find(queue.waiting.begin(), queue.waiting.end(), text) != queue.waiting.end())
        return;
    if (queue.waiting.size() < kMostWaiting)
        queue.waiting.push_back(std::move(text));
    else
        ++queue.leftOut;
    if (queue.scheduled || queue.showing || !QCoreApplication::instance())
        return;
    queue.scheduled = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), &ShowWaiting, Qt::QueuedConnection);
}

std::size_t WaitingReports() {
    const ReportQueue& queue = Queue();
    return queue.waiting.size() + (queue.leftOut > 0 ? 1 : 0);
}

void SetErrorBoxHook(ErrorBoxHook hook) {
    Queue().hook = std::move(hook);
}

} // namespace desktop
