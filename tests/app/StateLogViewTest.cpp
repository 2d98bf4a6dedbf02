// The state log view: entries newest first whatever their pace, nothing an
// undo can take back, and a view that paints again after a burst.

#include "app/StateLogView.h"
#include "app/Memo.h"

#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <memory>
#include <string>

// QTest passes table values through QVariant, so a std::string column needs a declared metatype.
Q_DECLARE_METATYPE(std::string)

namespace {

constexpr int kLimit = MemoStateLog::kLongestParagraph;

std::string Repeated(std::string_view piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Counts the paints of a view's text area.
class PaintCounter : public QObject {
  public:
    int paints = 0;

  protected:
    // Returning false lets the event go on to the viewport, so counting does not stop the painting
    // it counts.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

class StateLogViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TMemo> memo;
    // Works on the memo, so it is declared after it and cleanup() resets it first.
    std::unique_ptr<MemoStateLog> log;
    PaintCounter counter;

    void InsertBurst(int count) {
        for (int i = 0; i < count; ++i)
            log->InsertLine("entry " + std::to_string(i));
    }

    // Waits for the view to paint with every entry so far in it.
    bool PaintedAfterwards() {
        counter.paints = 0;
        // A paint alone is not enough: the viewport must also accept updates again, which a view
        // still holding back its painting would not.
        return QTest::qWaitFor(
            [&] { return counter.paints > 0 && memo->viewport()->updatesEnabled(); }, 2000);
    }

  private slots:
    void init() {
        memo = std::make_unique<TMemo>();
        memo->resize(680, 352);
        memo->viewport()->installEventFilter(&counter);
        log = std::make_unique<MemoStateLog>(*memo);
        memo->show();
        QVERIFY(QTest::qWaitForWindowExposed(memo.get()));
    }

    void cleanup() {
        log.reset();
        memo.reset();
    }

    void aBurstIsKeptNewestFirstAndPaintedOnceItEnds() {
        InsertBurst(500);
        // Every entry ends in a line break, so 500 entries leave one empty block after them, 501
        // in all. Entry i stands at block 499 - i.
        QCOMPARE(memo->document()->blockCount(), 501);
        QCOMPARE(memo->document()->firstBlock().text(), QString("entry 499"));
        QCOMPARE(memo->document()->findBlockByNumber(499).text(), QString("entry 0"));
        QVERIFY(PaintedAfterwards());

        log->InsertLine("after the burst");
        QVERIFY(PaintedAfterwards());
        QCOMPARE(memo->verticalScrollBar()->value(), 0);
    }

    void lineBreaksOfEveryKindSplitAnEntry() {
        log->InsertLine("older");
        log->InsertLine("a\r\nb\nc\rd");
        // The pair \r\n counts as one break, so no empty line appears between a and b. The pieces
        // keep their own order while the entry as a whole goes above the older one.
        QCOMPARE(memo->toPlainText(), QString("a\nb\nc\nd\nolder\n"));
    }

    // A flood's merged texts make one entry of up to 256 KiB. Shown as one
    // paragraph, it was laid out again under every later entry, for up to a
    // second each time.
    void aLongLineIsShownInParagraphsThatKeepEveryCharacter_data() {
        QTest::addColumn<std::string>("line");
        QTest::addColumn<bool>("breaksAfterSpaces");
        QTest::addColumn<int>("paragraphs");
        QTest::newRow("at the limit") << std::string(kLimit, 'x') << false << 1;
        QTest::newRow("one long word") << std::string(2 * kLimit + 5, 'x') << false << 3;
        QTest::newRow("merged texts")
            << Repeated("#MFlooder: 0123456789 abc", 12000) << true << 148;
        // Each piece is six characters but eleven bytes in UTF-8. The paragraph limit is checked
        // against QString sizes, so 6000 characters count here, not 11000 bytes.
        QTest::newRow("words") << Repeated("слово ", 1000) << true << 3;
        // The leading x starts each surrogate pair at an odd offset, so a cut at an even offset
        // would fall inside a pair.
        QTest::newRow("emoji, two units each")
            << "x" + Repeated("\xF0\x9F\x98\x80", 3000) << false << 3;
        // The same shift puts each combining accent at an even offset, where a cut would part it
        // from its letter.
        QTest::newRow("accents, two characters each")
            << "x" + Repeated("e\xCC\x81", 3000) << false << 3;
        // A break after the only space would leave a first paragraph of 6 characters, which the
        // half-limit check below refuses. The word has to be cut instead, still giving two
        // paragraphs.
        QTest::newRow("a word past half the limit")
            << "start " + std::string(kLimit, 'x') << false << 2;
    }

    void aLongLineIsShownInParagraphsThatKeepEveryCharacter() {
        QFETCH(std::string, line);
        QFETCH(bool, breaksAfterSpaces);
        QFETCH(int, paragraphs);
        log->InsertLine("older");
        log->InsertLine("short\r\n" + line);

        QTextDocument* document = memo->document();
        QCOMPARE(document->firstBlock().text(), QString("short"));
        QString joined;
        int count = 0;
        // The walk covers the blocks between "short" and "older", the paragraphs of the long line.
        // Should "older" be missing, the walk reaches an invalid block whose text is empty, and
        // the check for empty text ends the test.
        for (QTextBlock block = document->firstBlock().next(); block.text() != "older";
             block = block.next(), ++count) {
            QString text = block.text();
            QVERIFY2(text.size() <= kLimit, qPrintable(QString::number(text.size())));
            QVERIFY(!text.isEmpty());
            QVERIFY(!text.front().isLowSurrogate() && !text.front().isMark());
            // The last paragraph holds whatever remains, so only those before it must be over half
            // full and, where the row asks for it, end in a space.
            if (block.next().text() != "older") {
                QVERIFY(text.size() > kLimit / 2);
                if (breaksAfterSpaces)
                    QVERIFY(text.endsWith(' '));
            }
            joined += text;
        }
        QCOMPARE(joined, QString::fromUtf8(line.data(), qsizetype(line.size())));
        QCOMPARE(count, paragraphs);
    }

    void undoTakesBackNoEntry() {
        log->InsertLine("first");
        memo->setFocus();
        memo->SetSelStart(0);
        QTest::keyClick(memo.get(), Qt::Key_Delete); // an edit of the operator's
        log->InsertLine("second");
        // With a history kept, one undo could remove "second" and the other bring back the deleted
        // f. Neither may happen, so the text stays "second" above "irst".
        memo->undo();
        memo->undo();
        QCOMPARE(memo->toPlainText(), QString("second\nirst\n"));
        QVERIFY(!memo->document()->isUndoAvailable());
    }

    void emptyingDuringABurstLeavesAnEmptyViewThatPaints() {
        InsertBurst(50);
        log->Clear();
        QVERIFY(memo->toPlainText().isEmpty());
        QVERIFY(PaintedAfterwards());
        log->InsertLine("after Stop");
        QCOMPARE(memo->toPlainText(), QString("after Stop\n"));
    }

    // Laying out every entry as it comes costs kilobytes per line; a long log
    // is laid out only where it is seen.
    void onlyTheShownEntriesAreLaidOut() {
        InsertBurst(2000);
        QVERIFY(PaintedAfterwards());
        QVERIFY(memo->document()->firstBlock().layout()->lineCount() > 0);
        // A block that has not been laid out has no lines. Block 1000 lies far below the 352
        // pixels of the view, so it must still be in that state.
        QCOMPARE(memo->document()->findBlockByNumber(1000).layout()->lineCount(), 0);

        memo->hide();
        log->InsertLine("while hidden");
        log->InsertLine("still hidden");
        // Nothing is seen while the memo is hidden, so even the two topmost entries wait for their
        // layout.
        for (int block : {0, 1})
            QCOMPARE(memo->document()->findBlockByNumber(block).layout()->lineCount(), 0);
    }
};

QTEST_MAIN(StateLogViewTest)
#include "StateLogViewTest.moc"
