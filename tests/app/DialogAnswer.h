#pragma once

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// Runs answer on the modal dialog once it is on the screen, so that a test can
// act as the operator while exec() runs. A dialog still open after a while is
// closed, so that a failing test never hangs.
inline void AnswerModal(std::function<void(QDialog&)> answer) {
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, answer = std::move(answer)] {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!modal || !modal->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        auto finished = std::make_shared<bool>(false);
        QObject::connect(modal, &QDialog::finished, [finished] { *finished = true; });
        QTimer::singleShot(5000, modal, [modal, finished] {
            if (!*finished)
                modal->close();
        });
        answer(*modal);
    });
    poll->start();
}

// Sends a key the way the operator types it: to the control with the focus.
inline void PressKey(QWidget& window, Qt::Key key) {
    QWidget* target = window.focusWidget() ? window.focusWidget() : &window;
    QTest::keyClick(target, key);
}
