#pragma once

#include <QObject>

// Whether the user is at the computer, as the desktop tells it: the screen saver's lock,
// followed through its signals on the session bus (the freedesktop and the GNOME service), and
// the time since the last keyboard or mouse input on the X11 display.
class TPresence : public QObject {
    Q_OBJECT

public:
    explicit TPresence(QObject* parent = nullptr);

    bool Locked() const { return FLocked; }
    // Seconds since the last input anywhere on the display; -1 where the display does not
    // tell (Wayland, no display).
    int IdleSeconds() const;

private Q_SLOTS:
    void ActiveChanged(bool active) { FLocked = active; }

private:
    void Watch(const QString& service, const QString& path);

    bool FLocked = false;
};
