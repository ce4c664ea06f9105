#pragma once

#include "DesktopOperations.h"

#include <QObject>
#include <QSize>

class QAction;
class QSystemTrayIcon;
class TNotifications;
class QTimer;
class TBalloonPopup;
class TDeferredWebView;
class THistoryWindow;
class TMainWindow;
class TPresence;

// The desktop operations drawn with Qt: the main window, the tray icon with
// its menu, Timer1 and the standard dialogs. Without a system tray, balloons
// become the desktop's notifications where it has a notification service,
// else a popup of our own. The web view is made when the window is first shown.
class TQtDesktop : public QObject, public TDesktopOperations {
public:
    explicit TQtDesktop(QObject* parent = nullptr);
    ~TQtDesktop() override;
    TQtDesktop(const TQtDesktop&) = delete;
    TQtDesktop& operator=(const TQtDesktop&) = delete;

    TMainWindow& Window() { return *FWindow; }
    // The history window once it has been shown, else null.
    THistoryWindow* HistoryWindow() const { return FHistory; }
    // Shows the tray icon, and the window unless it starts hidden there (only where a tray
    // exists).
    void Show(bool window = true);

    void Navigate(const QString& url) override;
    void ShowHtml(const QString& html) override;
    bool HasSystemTray() const override;
    void SetTrayHint(const QString& hint) override;
    void SetTrayIcon(TTrayIcon icon) override;
    void SetTrayUnseen(int count, const QString& text) override;
    void SetTrayQuiet(bool quiet) override;
    void PlayCallSound() override;
    bool SessionLocked() const override;
    int InputIdleSeconds() const override;
    void SetBalloonTitle(const QString& title) override;
    void SetBalloonHint(const QString& text) override;
    void SetBalloonTimeout(int ms) override;
    void ShowBalloonHint() override;
    void ShowNotice(const QString& text) override;
    QRect WindowGeometry() const override;
    void SetWindowGeometry(const QRect& outer) override;
    void SetWindowStateNormal() override;
    void BringToFront() override;
    bool Visible() const override;
    void SetVisible(bool visible) override;
    void CloseWindow() override;
    void BringWindowToTop() override;
    void MessageBox(const QString& text) override;
    bool Confirm(const QString& text) override;
    QString InputBox(const QString& title, const QString& prompt,
                     const QString& defaultText) override;
    void SetTimerInterval(int ms) override;
    void SetTimerEnabled(bool enabled) override;
    bool TimerEnabled() const override;
    QString Caption(TControl control) const override;
    void SetCaption(TControl control, const QString& text) override;
    bool Enabled(TControl control) const override;
    void SetEnabled(TControl control, bool enabled) override;
    bool Checked(TControl control) const override;
    void SetChecked(TControl control, bool checked) override;
    void SetHint(TControl control, const QString& hint) override;
    void SetFocus(TControl control) override;
    void SetStatusText(int panel, const QString& text) override;
    void SetProgressVisible(bool visible) override;
    void SetProgressMax(int max) override;
    void SetProgressPosition(int position) override;
    void ShowHistory(TCallHistoryModel& model) override;
    void ProcessMessages() override;
    void ShellOpen(const QString& path) override;
    void ReportError(const QString& text) override;
    void EndProcess(int exitStatus = 0) override;
    void PrintError(const QString& text) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* Widget(TControl control) const;
    QAction* Action(TControl control) const;
    // Shows a balloon; notice: a click on it raises nothing.
    void ShowMessage(const QString& title, const QString& text, int timeoutMs, bool notice);
    TNotifications& Notifications();
    // The tray's picture from the session, the quiet switch and the unseen count; its tooltip
    // from the hint, the quiet switch and the unseen calls.
    void DrawTrayIcon();
    void ShowTrayTip();

    TMainWindow* FWindow = nullptr;
    QSystemTrayIcon* FTray = nullptr;
    TBalloonPopup* FPopup = nullptr;
    TNotifications* FNotifications = nullptr;
    bool FNoticeShown = false; // the balloon shown last is a notice
    TDeferredWebView* FWebView = nullptr;
    THistoryWindow* FHistory = nullptr;
    QTimer* FTimer = nullptr;
    TPresence* FPresence = nullptr;
    TTrayIcon FTrayIcon = TTrayIcon::Online;
    QString FTrayHint = QStringLiteral("Velora");
    bool FTrayQuiet = false;
    int FUnseen = 0;
    QString FUnseenText;
    QString FBalloonTitle;
    QString FBalloonHint;
    int FBalloonTimeout = 10000;
    QSize FPendingOuterSize;    // invalid when nothing is pending
    bool FCloseHandled = false; // CloseWindow has run OnClose already
};
