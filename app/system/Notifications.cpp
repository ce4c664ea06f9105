/*
 * Shows desktop notifications over the session bus and turns clicks on their default action into
 * OnActivated. The constructor subscribes to the service's ActionInvoked and NotificationClosed
 * signals. Notify sends each call without waiting and passes the id of the last notification so
 * the service replaces it; the reply sets FShown. A click that arrives while replies are
 * outstanding, for an id other than FShown, waits in FEarly until a reply brings that id.
 * ReadsMarkup asks for the service's capabilities once and keeps the answer in FMarkup.
 */
#include "Notifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

TNotifications::TNotifications(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), FBus(bus) {
    FBus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(ActionInvoked(uint, QString)));
    FBus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(NotificationClosed(uint, uint)));
}

// True when the bus is connected and the service either runs now or is listed as activatable; an
// invalid activatable list counts as not activatable.
bool TNotifications::Available() const {
    if (!FBus.isConnected())
        return false;
    QDBusConnectionInterface* bus = FBus.interface();
    if (bus->isServiceRegistered(kService))
        return true;
    const QDBusReply<QStringList> activatable = bus->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(kService);
}

bool TNotifications::ReadsMarkup() {
    if (FMarkup < 0) {
        // A service that hangs must not hold the window for long.
        const QDBusReply<QStringList> capabilities =
            FBus.call(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                     QStringLiteral("GetCapabilities")),
                      QDBus::Block, 1000);
        // Asked again next time when the service did not answer.
        if (!capabilities.isValid())
            return false;
        // Cached as 1 or 0, so the blocking call is made at most once after the service has
        // answered.
        FMarkup = capabilities.value().contains(QStringLiteral("body-markup")) ? 1 : 0;
    }
    return FMarkup == 1;
}

void TNotifications::Notify(const QString& title, const QString& text, int timeoutMs) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("velora")}};
    // Arguments in the order of the Notify method: app name, id to replace (0 makes a new one),
    // icon, summary, body, actions as key and label pairs, hints, expire timeout. Escaping makes
    // characters such as < and & show as typed where the service would read markup.
    call << QStringLiteral("Velora") << FShown << QStringLiteral("velora") << title
         << (ReadsMarkup() ? text.toHtmlEscaped() : text)
         << QStringList{QStringLiteral("default"), QStringLiteral("Otevřít")} << hints << timeoutMs;
    // The answer, the new notification's id, comes later: the GUI never waits
    // for the service.
    ++FAwaited;
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                // An invalid reply leaves FShown at the previous id. Example: a click on id 7
                // comes while one call is awaited, so FEarly holds 7; the reply then brings 7,
                // early is true and OnActivated runs. FEarly is cleared only when no call is
                // outstanding, so an id meant for a later reply outlives earlier replies.
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isValid())
                    FShown = reply.value();
                const bool early = FShown != 0 && FEarly.contains(FShown);
                if (--FAwaited == 0)
                    FEarly.clear();
                if (early && OnActivated)
                    OnActivated();
            });
}

void TNotifications::ActionInvoked(uint id, const QString& action) {
    // With nothing awaited, clicks on any id other than the one shown last, or on id 0, are
    // ignored.
    if (action != u"default")
        return;
    // A quick click may come before the id of its notification: it is kept
    // until the id is known.
    if (FAwaited > 0 && id != FShown)
        FEarly << id;
    else if (id == FShown && id != 0 && OnActivated)
        OnActivated();
}

void TNotifications::NotificationClosed(uint id, uint) {
    // Resetting to 0 makes the next Notify create a new notification instead of replacing a closed
    // one, and a late click on the closed id then does nothing.
    if (id == FShown)
        FShown = 0;
}
