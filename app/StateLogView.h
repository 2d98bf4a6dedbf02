#pragma once

#include "relay/Views.h"

#include <QTimer>

class QPlainTextEdit;

// The state log as the text of a multi-line view, newest entry on top.
class MemoStateLog : public relay::StateLog {
  public:
    // A longer line is shown as several paragraphs, broken where wrapping
    // could break it: the view lays out a paragraph whole, and again whenever
    // an entry is put above it. A flood's texts merged into one read once made
    // a paragraph of 256 KiB and seconds of stalled event loop; this is about
    // 25 wrapped lines at the view's width.
    static constexpr qsizetype kLongestParagraph = 2048;

    explicit MemoStateLog(QPlainTextEdit& memo);

    void Clear() override;
    void InsertLine(std::string_view text) override;

  private:
    void HoldPainting();
    void PaintHeldFrame();
    void SetPainting(bool on);

    QPlainTextEdit& memo_;
    QTimer frame_;
};
