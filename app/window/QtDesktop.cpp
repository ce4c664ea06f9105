/*
 * Connects TMainWindow, the tray icon, the deferred web view, the history window and a timer to
 * the program's logic. User actions go out through the On callbacks, with OnClick carrying a
 * TControl value. The logic reads and sets captions and enabled and checked state by TControl,
 * mapped by Widget and Action onto the window's members. Messages go to the tray when there is
 * one, else to desktop notifications over the session bus, else to a popup of its own. The
 * window's event filter calls FWebView->Create on each show and finishes a stored outer size once
 * the window manager has framed the window.
 */
#include "QtDesktop.h"

#include "BalloonPopup.h"
#include "DeferredWebView.h"
#include "EventSound.h"
#include "HistoryWindow.h"
#include "MainWindow.h"
#include "Notifications.h"
#include "Presence.h"
#include "wuStartDetached.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <unistd.h>
#include <utility>

TQtDesktop::TQtDesktop(QObject* parent) : QObject(parent) {
    FWindow = new TMainWindow;
    // The filter sees the window's Show, Move and Resize events; see eventFilter.
    FWindow->installEventFilter(this);
    FWindow->CanClose = [this] {
        // Only the user's own close may keep the program running: CloseWindow
        // closes for good, and the end of the desktop session must not be
        // held up by a window that stays.
        if (FCloseHandled || !OnCloseQuery || qApp->isSavingSession())
            return true;
        // canClose starts true. OnCloseQuery may clear it, and then the close event stays ignored
        // and the window open.
        bool canClose = true;
        OnCloseQuery(canClose);
        return canClose;
    };
    FWindow->OnCloseQuery = [this] {
        // Within CloseWindow, FCloseHandled is true and OnClose has already run, so it is not
        // raised a second time.
        if (OnClose && !FCloseHandled)
            OnClose();
    };
    // The browser is made when the window is first shown, before it is drawn.
    FWebView = new TDeferredWebView([this] { return FWindow->MakeWebBrowser1(); }, this);
    FWebView->OnLoadFailed = [this](const QString& url) {
        if (OnLoadFailed)
            OnLoadFailed(url);
    };
    FPresence = new TPresence(this);
    FTimer = new QTimer(this);
    // Qt does not fire a timer again while its own timeout is still being handled;
    // handling the tick from a posted call lets later ticks come while a tick's
    // handler waits in a modal box (the update prompt on the first tick).
    connect(
        FTimer, &QTimer::timeout, this,
        [this] {
            // A timer stopped after the tick was posted gives no tick.
            if (OnTimer && FTimer->isActive())
                OnTimer();
        },
        Qt::QueuedConnection);

    // Each connection below copies this lambda, so each signal passes its own TControl value.
    const auto click = [this](TControl control) {
        if (OnClick)
            OnClick(control);
    };
    connect(FWindow->Button1, &QPushButton::clicked, this, [=] { click(TControl::Button1); });
    connect(FWindow->CheckBox1, &QCheckBox::clicked, this, [=] { click(TControl::CheckBox1); });
    // Twelve actions, each paired with the TControl value of the same name.
    for (auto [action, control] : {std::pair{FWindow->Npovda1, TControl::Npovda1},
                                   std::pair{FWindow->Verze1, TControl::Verze1},
                                   std::pair{FWindow->Novakarta1, TControl::Novakarta1},
                                   std::pair{FWindow->U6ivatel1, TControl::U6ivatel1},
                                   std::pair{FWindow->Spoustet1, TControl::Spoustet1},
                                   std::pair{FWindow->Zobrazit1, TControl::Zobrazit1},
                                   std::pair{FWindow->Prihlasit1, TControl::Prihlasit1},
                                   std::pair{FWindow->Konec1, TControl::Konec1},
                                   std::pair{FWindow->Historiehovor1, TControl::Historiehovor1},
                                   std::pair{FWindow->Poslednihovor1, TControl::Poslednihovor1},
                                   std::pair{FWindow->Nerusit1, TControl::Nerusit1},
                                   std::pair{FWindow->Zvuk1, TControl::Zvuk1}})
        connect(action, &QAction::triggered, this, [=] { click(control); });

    // Exactly one of FTray and FPopup is made: the tray when the desktop offers one, else the
    // window's own popup.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        FTray = new QSystemTrayIcon(QIcon(QStringLiteral(":/velora/icon.png")), this);
        FTray->setContextMenu(FWindow->PopupMenu1);
        // The logic can update the menu's entries, such as the login entry, just before the menu
        // appears.
        connect(FWindow->PopupMenu1, &QMenu::aboutToShow, this, [this] {
            if (OnTrayMenu)
                OnTrayMenu();
        });
        connect(FTray, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger && OnTrayClick)
                        OnTrayClick();
                    else if (reason == QSystemTrayIcon::DoubleClick && OnTrayDblClick)
                        OnTrayDblClick();
                });
        connect(FTray, &QSystemTrayIcon::messageClicked, this, [this] {
            // Clicks on a message shown by ShowNotice are not passed on; only ShowBalloonHint's
            // balloons lead to OnBalloonClick.
            if (OnBalloonClick && !FNoticeShown)
                OnBalloonClick();
        });
    } else {
        FPopup = new TBalloonPopup;
        FPopup->OnClick = [this] {
            if (OnBalloonClick && !FNoticeShown)
                OnBalloonClick();
        };
    }
}

