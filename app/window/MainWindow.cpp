/*
 * Lays out the main window by hand. It has two menus whose actions are shared with the tray menu,
 * and a 120-pixel header with the banner and logos, the login controls placed over them at fixed
 * positions. A central panel holds the hidden progress bar, and the status bar holds two labels.
 * MakeWebBrowser1 adds the browser and its bar to that panel later, above the progress bar.
 * closeEvent runs CanClose, then OnCloseQuery, then accepts and raises OnClosed, and stops early
 * to leave the window open.
 */
#include "MainWindow.h"

#include "Banner.h"
#include "JpegImage.h"
#include "WebBar.h"
#include "WebPage.h"
#include "WebPageModule.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

QByteArray Resource(const QString& name) {
    QFile file(name);
    // A missing resource gives empty bytes, which DecodeJpeg turns into a null image and so an
    // empty banner.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

template <typename T> T* Named(T* widget, const char* name) {
    // Returns the same pointer, so a part can be made, named and stored in one expression.
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

QColor SkyBlue() {
    return QColor(166, 202, 240);
}

TMainWindow::TMainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Velora"));
    setObjectName(QStringLiteral("Form1"));
    setWindowIcon(QIcon(QStringLiteral(":/velora/icon.png")));
    QPalette sky = palette();
    sky.setColor(QPalette::Window, SkyBlue());
    // The Window role is set on the palette, and auto-fill makes the widget actually paint that
    // colour behind its children.
    setPalette(sky);
    setAutoFillBackground(true);
    resize(1094, 696);

    // "&" marks each entry's key: Alt+O and Alt+H open the menus, a letter picks an entry.
    auto* menu = menuBar()->addMenu(QStringLiteral("&O programu"));
    Npovda1 = Named(menu->addAction(QStringLiteral("&Nápověda")), "Npovda1");
    Verze1 = Named(menu->addAction(QStringLiteral("&Verze programu")), "Verze1");
    Novakarta1 = Named(menu->addAction(QStringLiteral("Nova &karta")), "Novakarta1");
    // "Nova karta" starts disabled; it is enabled only from outside.
    Novakarta1->setEnabled(false);
    U6ivatel1 = Named(menu->addAction(QStringLiteral("&Uživatel")), "U6ivatel1");
    Hovory1 = Named(menuBar()->addMenu(QStringLiteral("&Hovory")), "Hovory1");
    Historiehovor1 =
        Named(Hovory1->addAction(QStringLiteral("&Historie hovorů")), "Historiehovor1");
    Poslednihovor1 = Named(Hovory1->addAction(QStringLiteral("&Poslední hovor")), "Poslednihovor1");
    Hovory1->addSeparator();
    Spoustet1 = Named(Hovory1->addAction(QStringLiteral("&Spouštět po přihlášení")), "Spoustet1");
    Spoustet1->setCheckable(true);
    Nerusit1 = Named(Hovory1->addAction(QStringLiteral("&Nerušit")), "Nerusit1");
    Nerusit1->setCheckable(true);
    Zvuk1 = Named(Hovory1->addAction(QStringLiteral("&Zvuk při hovoru")), "Zvuk1");
    Zvuk1->setCheckable(true);
    // F10 reaches the menu bar, as in other desktop programs.
    connect(new QShortcut(Qt::Key_F10, this), &QShortcut::activated, this, [this] {
        menuBar()->setFocus(Qt::MenuBarFocusReason);
        // Opens on the first menu, "O programu"; value(0) gives null when the bar has no actions.
        menuBar()->setActiveAction(menuBar()->actions().value(0));
    });

    PopupMenu1 = Named(new QMenu(this), "PopupMenu1");
    Zobrazit1 = Named(PopupMenu1->addAction(QStringLiteral("&Zobrazit")), "Zobrazit1");
    Prihlasit1 = Named(PopupMenu1->addAction(QStringLiteral("Přihlásit se")), "Prihlasit1");
    // The same QAction objects appear in both menus, so their checked and enabled states are
    // shared and a choice in either menu fires the one triggered signal.
    PopupMenu1->addAction(Poslednihovor1);
    PopupMenu1->addAction(Historiehovor1);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(Nerusit1);
    PopupMenu1->addAction(Zvuk1);
    PopupMenu1->addSeparator();
    Konec1 = Named(PopupMenu1->addAction(QStringLiteral("&Konec")), "Konec1");

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    Panel3 = Named(new QWidget(central), "Panel3");
    Panel3->setFixedHeight(120);
    auto* header = new QHBoxLayout(Panel3);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);

    // The banner fills the strip; the login controls sit on top of its left part.
    Image1 = Named(new TBanner(Panel3), "Image1");
    Image1->setPixmap(
        QPixmap::fromImage(DecodeJpeg(Resource(QStringLiteral(":/velora/banner.jpg")))));
    // The banner's pixmap does not set the window's size: the layout gives the banner whatever
    // room the logos leave.
    Image1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    Image1->setAccessibleName(QStringLiteral("Velora – hovory a zákazníci na jednom místě"));
    header->addWidget(Image1, 1);

    Label2 = Named(new QLabel(QStringLiteral("uživatel"), Panel3), "Label2");
    Label2->setTextFormat(Qt::PlainText);
    // The login controls have no layout; they are placed at fixed positions inside Panel3, over
    // the banner's left part.
    Label2->move(9, 16);
    Label2->setMinimumWidth(300);
    QFont bold = Label2->font();
    bold.setBold(true);
    Label2->setFont(bold);
    Label2->setAccessibleDescription(QStringLiteral("Uživatel"));
    Label1 = Named(new QLabel(QStringLiteral("Hes&lo"), Panel3), "Label1");
    Label1->move(9, 35);
    Edit1 = Named(new QLineEdit(Panel3), "Edit1");
    Edit1->setGeometry(56, 32, 180, 21);
    // Alt+L on the label's mnemonic puts the cursor into the password box.
    Label1->setBuddy(Edit1);
    Edit1->setAccessibleName(QStringLiteral("Heslo"));
    Edit1->setEchoMode(QLineEdit::Password);
    Edit1->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }")); // "*"
    CheckBox1 = Named(new QCheckBox(QStringLiteral("&Zapamatovat heslo"), Panel3), "CheckBox1");
    CheckBox1->move(56, 57);
    CheckBox1->adjustSize();
    Button1 = Named(new QPushButton(QStringLiteral("Přihlásit se"), Panel3), "Button1");
    Button1->setGeometry(242, 30, 75, 25);
    // As the default button, Button1 is drawn as such and takes Enter pressed elsewhere in the
    // header.
    Button1->setDefault(true);
    Button1->setAutoDefault(true);
    // Enter in the password box presses the default button.
    connect(Edit1, &QLineEdit::returnPressed, Button1, &QPushButton::click);

    Panel4 = Named(new QWidget(Panel3), "Panel4");
    // The logo panel keeps 173 pixels; the banner takes the rest of the strip's width.
    Panel4->setFixedWidth(173);
    auto* logos = new QVBoxLayout(Panel4);
    logos->setContentsMargins(0, 0, 0, 0);
    logos->setSpacing(0);
    Image2 = Named(new QLabel(Panel4), "Image2");
    // The upper logo is 80 high, and the strip below stretches to fill the rest of the 120-pixel
    // header.
    Image2->setFixedHeight(80);
    Image2->setPixmap(QPixmap(QStringLiteral(":/velora/logo.png")));
    Image2->setScaledContents(true);
    Image2->setAccessibleName(QStringLiteral("Logo Velora"));
    Image3 = Named(new QLabel(Panel4), "Image3");
    Image3->setAccessibleName(QStringLiteral("Logo Velora"));
    Image3->setPixmap(QPixmap(QStringLiteral(":/velora/logo-strip.png")));
    Image3->setScaledContents(true);
    Image3->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    logos->addWidget(Image2);
    logos->addWidget(Image3, 1);
    header->addWidget(Panel4);
    column->addWidget(Panel3);
    // The login controls stay whole over the logos when the window is narrow.
    for (QWidget* control : {static_cast<QWidget*>(Label2), static_cast<QWidget*>(Label1),
                             static_cast<QWidget*>(Edit1), static_cast<QWidget*>(CheckBox1),
                             static_cast<QWidget*>(Button1)})
        control->raise();

    Panel1 = Named(new QWidget(central), "Panel1");
    auto* main = new QVBoxLayout(Panel1);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    ProgressBar1 = Named(new QProgressBar(Panel1), "ProgressBar1");
    ProgressBar1->setFixedHeight(17);
    // The share downloaded, in the middle of the bar.
    ProgressBar1->setFormat(QStringLiteral("%p %"));
    ProgressBar1->setAlignment(Qt::AlignCenter);
    ProgressBar1->setAccessibleName(QStringLiteral("Stahování aktualizace"));
    // Hidden until an update download shows it through SetProgressVisible.
    ProgressBar1->hide();
    main->addWidget(ProgressBar1);
    column->addWidget(Panel1, 1);
    setCentralWidget(central);

    auto* status = Named(statusBar(), "StatusBar1");
    status->setFixedHeight(19);
    status->setSizeGripEnabled(false);
    StatusPanel0 = new QLabel(status);
    // The connection text gets 300 pixels; the port label takes the rest of the status bar.
    StatusPanel0->setFixedWidth(300);
    StatusPanel0->setAccessibleName(QStringLiteral("Připojení"));
    // Wide enough to say that the port takes no calls.
    StatusPanel1 = new QLabel(status);
    StatusPanel1->setAccessibleName(QStringLiteral("Port pro hovory"));
    status->addWidget(StatusPanel0);
    status->addWidget(StatusPanel1, 1);

    // Below this the header's controls would cover one another or the logos.
    setMinimumSize(500, 300);
}

