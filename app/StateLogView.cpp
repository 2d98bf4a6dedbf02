#include "app/StateLogView.h"

#include "app/DisplayText.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStringView>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>

#include <chrono>

namespace {

// A busy server logs thousands of lines a second; nobody sees more than one
// picture of them per screen refresh.
constexpr std::chrono::milliseconds kFrame(16);

// Where the paragraph that starts at `from` ends: the last place before the
// limit where wrapping could break the line, or else between two characters.
qsizetype ParagraphEnd(QTextBoundaryFinder& wrapPlaces, QTextBoundaryFinder& characters,
                       qsizetype from) {
    qsizetype limit = from + MemoStateLog::kLongestParagraph;
    wrapPlaces.setPosition(limit);
    if (!wrapPlaces.isAtBoundary()) {
        qsizetype place = wrapPlaces.toPreviousBoundary();
        if (place > from + MemoStateLog::kLongestParagraph / 2)
            return place;
        characters.setPosition(limit);
        if (!characters.isAtBoundary()) {
            place = characters.toPreviousBoundary();
            if (place > from)
                return place;
        }
    }
    return limit;
}

// Appends a line of the entry, as paragraphs no longer than the limit.
void AppendLine(QString& entry, const QString& line) {
    if (line.size() <= MemoStateLog::kLongestParagraph) {
        entry += line;
        return;
    }
    QTextBoundaryFinder wrapPlaces(QTextBoundaryFinder::Line, line);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, line);
    qsizetype from = 0;
    while (line.size() - from > MemoStateLog::kLongestParagraph) {
        qsizetype end = ParagraphEnd(wrapPlaces, characters, from);
        entry += QStringView(line).sliced(from, end - from);
        entry += QLatin1Char('\n');
        from = end;
    }
    entry += QStringView(line).sliced(from);
}

} // namespace

MemoStateLog::MemoStateLog(QPlainTextEdit& memo) : memo_(memo) {
    frame_.setSingleShot(true);
    frame_.setInterval(kFrame);
    QObject::connect(&frame_, &QTimer::timeout, [this] { PaintHeldFrame(); });
}

void MemoStateLog::Clear() {
    memo_.clear();
}

void MemoStateLog::InsertLine(std::string_view text) {
    // Clients end lines with CR LF, LF or CR; each is one line break here.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QString entry;
    for (const QString& line : DisplayText(text).split(lineBreak)) {
        AppendLine(entry, line);
        entry += QLatin1Char('\n');
    }

    // A log line is no edit of the operator's: it leaves nothing to undo.
    QTextDocument* document = memo_.document();
    document->setUndoRedoEnabled(false);
    QTextCursor top(document);
    // Inside an edit block the insertion lays nothing out; the view lays out
    // only the lines it shows, when it paints.
    top.beginEditBlock();
    top.insertText(entry);
    top.endEditBlock();
    document->setUndoRedoEnabled(true);
    HoldPainting();
}

// The first line after a quiet spell is painted at once; lines that follow it
// within a frame are painted together when the frame ends.
void MemoStateLog::HoldPainting() {
    if (frame_.isActive()) {
        SetPainting(false);
        return;
    }
    frame_.start();
}

void MemoStateLog::PaintHeldFrame() {
    if (memo_.viewport()->updatesEnabled())
        return;
    SetPainting(true);
    frame_.start();
}

// The text area and the scroll bars, never the view itself: a view that is a
// window of its own would not paint again once its updates were turned back on.
void MemoStateLog::SetPainting(bool on) {
    memo_.viewport()->setUpdatesEnabled(on);
    memo_.verticalScrollBar()->setUpdatesEnabled(on);
    memo_.horizontalScrollBar()->setUpdatesEnabled(on);
}
