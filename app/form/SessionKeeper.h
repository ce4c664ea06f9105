#pragma once

#include "ReconnectPolicy.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

class QString;
class TDesktopOperations;
class TJabberClient;

// Shows the session's state in status panel 0 and in the tray's tooltip and icon.
void ShowSessionStatus(TDesktopOperations& desktop, const QString& text);

// Keeps the session alive. From a login with address and password until it is stopped (a
// refused login, a login taken over elsewhere, a click that drops the session), a lost
// connection or a failed attempt is followed by another login after the policy's backoff;
// status panel 0 counts the wait down.
class TSessionKeeper : public QObject {
public:
    TSessionKeeper(TJabberClient& client, TDesktopOperations& desktop, QObject* parent = nullptr);

    TReconnectPolicy& Policy() { return FPolicy; }
    bool StayOnline() const { return FStayOnline; }
    // A login is waiting for its turn.
    bool Pending() const { return FTimer.isActive(); }

    // The user logged in: from now on the session is kept.
    void Start() { FStayOnline = true; }
    // The session ends for good: no retry; the policy starts afresh.
    void Stop();
    // The session came online: the backoff starts afresh.
    void Online() { FPolicy.Online(); }
    // The connection was lost, or an attempt failed: another login follows after the
    // backoff while the session is kept.
    void Lost() { FPolicy.Lost(); }
    void Retry();
    // A waiting login happens now, with the backoff started afresh (the user clicked).
    void LogInNow();
    // The machine woke from suspend or the network came back: a waiting login happens now,
    // and a session that stood is checked with a ping.
    void Wake();

private:
    void Tick();
    void Connect();

    TJabberClient& FClient;
    TDesktopOperations& FDesktop;
    TReconnectPolicy FPolicy;
    QTimer FTimer;
    QDeadlineTimer FAt;
    bool FStayOnline = false;
};
