/*
 * Follows the screen lock and reads the idle time. Watch subscribes to ActiveChanged on both the
 * freedesktop and the GNOME screen saver service and asks each for its current state without
 * blocking. ActiveChanged writes FLocked directly. IdleSeconds asks the X server's screensaver
 * extension on each call and keeps no state.
 */
#include "Presence.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

TPresence::TPresence(QObject* parent) : QObject(parent) {
    Watch(QStringLiteral("org.freedesktop.ScreenSaver"),
          QStringLiteral("/org/freedesktop/ScreenSaver"));
    Watch(QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver"));
}

void TPresence::Watch(const QString& service, const QString& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus FLocked stays false for good.
    if (!bus.isConnected())
        return;
    bus.connect(service, path, service, QStringLiteral("ActiveChanged"), this,
                SLOT(ActiveChanged(bool)));
    // The state before the first change; asked without waiting, as no service may be there.
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(service, path, service, QStringLiteral("GetActive"));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                const QDBusPendingReply<bool> reply = *call;
                // Only a true answer sets the lock; false or an error from a missing service
                // leaves FLocked as it is, so either service reporting a lock is enough.
                if (reply.isValid() && reply.value())
                    FLocked = true;
                call->deleteLater();
            });
}

int TPresence::IdleSeconds() const {
    // Null when the application is not running on X11, for example on Wayland.
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return -1;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return -1;
    // A blocking round trip to the X server; with a null error pointer a failed request just
    // yields a null reply.
    xcb_screensaver_query_info_reply_t* info = xcb_screensaver_query_info_reply(
        connection, xcb_screensaver_query_info(connection, screen->root), nullptr);
    if (!info)
        return -1;
    // Milliseconds are cut to whole seconds, so 2999 ms gives 2.
    const int seconds = static_cast<int>(info->ms_since_user_input / 1000);
    // The xcb reply is allocated with malloc and must be released with free.
    free(info);
    return seconds;
}
