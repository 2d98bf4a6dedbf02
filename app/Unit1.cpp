/*
 * Builds the main window and joins it to the relay server, in both directions. Operator actions
 * run through the lambdas of BindHandlers to the click handlers, where each tool bar button
 * forwards to the handler of its menu item. Network activity arrives through a socket notifier
 * that calls the server from the window's own event loop. The server answers through three view
 * objects made in BindServer: the user list, the state log and the enabled state of the commands.
 * Controls must exist before they are bound, and the views are detached in the destructor before
 * they are destroyed.
 */
#include "app/Unit1.h"

#include "app/CommandView.h"
#include "app/Fonts.h"
#include "app/Memo.h"
#include "app/Pictures.h"
#include "app/PortSetting.h"
#include "app/StateLogView.h"
#include "app/TabControl.h"
#include "app/ToolBar.h"
#include "app/Unit2.h"
#include "app/UserListView.h"
#include "desktop/ErrorReport.h"
#include "desktop/InputBox.h"
#include "desktop/ScreenCentre.h"
#include "net/ClientSocket.h"
#include "server/History.h"
#include "server/Server.h"

#include "ParlanVersion.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QToolButton>

#include <exception>

// The constructor sets this itself, and the tool bar handlers reach the menu handlers through it.
TForm1* Form1 = nullptr;

namespace {

// The tool bar takes y 0 to 29, and the tab control starts at 30 and is 402 high, so it ends at
// 432 and leaves 2 pixels of the 434 free.
constexpr int kClientWidth = 688;
constexpr int kClientHeight = 434;
constexpr int kItemHeight = 16;

// The desktop's own font, held against the window's font.
QFont SystemFont() {
    QFont font = QApplication::font();
    // Marks every property as explicitly set. Without it a child widget given this font would
    // still inherit unset properties, such as the bold weight, from the window's font.
    font.setResolveMask(QFont::AllPropertiesResolved);
    return font;
}

// Keeps the width the base delegate measures and replaces only the height, so each row is 16
// pixels high whatever the font. That also meets the promise made by setUniformItemSizes on the
// list.
class FixedHeightItems : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), kItemHeight};
    }
};

// Captions show "&" as it stands: nothing is a mnemonic here.
QString Caption(const char* text) {
    // Qt shows "&&" as one ampersand and takes a single one as a shortcut mark, so "A&B" is passed
    // on as "A&&B".
    return QString::fromUtf8(text).replace(QLatin1Char('&'), QLatin1String("&&"));
}

QAction* AddItem(QMenu* menu, const char* name, const char* text, Picture picture) {
    QAction* item = menu->addAction(PictureIcon(picture), Caption(text));
    item->setObjectName(name);
    // Set on the item itself because a platform or application setting may otherwise hide icons in
    // menus.
    item->setIconVisibleInMenu(true);
    return item;
}

QMenu* AddMenu(QMenuBar* bar, const char* name, const char* text) {
    QMenu* menu = bar->addMenu(Caption(text));
    menu->setObjectName(name);
    menu->menuAction()->setObjectName(name);
    menu->setFont(SystemFont());
    return menu;
}

} // namespace

// Members are initialised in the order the class declares them, not in the order of this list. As
// ServerSocket1 is obtained from server_, server_ has to be declared ahead of it.
TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      server_(
          users_, log_, [](const std::string& message) { desktop::ReportError(message); },
          server::SettingsFromFile, &moderation_),
      ServerSocket1(server_.Listener()) {
    // Must come before FormCreate, which goes through Form1.
    Form1 = this;
    setObjectName("Form1");
    setWindowTitle(QString::fromUtf8(version::kFileDescription));
    setWindowIcon(PictureIcon(Picture::ApplicationIcon));
    setFont(BoldFormFont());

    auto* client = new QWidget(this);
    client->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(client);
    // The order counts: the views and the tool bar are children of the central widget, and the
    // popup menu is a child of ListBox1.
    CreateViews();
    CreateToolBar();
    CreateMenu();
    CreatePopupMenu();
    // The window takes the size its layout asks for, the fixed client area plus the menu bar, and
    // cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    setTabOrder(TabControl1, ListBox1);
    setTabOrder(ListBox1, Memo1);
    TabControl1->setFocus();

    // Runs after the Create methods because it collects the pointers they store; called earlier it
    // would pass on controls that do not exist yet.
    BindServer();
    BindHandlers();
    FormCreate(this);
}

