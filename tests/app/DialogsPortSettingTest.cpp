/*
 * Runs the port command over its real Qt dialogs, once with a valid entry and once with a bad one,
 * and checks both what the operator sees and what the settings file then holds. Each answer is
 * registered with AnswerModal before the command runs, since the command itself opens the dialog.
 * The answers only copy captions and texts out; the comparisons follow once the command has
 * returned. Both tests work on a set.ini in a temporary directory of their own.
 */
#include "app/PortSetting.h"
#include "control/Settings.h"
#include "tests/app/DialogAnswer.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <sstream>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace

// The command over the real dialogs, answered as the operator would.
class PortSettingTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { QCoreApplication::setApplicationName("Tobel Parlan 1.0 - Server"); }

    void storesWhatTheOperatorConfirms() {
        QTemporaryDir dir;
        const std::string path = dir.filePath("set.ini").toStdString();
        QString caption, prompt;
        AnswerModal([&](QDialog& dialog) {
            caption = dialog.windowTitle();
            prompt = dialog.findChild<QLabel*>()->text();
            QTest::keyClicks(dialog.focusWidget(), "2000");
            PressKey(dialog, Qt::Key_Return);
        });
        WindowPortDialogs dialogs;
        control::RunPortCommand(dialogs, path);
        QCOMPARE(caption, QStringLiteral("Настройка порта"));
        QCOMPARE(prompt, QStringLiteral("Укажите порт для соединения:"));
        QCOMPARE(control::ReadPort(path), 2000);
    }

    void reportsABadEntryInAMessageBox() {
        QTemporaryDir dir;
        const std::string path = dir.filePath("set.ini").toStdString();
        std::ofstream(path) << "[Set]\nPort=1234\n";
        QString message;
        AnswerModal([&](QDialog& input) {
            QTest::keyClicks(input.focusWidget(), "abc");
            // This second answer has to be in place before Return goes to the input, because that
            // key press brings up the message box.
            AnswerModal([&](QDialog& box) {
                message = static_cast<QMessageBox&>(box).text();
                PressKey(box, Qt::Key_Return);
            });
            PressKey(input, Qt::Key_Return);
        });
        WindowPortDialogs dialogs;
        control::RunPortCommand(dialogs, path);
        QCOMPARE(message, QStringLiteral("Параметры порта заданы неверно"));
        // Comparing the whole file shows that the refused entry left it unchanged.
        QCOMPARE(ReadFile(path), std::string("[Set]\nPort=1234\n"));
    }
};

QTEST_MAIN(PortSettingTest)
#include "DialogsPortSettingTest.moc"
