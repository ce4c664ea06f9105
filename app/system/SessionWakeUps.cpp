/*
 * Calls FOnWake after resume from suspend and when the network goes from unreachable to online.
 * Both sources are optional: a disconnected bus or no reachability backend just leaves that source
 * silent.
 */
#include "SessionWakeUps.h"

#include <QNetworkInformation>

TSessionWakeUps::TSessionWakeUps(const QDBusConnection& Bus, std::function<void()> OnWake,
                                 QObject* Parent)
    : QObject(Parent), FOnWake(std::move(OnWake)) {
    if (Bus.isConnected()) {
        // Copied because connecting is not a const operation on QDBusConnection.
        QDBusConnection(Bus).connect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            this, SLOT(PrepareForSleep(bool)));
    }
    // False when no backend offers reachability; no network changes are then watched.
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        QNetworkInformation* network = QNetworkInformation::instance();
        // Starting from the current state, so only a real change to Online counts as coming back.
        FReachable = network->reachability() == QNetworkInformation::Reachability::Online;
        connect(network, &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability Reachability) {
                    const bool reachable =
                        Reachability == QNetworkInformation::Reachability::Online;
                    // Only a transition from not online to online calls FOnWake; repeated Online
                    // reports or a drop do not.
                    const bool back = reachable && !FReachable;
                    FReachable = reachable;
                    if (back && FOnWake)
                        FOnWake();
                });
    }
}

void TSessionWakeUps::PrepareForSleep(bool Start) {
    // PrepareForSleep(true), sent before suspending, is ignored; only the resume calls.
    if (!Start && FOnWake)
        FOnWake();
}