TForm1::~TForm1() {
    // The listener's events name the views; it closes before they go.
    delete serverEvents_;
    ServerSocket1.Close();
    server_.WebPage().Close();
    // users_, log_ and server_ hold plain pointers to objects this window owns. Once these are
    // cleared, the members can be destroyed in any order without one reaching a view that is
    // already gone.
    server_.SetObserver(nullptr);
    users_.SetView(nullptr);
    log_.view = nullptr;
    // Another window may have become Form1 since; its pointer is left alone.
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::CreateMenu() {
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName("MainMenu1");
    MainMenu1->setFont(SystemFont());
    setMenuBar(MainMenu1);

    N1 = AddMenu(MainMenu1, "N1", "Сервер");
    N2 = AddItem(N1, "N2", "Старт", Picture::Start);
    N3 = AddItem(N1, "N3", "Стоп", Picture::Stop);
    // Matches the stopped state in which the window opens; from BindServer on, WindowCommandState
    // looks after the commands.
    N3->setEnabled(false);
    N4 = AddMenu(MainMenu1, "N4", "Вид");
    N5 = AddItem(N4, "N5", "Список пользователей", Picture::List);
    N6 = AddItem(N4, "N6", "Состояние", Picture::List);
    N10 = AddMenu(MainMenu1, "N10", "Настройка");
    N11 = AddItem(N10, "N11", "Порт", Picture::Magnifier);
    N7 = AddMenu(MainMenu1, "N7", "Справка");
    N9 = AddItem(N7, "N9", "О программе", Picture::Flag);
}

void TForm1::CreatePopupMenu() {
    PopupMenu1 = new QMenu(ListBox1);
    PopupMenu1->setObjectName("PopupMenu1");
    PopupMenu1->setFont(SystemFont());
    N12 = PopupMenu1->addAction(Caption("Отключить"));
    N12->setObjectName("N12");
    N13 = PopupMenu1->addAction(Caption("Заблокировать…"));
    N13->setObjectName("N13");
    // With this policy the list opens no menu of its own but emits customContextMenuRequested,
    // which leaves ListBox1ContextPopup to decide whether there is anything to act on.
    ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
}

// The x values are running sums of 23 for a button and 8 for a gap: two buttons end at 46, two
// gaps at 62, the next two buttons at 108. Adding or removing a control means moving all those to
// its right.
void TForm1::CreateToolBar() {
    ToolBar1 = new TToolBar(centralWidget());
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setGeometry(0, 0, kClientWidth, 29);
    SpeedButton1 = ToolBar1->AddButton("SpeedButton1", 0, "Старт", PictureIcon(Picture::Start));
    SpeedButton2 = ToolBar1->AddButton("SpeedButton2", 23, "Стоп", PictureIcon(Picture::Stop));
    SpeedButton2->setEnabled(false);
    ToolButton1 = ToolBar1->AddSeparator("ToolButton1", 46);
    ToolButton2 = ToolBar1->AddSeparator("ToolButton2", 54);
    SpeedButton3 =
        ToolBar1->AddButton("SpeedButton3", 62, "Список пользователей", PictureIcon(Picture::List));
    SpeedButton4 = ToolBar1->AddButton("SpeedButton4", 85, "Состояние", PictureIcon(Picture::List));
    ToolButton4 = ToolBar1->AddSeparator("ToolButton4", 108);
    ToolButton3 = ToolBar1->AddSeparator("ToolButton3", 116);
    SpeedButton7 = ToolBar1->AddButton("SpeedButton7", 124, "Настройка порта",
                                       PictureIcon(Picture::Magnifier));
    ToolButton5 = ToolBar1->AddSeparator("ToolButton5", 147);
    ToolButton6 = ToolBar1->AddSeparator("ToolButton6", 155);
    SpeedButton6 =
        ToolBar1->AddButton("SpeedButton6", 163, "О программе", PictureIcon(Picture::Flag));
}

void TForm1::CreateViews() {
    TabControl1 = new TTabControl(centralWidget());
    TabControl1->setObjectName("TabControl1");
    TabControl1->setGeometry(0, 30, kClientWidth, 402);
    TabControl1->Tabs->addTab(QString::fromUtf8("Список пользователей"));
    TabControl1->Tabs->addTab(QString::fromUtf8("Состояние"));
    TabControl1->SetTabIndex(0);

    // The list and the memo cover the same rectangle, and ShowPage keeps one of them visible. The
    // list starts out as the visible one, in step with tab 0.
    ListBox1 = new QListWidget(TabControl1);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setGeometry(4, 27, 680, 352);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setUniformItemSizes(true);
    ListBox1->setItemDelegate(new FixedHeightItems(ListBox1));

    Memo1 = new TMemo(TabControl1);
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(4, 27, 680, 352);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->hide();

    StatusBar1 = new QStatusBar(TabControl1);
    StatusBar1->setObjectName("StatusBar1");
    // Sits directly under the page: 27 + 352 = 379.
    StatusBar1->setGeometry(4, 379, 680, 19);
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFont(SystemFont());
    // The length is passed along because a string_view does not promise a terminating zero.
    StatusBar1->showMessage(QString::fromUtf8(kStatusStopped.data(), kStatusStopped.size()));
}

void TForm1::BindServer() {
    usersView_ = std::make_unique<ListBoxUserList>(*ListBox1);
    users_.SetView(usersView_.get());
    memoLog_ = std::make_unique<MemoStateLog>(*Memo1);
    log_.view = memoLog_.get();
    // Filled by position, so the order must follow the fields of CommandControls: first the
    // controls for Start and the port, then those for Stop, then the status bar.
    commands_ = std::make_unique<WindowCommandState>(
        CommandControls{N2, SpeedButton1, N11, SpeedButton7, N3, SpeedButton2, StatusBar1});
    server_.SetObserver(commands_.get());

    serverEvents_ = new QSocketNotifier(server_.EventHandle(), QSocketNotifier::Read, this);
    // ProcessEvents runs on the thread of the event loop, so what it triggers may touch widgets
    // directly. It also holds up the window for as long as it runs.
    connect(serverEvents_, &QSocketNotifier::activated, this, [this] { server_.ProcessEvents(); });
}

void TForm1::BindHandlers() {
    TabControl1->OnChange = [this] { TabControl1Change(TabControl1); };
    connect(N2, &QAction::triggered, this, [this] { N2Click(N2); });
    connect(N3, &QAction::triggered, this, [this] { N3Click(N3); });
    connect(N5, &QAction::triggered, this, [this] { N5Click(N5); });
    connect(N6, &QAction::triggered, this, [this] { N6Click(N6); });
    connect(N11, &QAction::triggered, this, [this] { N11Click(N11); });
    connect(N9, &QAction::triggered, this, [this] { N9Click(N9); });
    connect(N12, &QAction::triggered, this, [this] { N12Click(N12); });
    connect(N13, &QAction::triggered, this, [this] { N13Click(N13); });
    connect(ListBox1, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ListBox1ContextPopup(ListBox1, at); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(SpeedButton1); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(SpeedButton2); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(SpeedButton3); });
    connect(SpeedButton4, &QToolButton::clicked, this, [this] { SpeedButton4Click(SpeedButton4); });
    connect(SpeedButton7, &QToolButton::clicked, this, [this] { SpeedButton7Click(SpeedButton7); });
    connect(SpeedButton6, &QToolButton::clicked, this, [this] { SpeedButton6Click(SpeedButton6); });
    Memo1->OnKeyPress = [this](char& key) { Memo1KeyPress(Memo1, key); };
    Memo1->OnClick = [this] { Memo1Click(Memo1); };
    Memo1->OnDblClick = [this] { Memo1DblClick(Memo1); };
}

