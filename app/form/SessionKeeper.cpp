/*
 * Reconnects a dropped session after a countdown. Retry sets a deadline from the policy's next
 * delay. Tick, driven by a single-shot timer, shows the whole seconds left and connects at zero,
 * while LogInNow and Wake skip the wait. Connect logs in only while the session is kept and the
 * client has an address and a password.
 */
#include "SessionKeeper.h"

#include "DesktopOperations.h"
#include "Jabber.h"

namespace {

const QString kOffline = QStringLiteral("offline");
const QString kWaiting = QStringLiteral("offline – nové připojení za %1 s");

} // namespace

void ShowSessionStatus(TDesktopOperations& desktop, const QString& text) {
    desktop.SetStatusText(0, text);
    desktop.SetTrayHint(QStringLiteral("Velora – ") + text);
    desktop.SetTrayIcon(text == u"online" ? TTrayIcon::Online : TTrayIcon::Offline);
}

TSessionKeeper::TSessionKeeper(TJabberClient& client, TDesktopOperations& desktop, QObject* parent)
    : QObject(parent), FClient(client), FDesktop(desktop) {
    FTimer.setSingleShot(true);
    connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
}

void TSessionKeeper::Stop() {
    FStayOnline = false;
    FTimer.stop();
    FPolicy.Reset();
}

void TSessionKeeper::Retry() {
    FAt.setRemainingTime(FPolicy.NextDelay());
    Tick();
}

void TSessionKeeper::LogInNow() {
    FPolicy.Reset();
    Connect();
}

void TSessionKeeper::Wake() {
    if (Pending())
        Connect();
    else if (FClient.JabberOnline())
        FClient.CheckLink();
}

void TSessionKeeper::Tick() {
    const qint64 left = FAt.remainingTime();
    if (left <= 0) {
        FTimer.stop();
        Connect();
        return;
    }
    // Rounds up, then wakes when the shown count changes: with 2350 ms left, 3 s shows and the
    // next tick comes in 350 ms, at 2000 ms, showing 2 s.
    ShowSessionStatus(FDesktop, kWaiting.arg((left + 999) / 1000));
    // Wake when the whole seconds shown change.
    const qint64 next = left % 1000 == 0 ? 1000 : left % 1000;
    FTimer.start(int(next));
}

void TSessionKeeper::Connect() {
    FTimer.stop();
    if (!FStayOnline || FClient.JID().isEmpty() || FClient.Password().isEmpty())
        return;
    ShowSessionStatus(FDesktop, kOffline);
    FClient.Connect(1);
    // The ticks keep the session alive once it is online.
    FDesktop.SetTimerEnabled(true);
}