TQtDesktop::~TQtDesktop() {
    // The history and main windows are made without a parent and deleted here. The tray, timer,
    // web view and presence are children of this object.
    delete FHistory;
    delete FPopup;
    delete FWindow;
}

void TQtDesktop::Show(bool window) {
    // Without a tray the window is always shown, since no icon would be there to bring it back.
    if (window || !FTray)
        FWindow->show();
    if (FTray)
        FTray->show();
}

void TQtDesktop::Navigate(const QString& url) {
    FWebView->Navigate(url);
}

void TQtDesktop::ShowHtml(const QString& html) {
    FWebView->ShowHtml(html);
}

bool TQtDesktop::HasSystemTray() const {
    return FTray != nullptr;
}

void TQtDesktop::SetTrayIcon(TTrayIcon icon) {
    // An unchanged state does not redraw the icon.
    if (icon == FTrayIcon)
        return;
    FTrayIcon = icon;
    DrawTrayIcon();
}

void TQtDesktop::SetTrayHint(const QString& hint) {
    // Set every second while a new login counts down: the tooltip only, not the picture.
    FTrayHint = hint;
    ShowTrayTip();
}

void TQtDesktop::SetTrayUnseen(int count, const QString& text) {
    FUnseenText = text;
    ShowTrayTip();
    // The tooltip is renewed on every call; the icon is redrawn only when the count changes.
    if (count == FUnseen)
        return;
    FUnseen = count;
    DrawTrayIcon();
}

void TQtDesktop::SetTrayQuiet(bool quiet) {
    FTrayQuiet = quiet;
    ShowTrayTip();
    DrawTrayIcon();
}

void TQtDesktop::DrawTrayIcon() {
    if (!FTray)
        return;
    // Each drawing starts from the resource again, so an earlier badge or sign never stays on the
    // icon.
    QImage picture =
        QImage(QStringLiteral(":/velora/icon.png")).convertToFormat(QImage::Format_ARGB32);
    // Offline in grey, so that a glance at the tray tells calls cannot arrive.
    if (FTrayIcon == TTrayIcon::Offline) {
        QImage grey = picture.convertToFormat(QImage::Format_Grayscale8)
                          .convertToFormat(QImage::Format_ARGB32);
        // The grey conversion drops transparency, so the original's alpha is put back and the
        // icon's transparent corners stay transparent.
        grey.setAlphaChannel(picture.convertToFormat(QImage::Format_Alpha8));
        picture = grey;
    }
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // All sizes are fractions of the icon's width. For a 64-pixel icon, the pen is 2 pixels wide.
    const int side = picture.width();
    // Quiet: the usual "do not disturb" sign, a bar in a dark circle, at the lower left.
    if (FTrayQuiet) {
        // For side 64 the sign is the lower left quarter (0, 32, 32, 32). Its bar is 16 wide from
        // x 8 and about 5 high, centred at y 48.
        const QRectF sign(0, side * 0.5, side * 0.5, side * 0.5);
        painter.setPen(QPen(Qt::white, side / 32.0));
        painter.setBrush(QColor(60, 60, 60));
        painter.drawEllipse(sign.adjusted(1, 1, -1, -1));
        painter.fillRect(QRectF(sign.left() + sign.width() * 0.25,
                                sign.center().y() - sign.height() * 0.08, sign.width() * 0.5,
                                sign.height() * 0.16),
                         Qt::white);
    }
    // The unseen calls' count in a red badge at the upper right.
    if (FUnseen > 0) {
        // For side 64 the badge is (28.8, 0, 35.2, 35.2).
        const QRectF badge(side * 0.45, 0, side * 0.55, side * 0.55);
        painter.setPen(QPen(Qt::white, side / 32.0));
        painter.setBrush(QColor(204, 0, 0));
        painter.drawEllipse(badge.adjusted(1, 1, -1, -1));
        QFont font = painter.font();
        font.setBold(true);
        // One digit gets int(35.2 × 0.6) = 21 pixels and two digits int(35.2 × 0.45) = 15. From
        // 100 upwards the badge shows "99+".
        font.setPixelSize(int(badge.height() * (FUnseen > 9 ? 0.45 : 0.6)));
        painter.setFont(font);
        painter.drawText(badge, Qt::AlignCenter,
                         FUnseen > 99 ? QStringLiteral("99+") : QString::number(FUnseen));
    }
    painter.end();
    FTray->setIcon(QIcon(QPixmap::fromImage(picture)));
}