void TForm1::SetSettingsSource(server::SettingsSource source) {
    server_.SetSettingsSource(std::move(source));
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Closing is allowed unless FormCloseQuery changes this; a refused event leaves the window
    // open.
    bool CanClose = true;
    FormCloseQuery(this, CanClose);
    event->setAccepted(CanClose);
}

// Centred on the desktop when first shown.
void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window can be shown more than once; later shows keep the place the operator moved it to.
    if (centred_)
        return;
    centred_ = true;
    desktop::CentreOnScreen(*this);
}

// Page 0 is the user list, page 1 the state log.
void TForm1::ShowPage(int index) {
    // TabIndex gives -1 when no tab is selected; the page on display then stays.
    if (index != 0 && index != 1)
        return;
    Memo1->setVisible(index == 1);
    ListBox1->setVisible(index == 0);
}

void TForm1::TabControl1Change(QObject*) {
    ShowPage(TabControl1->TabIndex());
}

void TForm1::N2Click(QObject* Sender) {
    // History and bans are set up before the server listens, so they are in place for the first
    // connection. Both calls do their work only on the first Start.
    OpenHistory();
    OpenModeration();
    try {
        server_.Start();
    } catch (const std::exception& error) {
        desktop::ReportError(error.what());
        // Nothing listens, so the commands must not say it does: back to
        // stopped, where the port can be changed and Start given again.
        N3Click(Sender);
    }
}

