#pragma once

#include "control/Lifecycle.h"
#include "net/ServerSocket.h"

#include <QMainWindow>

#include <memory>

class QAction;
class QListWidget;
class QMenu;
class QMenuBar;
class QSocketNotifier;
class QStatusBar;
class QToolButton;
class ListBoxUserList;
class MemoStateLog;
class TMemo;
class TTabControl;
class TToolBar;
class WindowCommandState;
namespace history {
class Store;
}
namespace server {
class Server;
}

// The operator's main window.
class TForm1 : public QMainWindow {
  public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    TTabControl* TabControl1;
    QListWidget* ListBox1;
    TMemo* Memo1;
    QMenuBar* MainMenu1;
    QMenu* N1;
    QAction* N2;
    QAction* N3;
    QMenu* N4;
    QAction* N5;
    QAction* N6;
    QMenu* N7;
    QAction* N9;
    TToolBar* ToolBar1;
    QToolButton* SpeedButton1;
    QToolButton* SpeedButton2;
    QWidget* ToolButton1;
    QToolButton* SpeedButton3;
    QToolButton* SpeedButton4;
    QWidget* ToolButton2;
    QWidget* ToolButton3;
    QWidget* ToolButton4;
    QToolButton* SpeedButton6;
    QMenu* N10;
    QAction* N11;
    QWidget* ToolButton5;
    QWidget* ToolButton6;
    QToolButton* SpeedButton7;
    net::ServerSocket ServerSocket1;
    QStatusBar* StatusBar1;

    void TabControl1Change(QObject* Sender);
    void N2Click(QObject* Sender);
    void SpeedButton1Click(QObject* Sender);
    void N3Click(QObject* Sender);
    void SpeedButton2Click(QObject* Sender);
    void N5Click(QObject* Sender);
    void SpeedButton3Click(QObject* Sender);
    void N6Click(QObject* Sender);
    void SpeedButton4Click(QObject* Sender);
    void N11Click(QObject* Sender);
    void SpeedButton7Click(QObject* Sender);
    void ServerSocket1ClientRead(QObject* Sender, net::ClientSocket& Socket);
    void ServerSocket1ClientDisconnect(QObject* Sender, net::ClientSocket& Socket);
    void Memo1KeyPress(QObject* Sender, char& Key);
    void Memo1Click(QObject* Sender);
    void Memo1DblClick(QObject* Sender);
    void FormCloseQuery(QObject* Sender, bool& CanClose);
    void ServerSocket1ClientConnect(QObject* Sender, net::ClientSocket& Socket);
    void FormCreate(QObject* Sender);
    void N9Click(QObject* Sender);
    void SpeedButton6Click(QObject* Sender);

    // Where Start takes its port from; set.ini beside the executable unless
    // replaced, as the tests do.
    void SetPortSource(control::Lifecycle::PortSource source);
    // Likewise for the limits of set.ini's [Limits].
    void SetLimitsSource(control::Lifecycle::LimitsSource source);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void CreateMenu();
    void CreateToolBar();
    void CreateViews();
    void BindHandlers();
    void BindServer();
    void ShowPage(int index);

    std::unique_ptr<ListBoxUserList> usersView_;
    std::unique_ptr<relay::UserList> users_;
    std::unique_ptr<MemoStateLog> log_;
    std::unique_ptr<WindowCommandState> commands_;
    // Before the server, which keeps texts in it until it goes.
    std::unique_ptr<history::Store> history_;
    std::unique_ptr<server::Server> server_;
    QSocketNotifier* serverEvents_ = nullptr;
    bool centred_ = false;
};

extern TForm1* Form1;
