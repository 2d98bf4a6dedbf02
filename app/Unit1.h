#pragma once

#include "admin/Room.h"
#include "net/ServerSocket.h"
#include "relay/UserList.h"
#include "relay/Views.h"
#include "server/Moderation.h"
#include "server/Server.h"

#include <QMainWindow>

#include <memory>
#include <optional>
#include <string>

class QAction;
class QListWidget;
class QMenu;
class QMenuBar;
class QPoint;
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

// The operator's main window.
class TForm1 : public QMainWindow {
    // The log that the relay writes to, shown in Memo1 once it exists.
    class FormLog final : public relay::StateLog {
      public:
        // Not owned. Null until BindServer and again once the destructor has detached it; lines
        // that arrive in between are dropped.
        relay::StateLog* view = nullptr;
        void Clear() override {
            if (view)
                view->Clear();
        }
        void InsertLine(std::string_view text) override {
            if (view)
                view->InsertLine(text);
        }
    };
    // The listener's three events reach the relay through the handlers below.
    class FormEvents final : public server::ClientEvents {
      public:
        explicit FormEvents(TForm1& form) : form_(form) {}
        // The relay argument is not used here: the handler asks server_ for its relay.
        void ClientConnect(net::ClientSocket& client, relay::Relay&) override {
            form_.ServerSocket1ClientConnect(nullptr, client);
        }
        void ClientRead(net::ClientSocket& client, relay::Relay&) override {
            form_.ServerSocket1ClientRead(nullptr, client);
        }
        void ClientDisconnect(net::ClientSocket& client, relay::Relay&) override {
            form_.ServerSocket1ClientDisconnect(nullptr, client);
        }

      private:
        TForm1& form_;
    };

    // Declared before the components: ServerSocket1 is the server's listener.
    // The history goes after the server, which keeps texts in it until it goes.
    std::unique_ptr<history::Store> history_;
    relay::UserList users_;
    FormLog log_;
    FormEvents events_{*this};
    // Between the server and the handlers: sees every connect and checks bans.
    server::Moderation moderation_{events_, users_};
    server::Server server_;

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
    // ListBox1's context menu: kick the name's connection, ban its address.
    QMenu* PopupMenu1;
    QAction* N12;
    QAction* N13;
    // Refers into server_, so it has to stay declared after it.
    net::ServerSocket& ServerSocket1;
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
    void ListBox1ContextPopup(QObject* Sender, const QPoint& MousePos);
    void N12Click(QObject* Sender);
    void N13Click(QObject* Sender);

    // Where Start takes its settings from; set.ini unless replaced, as the
    // tests do.
    void SetSettingsSource(server::SettingsSource source);
    // Where the history is kept from the first Start on: set.ini's
    // [History] unless replaced, as the tests do; an empty path keeps none.
    void SetHistoryFile(std::string path) { historyFile_ = std::move(path); }
    // Where the bans are kept from the first Start on: beside the history
    // unless replaced, as the tests do.
    void SetBanFile(std::string path) { banFile_ = std::move(path); }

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
    void CreatePopupMenu();
    // Open the history and the ban file at the first Start, when set.ini is
    // first read.
    void OpenHistory();
    void OpenModeration();
    // A refusal in an error box, what was done in the state log.
    void ShowModeration(const admin::CommandResult& result);

    std::unique_ptr<ListBoxUserList> usersView_;
    std::unique_ptr<MemoStateLog> memoLog_;
    std::unique_ptr<WindowCommandState> commands_;
    QSocketNotifier* serverEvents_ = nullptr;
    bool centred_ = false;
    std::optional<std::string> historyFile_;
    bool historyOpen_ = false;
    std::optional<std::string> banFile_;
    bool moderationOpen_ = false;
    // The connection whose name the context menu was opened on.
    std::optional<admin::ConnectionInfo> popupTarget_;
};

extern TForm1* Form1;