// Like the other tool bar handlers, runs the menu item's handler, so a change to the command
// belongs there and reaches both controls.
void TForm1::SpeedButton1Click(QObject* Sender) {
    Form1->N2Click(Sender);
}

void TForm1::N3Click(QObject*) {
    // Also reached from N2Click after a failed Start, so this call has to cope with a server that
    // is not listening.
    server_.Stop();
}

void TForm1::SpeedButton2Click(QObject* Sender) {
    Form1->N3Click(Sender);
}

void TForm1::N5Click(QObject*) {
    // Writing the index does not raise OnChange, so the page has to be switched explicitly.
    TabControl1->SetTabIndex(0);
    ShowPage(0);
}

void TForm1::SpeedButton3Click(QObject* Sender) {
    Form1->N5Click(Sender);
}

void TForm1::N6Click(QObject*) {
    TabControl1->SetTabIndex(1);
    ShowPage(1);
}

void TForm1::SpeedButton4Click(QObject* Sender) {
    Form1->N6Click(Sender);
}

void TForm1::N11Click(QObject*) {
    RunPortSetting();
}

void TForm1::SpeedButton7Click(QObject* Sender) {
    Form1->N11Click(Sender);
}

void TForm1::ServerSocket1ClientRead(QObject*, net::ClientSocket& Socket) {
    server_.Relay().ClientRead(Socket);
}

void TForm1::ServerSocket1ClientDisconnect(QObject*, net::ClientSocket& Socket) {
    server_.Relay().ClientDisconnect(Socket);
}

// Every typed character becomes 16, which the view neither inserts nor obeys.
void TForm1::Memo1KeyPress(QObject*, char& Key) {
    // Control combinations count as typed too: Ctrl+C arrives as 3 and is discarded like a letter.
    // Arrow keys type nothing, never get here and still move the caret.
    Key = '\x10';
}

void TForm1::Memo1Click(QObject*) {
    // TMemo calls this for any primary button release inside the view, so a selection made by
    // dragging is dropped as well.
    Memo1->SetSelStart(0);
}

void TForm1::Memo1DblClick(QObject*) {
    // The base class has already selected the word under the pointer; moving the caret removes
    // that selection.
    Memo1->SetSelStart(0);
}

void TForm1::FormCloseQuery(QObject*, bool& CanClose) {
    // The server decides: it receives the flag by reference and may clear it.
    server_.CloseQuery(CanClose);
}

void TForm1::ServerSocket1ClientConnect(QObject*, net::ClientSocket& Socket) {
    server_.Relay().ClientConnect(Socket);
}

void TForm1::FormCreate(QObject* Sender) {
    Form1->TabControl1Change(Sender);
}