TWebPage* TMainWindow::MakeWebBrowser1() {
    if (!WebBrowser1) {
        // The browser is made in Panel1; the bar is made over it and needs the made page.
        WebBrowser1 = Named(MakeWebPage(Panel1), "WebBrowser1");
        WebBar1 = Named(new TWebBar(*WebBrowser1, Panel1), "WebBar1");
        // Panel1's layout is the QVBoxLayout made in the constructor, holding only the progress
        // bar until now.
        auto* layout = static_cast<QBoxLayout*>(Panel1->layout());
        layout->insertWidget(0, WebBar1);
        // Inserting at 0 and 1 pushes the progress bar to the end, so it sits under the browser.
        // The browser takes the panel's stretch.
        layout->insertWidget(1, WebBrowser1, 1);
        WebBar1->show();
        // Children added after the window has been shown stay hidden until shown explicitly.
        WebBrowser1->show();
    }
    return WebBrowser1;
}

void TMainWindow::closeEvent(QCloseEvent* event) {
    // Ignored until the handler has returned: an exception leaves it ignored
    // and the window open.
    event->ignore();
    // A refusal returns with the event ignored, so the window stays open.
    if (CanClose && !CanClose())
        return;
    if (OnCloseQuery)
        OnCloseQuery();
    event->accept();
    // Raised right after the event is accepted, while the close event is still being handled.
    if (OnClosed)
        OnClosed();
}
