/*
 * Repeats an offline notice. Offline arms the single-shot timer with the first delay unless it
 * already runs. Each Tell shows the notice and rearms the timer with the repeat delay until Clear
 * stops it.
 */
#include "OfflineNotice.h"

#include "DesktopOperations.h"

TOfflineNotice::TOfflineNotice(TDesktopOperations& desktop, QObject* parent)
    : QObject(parent), FDesktop(desktop) {
    FTimer.setSingleShot(true);
    connect(&FTimer, &QTimer::timeout, this, [this] { Tell(); });
}

void TOfflineNotice::SetDelays(std::chrono::milliseconds first, std::chrono::milliseconds repeat) {
    FFirst = first;
    FRepeat = repeat;
}

void TOfflineNotice::Offline() {
    if (!FTimer.isActive())
        FTimer.start(FFirst);
}

void TOfflineNotice::Tell() {
    FDesktop.ShowNotice(QStringLiteral("Velora je offline – hovory se nezobrazují"));
    FTimer.start(FRepeat);
}