void TQtDesktop::ShowTrayTip() {
    if (!FTray)
        return;
    // The hint is always the first line, even when empty; further lines are added only for quiet
    // mode and for unseen calls.
    QStringList tip{FTrayHint};
    if (FTrayQuiet)
        tip << QStringLiteral("Nerušit: hovory přicházejí bez upozornění");
    if (!FUnseenText.isEmpty())
        tip << FUnseenText;
    FTray->setToolTip(tip.join(u'\n'));
}

void TQtDesktop::PlayCallSound() {
    PlayEventSound("phone-incoming-call", QStringLiteral("Příchozí hovor"));
}

bool TQtDesktop::SessionLocked() const {
    return FPresence->Locked();
}

int TQtDesktop::InputIdleSeconds() const {
    return FPresence->IdleSeconds();
}

void TQtDesktop::SetBalloonTitle(const QString& title) {
    FBalloonTitle = title;
}

void TQtDesktop::SetBalloonHint(const QString& text) {
    FBalloonHint = text;
}

void TQtDesktop::SetBalloonTimeout(int ms) {
    FBalloonTimeout = ms;
}

void TQtDesktop::ShowBalloonHint() {
    ShowMessage(FBalloonTitle, FBalloonHint, FBalloonTimeout, false);
}

void TQtDesktop::ShowNotice(const QString& text) {
    ShowMessage(QStringLiteral("Velora"), text, 10000, true);
}

// Connects to the session bus only when the first balloon needs it.
TNotifications& TQtDesktop::Notifications() {
    // Made once; later calls reuse the same connection and handler.
    if (!FNotifications) {
        FNotifications = new TNotifications(QDBusConnection::sessionBus(), this);
        FNotifications->OnActivated = [this] {
            if (OnBalloonClick && !FNoticeShown)
                OnBalloonClick();
        };
    }
    return *FNotifications;
}

void TQtDesktop::ShowMessage(const QString& title, const QString& text, int timeoutMs,
                             bool notice) {
    // Records which kind the last message was; the click handlers read it to drop clicks on
    // notices.
    FNoticeShown = notice;
    if (FTray)
        FTray->showMessage(title, text, QSystemTrayIcon::Information, timeoutMs);
    else if (Notifications().Available())
        FNotifications->Notify(title, text, timeoutMs);
    else
        FPopup->ShowMessage(title, text, timeoutMs);
}

QRect TQtDesktop::WindowGeometry() const {
    return FWindow->frameGeometry();
}

void TQtDesktop::SetWindowGeometry(const QRect& outer) {
    // The frame is the outer size less the inner size. For example, a 1110×735 frame around a
    // 1094×696 window is 16×39, so an outer 1200×800 becomes an inner 1184×761.
    const QSize frame = FWindow->frameGeometry().size() - FWindow->size();
    FWindow->resize(outer.size() - frame);
    FWindow->move(outer.topLeft());
    // Before the window manager has framed the window its frame is unknown;
    // the size is corrected once it is, so the stored outer size holds.
    FPendingOuterSize = frame.isNull() ? outer.size() : QSize();
}