void TForm1::N9Click(QObject*) {
    // The box is created after this window, so the pointer can still be null. While exec blocks
    // here its own event loop keeps running, and the notifier goes on serving the network.
    if (AboutBox)
        AboutBox->exec();
}

void TForm1::SpeedButton6Click(QObject* Sender) {
    Form1->N9Click(Sender);
}

// The log shows what passed since Start; the history keeps what passed.
void TForm1::OpenHistory() {
    if (historyOpen_)
        return;
    // Set before the attempt, so a history that fails to open is not tried again at the next
    // Start.
    historyOpen_ = true;
    auto report = [](const std::string& message) { desktop::ReportError(message); };
    // Three cases: no file name set means the settings file decides, an empty name means no
    // history, and any other name is used as the path.
    if (!historyFile_) {
        history_ = server::HistoryFromSettingsFile(report);
    } else if (!historyFile_->empty()) {
        history::Settings settings;
        settings.path = *historyFile_;
        history_ = std::make_unique<history::Store>(std::move(settings), report);
    }
    // The server gets a plain pointer while history_ keeps ownership; with an empty name and no
    // earlier store the pointer is null.
    server_.SetHistory(history_.get());
}

void TForm1::OpenModeration() {
    if (moderationOpen_)
        return;
    moderationOpen_ = true;
    // An explicit ban file wins, then a non-empty history file, then the settings file. With
    // historyFile_ "h.db" and no ban file set, the bans go into "h.db" too. The choice is stored
    // in banFile_.
    if (!banFile_)
        banFile_ = historyFile_ && !historyFile_->empty() ? *historyFile_
                                                          : server::BanFileFromSettingsFile();
    // A failure is reported but does not keep the server from starting.
    admin::Outcome opened = moderation_.Open(server_, *banFile_);
    if (!opened.ok)
        desktop::ReportError(opened.error + "; bans made now end when the window closes");
}

// The menu names the connection under the pointer when it opens, so that a
// list that changes meanwhile cannot move the action onto another name.
void TForm1::ListBox1ContextPopup(QObject*, const QPoint& MousePos) {
    // Null over the empty part of the list; the target is then cleared and no menu opens.
    // Otherwise the row number serves as the index for Listed, so rows must stay in the order
    // moderation_ counts them.
    QListWidgetItem* item = ListBox1->itemAt(MousePos);
    popupTarget_ = item ? moderation_.Listed(ListBox1->row(item)) : std::nullopt;
    if (!popupTarget_)
        return;
    ListBox1->setCurrentItem(item);
    // popup returns at once, and the chosen action runs later from the event loop; that is why the
    // target is kept in a member. The position is relative to the viewport, hence the mapping from
    // there.
    PopupMenu1->popup(ListBox1->viewport()->mapToGlobal(MousePos));
}

void TForm1::N12Click(QObject*) {
    if (popupTarget_)
        ShowModeration(moderation_.Kick(*popupTarget_));
}

void TForm1::N13Click(QObject*) {
    if (!popupTarget_)
        return;
    std::string address = admin::AddressText(popupTarget_->address);
    // No value and an empty text differ: without a value no ban is made, while an empty text is
    // passed on as the unlimited term the prompt offers. Trimming makes a reply of blanks count as
    // empty.
    std::optional<QString> duration = desktop::InputQuery(
        Caption("Блокировка"),
        QString::fromStdString("Заблокировать адрес " + address +
                               " на срок (30m, 2h, 1d, 1w; пусто — бессрочно):"),
        QStringLiteral("1d"));
    if (duration)
        ShowModeration(moderation_.Ban(*popupTarget_, duration->trimmed().toStdString()));
}

void TForm1::ShowModeration(const admin::CommandResult& result) {
    // A refused command shows its reason in a dialog and leaves the log untouched; the lines of a
    // successful one go into the state log.
    if (!result.answer.ok) {
        desktop::ReportError(result.answer.error);
        return;
    }
    for (const std::string& line : result.answer.lines)
        log_.InsertLine(line);
}
