#include "desktop/InputBox.h"
#include "desktop/ScreenCentre.h"

#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace desktop {
namespace {

constexpr int kMaxTextLength = 255;

// Dialog units of a font: a quarter of its average letter width across, an
// eighth of its height down.
class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        const QString letters =
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        // Adding half the divisor rounds to nearest: a total advance of 390 over 52 letters gives
        // (390 + 26) / 52 = 8, not 7.
        averageWidth_ = (metrics.horizontalAdvance(letters) + letters.size() / 2) / letters.size();
        height_ = metrics.height();
    }

    // Multiplying first keeps the fraction: 50 units at width 7 give 350 / 4 = 87, where 7 / 4
    // first would give 50.
    int Across(int units) const { return units * averageWidth_ / 4; }
    int Down(int units) const { return units * height_ / 8; }

  private:
    int averageWidth_ = 0;
    int height_ = 0;
};

class InputDialog : public QDialog {
  public:
    InputDialog(const QString& caption, const QString& prompt, const QString& def) {
        setWindowTitle(caption);
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
        const DialogUnits units(font());

        auto* label = new QLabel(prompt, this);
        label->setWordWrap(true);
        // The width is fixed and the height practically unbounded, so a long prompt wraps and
        // pushes everything below it down.
        const QRect promptArea = fontMetrics().boundingRect(QRect(0, 0, units.Across(164), 0x7fff),
                                                            Qt::TextWordWrap, prompt);
        label->setGeometry(units.Across(8), units.Down(8), promptArea.width(), promptArea.height());

        edit_ = new QLineEdit(def, this);
        edit_->setMaxLength(kMaxTextLength);
        // QRect::bottom() is the last row inside, hence the + 1 before the gap of 5 pixels.
        edit_->setGeometry(label->x(), label->geometry().bottom() + 1 + 5, units.Across(164),
                           edit_->sizeHint().height());
        edit_->selectAll();

        const int buttonTop = edit_->geometry().bottom() + 1 + 15;
        const QSize buttonSize(units.Across(50), units.Down(14));
        auto* ok = new QPushButton(QStringLiteral("OK"), this);
        ok->setDefault(true);
        ok->setGeometry(QRect(QPoint(units.Across(38), buttonTop), buttonSize));
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        cancel->setGeometry(QRect(QPoint(units.Across(92), buttonTop), buttonSize));
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

        setFixedSize(units.Across(180), buttonTop + buttonSize.height() + 13);
        // Needs the final size, so it follows setFixedSize.
        CentreOnScreen(*this);
        edit_->setFocus();
    }

    QString Text() const { return edit_->text(); }

  private:
    QLineEdit* edit_ = nullptr;
};

} // namespace

QString InputBox(const QString& caption, const QString& prompt, const QString& def) {
    return InputQuery(caption, prompt, def).value_or(def);
}

std::optional<QString> InputQuery(const QString& caption, const QString& prompt,
                                  const QString& value) {
    InputDialog dialog(caption, prompt, value);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Text();
}

} // namespace desktop