bool TQtDesktop::eventFilter(QObject* watched, QEvent* event) {
    // Create is called on every show, but TDeferredWebView makes the view only once; this runs
    // before the window is painted.
    if (watched == FWindow && event->type() == QEvent::Show)
        FWebView->Create();
    if (watched == FWindow && FPendingOuterSize.isValid() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        const QSize frame = FWindow->frameGeometry().size() - FWindow->size();
        // The first Move or Resize with a known frame, for example 16×39 for a pending 1200×800,
        // resizes the window to 1184×761 once and clears the pending size.
        if (!frame.isNull()) {
            const QSize outer = FPendingOuterSize;
            FPendingOuterSize = QSize();
            FWindow->resize(outer - frame);
        }
    }
    return QObject::eventFilter(watched, event);
}

void TQtDesktop::SetWindowStateNormal() {
    // Only the minimized flag is cleared, so a maximized window stays maximized.
    FWindow->setWindowState(FWindow->windowState() & ~(Qt::WindowMinimized));
}

void TQtDesktop::BringToFront() {
    FWindow->raise();
}

bool TQtDesktop::Visible() const {
    return FWindow->isVisible();
}

void TQtDesktop::SetVisible(bool visible) {
    FWindow->setVisible(visible);
}

void TQtDesktop::CloseWindow() {
    // The close handler runs here rather than inside the close event, so that
    // its error reaches the caller instead of the event loop's report; the
    // window then stays open.
    if (OnClose)
        OnClose();
    // If OnClose throws, FCloseHandled is never set and the window is not closed. While the flag
    // is set, CanClose and OnCloseQuery let the close pass untouched.
    FCloseHandled = true;
    FWindow->close();
    FCloseHandled = false;
}

void TQtDesktop::BringWindowToTop() {
    FWindow->activateWindow();
}

void TQtDesktop::MessageBox(const QString& text) {
    QMessageBox::information(FWindow, FWindow->windowTitle(), text);
}

