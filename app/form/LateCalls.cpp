/*
 * Gathers late calls and shows one tray balloon for the whole group once 300 ms pass with no new
 * Add. Add appends a call and restarts the single-shot timer. Tell then runs BeforeTelling, orders
 * the calls newest first, and shows either one call's details or a count with up to five lines.
 * FSummaryShown records which kind of balloon showed, and the list empties for the next burst.
 */
#include "LateCalls.h"

#include "DesktopOperations.h"

#include <QLocale>
#include <algorithm>

namespace {

// Czech counts: 1 hovor, 2–4 hovory, 5 and more hovorů.
QString CountText(qsizetype n) {
    // Tell calls this only with two or more calls: 3 takes the first form, 7 the second.
    if (n >= 2 && n <= 4)
        return QStringLiteral("%1 zmeškané hovory").arg(n);
    return QStringLiteral("%1 zmeškaných hovorů").arg(n);
}

QString At(const QDateTime& when) {
    return QLocale::system().toString(when.time(), QLocale::ShortFormat);
}

} // namespace

TLateCalls::TLateCalls(TDesktopOperations& desktop, QObject* parent)
    : QObject(parent), FDesktop(desktop) {
    FQuiet.setSingleShot(true);
    FQuiet.setInterval(300);
    connect(&FQuiet, &QTimer::timeout, this, [this] { Tell(); });
}

void TLateCalls::Add(const QString& caller, const QString& name, const QDateTime& when) {
    FCalls.push_back({caller, name, when});
    // Restarting pushes the balloon back: calls at 0, 100 and 250 ms give a single Tell at 550 ms.
    FQuiet.start();
}

void TLateCalls::Tell() {
    if (FCalls.empty())
        return;
    if (BeforeTelling)
        BeforeTelling();
    // The stable sort keeps arrival order among calls with the same time.
    std::stable_sort(FCalls.begin(), FCalls.end(),
                     [](const TCall& a, const TCall& b) { return a.When > b.When; });
    if (FCalls.size() == 1) {
        const TCall& call = FCalls.front();
        FDesktop.SetBalloonTitle(call.Caller);
        FDesktop.SetBalloonHint(call.Name + QStringLiteral("\nZmeškaný hovor v ") + At(call.When));
        FSummaryShown = false;
    } else {
        QStringList lines;
        constexpr std::size_t shown = 5;
        for (std::size_t i = 0; i < std::min(FCalls.size(), shown); ++i)
            lines << At(FCalls[i].When) + QStringLiteral("  ") + FCalls[i].Caller +
                         QStringLiteral("  ") + FCalls[i].Name;
        // For example, 8 calls give five lines and then an ellipsis line.
        if (FCalls.size() > shown)
            lines << QStringLiteral("…");
        FDesktop.SetBalloonTitle(CountText(qsizetype(FCalls.size())));
        FDesktop.SetBalloonHint(lines.join(u'\n'));
        FSummaryShown = true;
    }
    FDesktop.SetBalloonTimeout(10000);
    FDesktop.ShowBalloonHint();
    FCalls.clear();
}
