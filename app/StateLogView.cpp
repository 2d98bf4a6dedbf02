#include "app/StateLogView.h"

#include "app/DisplayText.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>

MemoStateLog::MemoStateLog(QPlainTextEdit& memo) : memo_(memo) {}

void MemoStateLog::Clear() {
    memo_.clear();
}

void MemoStateLog::InsertLine(std::string_view text) {
    // Clients end lines with CR LF, LF or CR; each is one line break here.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QString entry = DisplayText(text);
    entry.replace(lineBreak, QStringLiteral("\n"));
    entry += QLatin1Char('\n');

    // A log line is no edit of the operator's: it leaves nothing to undo.
    QTextDocument* document = memo_.document();
    document->setUndoRedoEnabled(false);
    QTextCursor top(document);
    top.movePosition(QTextCursor::Start);
    top.insertText(entry);
    document->setUndoRedoEnabled(true);
}
