#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

class TDesktopOperations;

// Tells the user, whose window may be hidden in the tray, that calls cannot arrive: a
// connection lost for longer than a short while while the user is logged in raises a notice,
// repeated at most every few minutes while it lasts.
class TOfflineNotice : public QObject {
public:
    explicit TOfflineNotice(TDesktopOperations& desktop, QObject* parent = nullptr);

    // 30 s and 10 minutes by default; tests shorten them.
    void SetDelays(std::chrono::milliseconds first, std::chrono::milliseconds repeat);

    // The session is lost and is being restored: the clock starts, unless it runs already.
    void Offline();
    // Online again, or the user ended the session: no notice.
    void Clear() { FTimer.stop(); }

private:
    void Tell();

    TDesktopOperations& FDesktop;
    QTimer FTimer;
    std::chrono::milliseconds FFirst{std::chrono::seconds(30)};
    std::chrono::milliseconds FRepeat{std::chrono::minutes(10)};
};