bool TQtDesktop::Confirm(const QString& text) {
    return QMessageBox::question(FWindow, FWindow->windowTitle(), text,
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

QString TQtDesktop::InputBox(const QString& title, const QString& prompt,
                             const QString& defaultText) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(FWindow, title, prompt, QLineEdit::Normal, defaultText, &ok);
    // A cancelled dialog gives the default text back, not an empty string.
    return ok ? text : defaultText;
}

void TQtDesktop::SetTimerInterval(int ms) {
    FTimer->setInterval(ms);
}

void TQtDesktop::SetTimerEnabled(bool enabled) {
    // start on a running timer would restart its interval, so a running timer is left as it is.
    if (!enabled)
        FTimer->stop();
    else if (!FTimer->isActive())
        FTimer->start();
}

bool TQtDesktop::TimerEnabled() const {
    return FTimer->isActive();
}

QWidget* TQtDesktop::Widget(TControl control) const {
    // Only these four controls are widgets. Null for any other value tells the callers below to
    // use Action.
    switch (control) {
    case TControl::Label2:
        return FWindow->Label2;
    case TControl::Edit1:
        return FWindow->Edit1;
    case TControl::Button1:
        return FWindow->Button1;
    case TControl::CheckBox1:
        return FWindow->CheckBox1;
    default:
        return nullptr;
    }
}

QAction* TQtDesktop::Action(TControl control) const {
    switch (control) {
    case TControl::Npovda1:
        return FWindow->Npovda1;
    case TControl::Verze1:
        return FWindow->Verze1;
    case TControl::Novakarta1:
        return FWindow->Novakarta1;
    case TControl::U6ivatel1:
        return FWindow->U6ivatel1;
    case TControl::Spoustet1:
        return FWindow->Spoustet1;
    case TControl::Nerusit1:
        return FWindow->Nerusit1;
    case TControl::Zvuk1:
        return FWindow->Zvuk1;
    case TControl::Zobrazit1:
        return FWindow->Zobrazit1;
    case TControl::Prihlasit1:
        return FWindow->Prihlasit1;
    case TControl::Konec1:
        return FWindow->Konec1;
    case TControl::Historiehovor1:
        return FWindow->Historiehovor1;
    case TControl::Poslednihovor1:
        return FWindow->Poslednihovor1;
    default:
        return nullptr;
    }
}

QString TQtDesktop::Caption(TControl control) const {
    switch (control) {
    case TControl::Form1:
        return FWindow->windowTitle();
    case TControl::Label2:
        return FWindow->Label2->text();
    case TControl::Edit1:
        return FWindow->Edit1->text();
    case TControl::Button1:
        return FWindow->Button1->text();
    case TControl::CheckBox1:
        return FWindow->CheckBox1->text();
    default:
        // Without the mnemonic's "&".
        return Action(control)->iconText();
    }
}

void TQtDesktop::SetCaption(TControl control, const QString& text) {
    switch (control) {
    case TControl::Form1:
        FWindow->setWindowTitle(text);
        break;
    case TControl::Label2:
        FWindow->Label2->setText(text);
        // Label2 has no layout, so its size is fitted to the new text here.
        FWindow->Label2->adjustSize();
        break;
    case TControl::Edit1:
        FWindow->Edit1->setText(text);
        break;
    case TControl::Button1:
        FWindow->Button1->setText(text);
        break;
    case TControl::CheckBox1:
        FWindow->CheckBox1->setText(text);
        break;
    default:
        Action(control)->setText(text);
        break;
    }
}

bool TQtDesktop::Enabled(TControl control) const {
    if (QWidget* widget = Widget(control))
        return widget->isEnabled();
    return Action(control)->isEnabled();
}

void TQtDesktop::SetEnabled(TControl control, bool enabled) {
    if (QWidget* widget = Widget(control))
        widget->setEnabled(enabled);
    else
        Action(control)->setEnabled(enabled);
}

bool TQtDesktop::Checked(TControl control) const {
    // CheckBox1 is the only checkable widget here; every other control is taken as an action.
    if (control == TControl::CheckBox1)
        return FWindow->CheckBox1->isChecked();
    return Action(control)->isChecked();
}

void TQtDesktop::SetChecked(TControl control, bool checked) {
    if (control == TControl::CheckBox1)
        FWindow->CheckBox1->setChecked(checked);
    else
        Action(control)->setChecked(checked);
}

void TQtDesktop::SetHint(TControl control, const QString& hint) {
    if (QWidget* widget = Widget(control))
        widget->setToolTip(hint);
    else
        Action(control)->setToolTip(hint);
}

void TQtDesktop::SetFocus(TControl control) {
    // Focus is set only on widgets; an action's value is ignored.
    if (QWidget* widget = Widget(control))
        widget->setFocus(Qt::OtherFocusReason);
}

void TQtDesktop::SetStatusText(int panel, const QString& text) {
    (panel == 0 ? FWindow->StatusPanel0 : FWindow->StatusPanel1)->setText(text);
}

void TQtDesktop::SetProgressVisible(bool visible) {
    FWindow->ProgressBar1->setVisible(visible);
}

void TQtDesktop::SetProgressMax(int max) {
    FWindow->ProgressBar1->setMaximum(max);
}

void TQtDesktop::SetProgressPosition(int position) {
    FWindow->ProgressBar1->setValue(position);
}

void TQtDesktop::ShowHistory(TCallHistoryModel& model) {
    // The window is made at the first call, with that call's model; later calls show the same
    // window.
    if (!FHistory) {
        FHistory = new THistoryWindow(model);
        FHistory->OnOpen = [this](int row) {
            if (OnHistoryOpen)
                OnHistoryOpen(row);
        };
        // Over the main window, a little down and right, so that both stay in sight.
        FHistory->move(FWindow->frameGeometry().topLeft() + QPoint(40, 60));
    }
    // A hidden history window gets a Show event from this call and resets itself; after that it is
    // unminimized, raised and activated.
    FHistory->show();
    FHistory->setWindowState(FHistory->windowState() & ~Qt::WindowMinimized);
    FHistory->raise();
    FHistory->activateWindow();
    FHistory->Search->setFocus();
}

void TQtDesktop::ProcessMessages() {
    QApplication::processEvents();
}

void TQtDesktop::ShellOpen(const QString& path) {
    // The script and what it starts must not hold the window's descriptors.
    if (path.endsWith(QLatin1String(".sh")))
        wuStartDetached(QStringLiteral("/bin/sh"), {path});
    else if (QFileInfo(path).isExecutable())
        wuStartDetached(path, {});
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void TQtDesktop::EndProcess(int exitStatus) {
    // _exit runs neither destructors nor atexit handlers, so every output stream is flushed first.
    std::fflush(nullptr);
    ::_exit(exitStatus);
}

void TQtDesktop::PrintError(const QString& text) {
    // The text is written in the local 8-bit encoding, one line per call.
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void TQtDesktop::ReportError(const QString& text) {
    // A modal box over the main window, titled with its current title.
    QMessageBox::critical(FWindow, FWindow->windowTitle(), text);
}
