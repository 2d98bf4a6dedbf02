#include "app/Memo.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <optional>

namespace {

// The character a key press types, if it types one. Keys that type nothing
// (Delete, Insert, arrows, function keys) keep their editing meaning; Tab
// moves the focus.
std::optional<char> TypedCharacter(const QKeyEvent& event) {
    const int key = event.key();
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        return '\r';
    if (key == Qt::Key_Backspace)
        return '\b';
    if (key == Qt::Key_Escape)
        return '\x1b';
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    if (control && !modifiers.testFlag(Qt::AltModifier) && key >= Qt::Key_At &&
        key <= Qt::Key_Underscore)
        return static_cast<char>(key - Qt::Key_At);
    const QString text = event.text();
    if (control || text.isEmpty() || !text.front().isPrint())
        return std::nullopt;
    const char16_t code = text.front().unicode();
    return static_cast<char>(code < 0x100 ? code : '?');
}

} // namespace

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setTabChangesFocus(true);
    // Typed text must come as key presses, where the key rule sees it.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // A plain edit control takes no drops and has no middle-button paste.
    setAcceptDrops(false);
}

void TMemo::SetSelStart(int position) {
    QTextCursor cursor = textCursor();
    cursor.setPosition(position);
    setTextCursor(cursor);
}

void TMemo::keyPressEvent(QKeyEvent* event) {
    std::optional<char> typed = TypedCharacter(*event);
    if (!typed) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    char key = *typed;
    if (OnKeyPress)
        OnKeyPress(key);
    // 16 is a control character the view neither inserts nor obeys; 0 discards.
    if (key == 0 || key == '\x10') {
        event->accept();
        return;
    }
    if (key == *typed)
        QPlainTextEdit::keyPressEvent(event);
}

void TMemo::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    QPlainTextEdit::mousePressEvent(event);
}

void TMemo::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    QPlainTextEdit::mouseReleaseEvent(event);
    const bool inside = viewport()->rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton && inside && OnClick)
        OnClick();
}

void TMemo::mouseDoubleClickEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && OnDblClick)
        OnDblClick();
}
