#include "desktop/ErrorReport.h"

#include "desktop/Application.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>

#include <deque>

namespace desktop {

namespace {

struct ReportQueue {
    std::deque<QString> waiting;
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
    while (!queue.waiting.empty()) {
        QString text = queue.waiting.front();
        queue.waiting.pop_front();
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

void ReportError(const std::string& message) {
    ReportQueue& queue = Queue();
    queue.waiting.push_back(QString::fromStdString(ErrorBoxText(message)));
    if (queue.scheduled || queue.showing || !QCoreApplication::instance())
        return;
    queue.scheduled = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), &ShowWaiting, Qt::QueuedConnection);
}

void SetErrorBoxHook(ErrorBoxHook hook) {
    Queue().hook = std::move(hook);
}

} // namespace desktop
