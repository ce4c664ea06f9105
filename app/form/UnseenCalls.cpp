/*
 * Decides which calls count as unseen and shows their number in the window title and on the tray.
 * Told holds the calls of a shown balloon and restarts a single-shot timer, which adds any earlier
 * calls still waiting to the new balloon. When the timer fires, those calls become unseen only if
 * the user is away. A click on the balloon drops them, and Missed adds calls at once. Add also
 * keeps each call's key as a history mark. Clear resets the count but keeps the marks, and
 * TakeMarks clears the count and hands the marks over once.
 */
#include "UnseenCalls.h"

#include "DesktopOperations.h"

#include <utility>

namespace {

// Czech counts: 1 hovor, 2–4 hovory, 5 and more hovorů.
QString CountText(int n) {
    if (n == 1)
        return QStringLiteral("1 nezobrazený hovor");
    if (n >= 2 && n <= 4)
        return QStringLiteral("%1 nezobrazené hovory").arg(n);
    return QStringLiteral("%1 nezobrazených hovorů").arg(n);
}

} // namespace

TUnseenCalls::TUnseenCalls(TDesktopOperations& desktop, QObject* parent)
    : QObject(parent), FDesktop(desktop) {
    FBalloon.setSingleShot(true);
    connect(&FBalloon, &QTimer::timeout, this, [this] { BalloonGone(); });
}

void TUnseenCalls::Told(const std::vector<TToldCall>& calls, int timeoutMs) {
    FPending.insert(FPending.end(), calls.begin(), calls.end());
    FBalloon.start(timeoutMs);
}

void TUnseenCalls::Missed(const std::vector<TToldCall>& calls) {
    Add(calls);
}

void TUnseenCalls::BalloonClicked() {
    FBalloon.stop();
    FPending.clear();
}

void TUnseenCalls::Clear() {
    if (FUnseen.empty())
        return;
    FUnseen.clear();
    Show();
}

QSet<QString> TUnseenCalls::TakeMarks() {
    Clear();
    return std::exchange(FMarks, {});
}

// Away means the session is locked, input has been idle for kIdleSeconds or more, or the window is
// hidden.
bool TUnseenCalls::UserAway() const {
    return FDesktop.SessionLocked() || FDesktop.InputIdleSeconds() >= kIdleSeconds ||
           !FDesktop.Visible();
}

void TUnseenCalls::BalloonGone() {
    const std::vector<TToldCall> calls = std::exchange(FPending, {});
    if (UserAway())
        Add(calls);
}

void TUnseenCalls::Add(const std::vector<TToldCall>& calls) {
    if (calls.empty())
        return;
    FUnseen.insert(FUnseen.end(), calls.begin(), calls.end());
    for (const TToldCall& call : calls)
        FMarks.insert(call.Key);
    Show();
    // Runs after the title and tray are updated, and only when a non-empty batch was added.
    if (OnMarked)
        OnMarked();
}

void TUnseenCalls::Show() {
    const int count = Count();
    // The count goes first: desktops cut long titles at the end, and Qt adds the program's
    // name to a title that does not end with it.
    FDesktop.SetCaption(TControl::Form1, count == 0 ? QStringLiteral("Velora")
                                                    : QStringLiteral("(%1) Velora").arg(count));
    if (count == 0) {
        FDesktop.SetTrayUnseen(0, QString());
        return;
    }
    // The last three callers, the newest first.
    QStringList lines{CountText(count) + u':'};
    // The header takes one line, so the loop stops at four lines. For 5 unseen calls, that is the
    // header "5 nezobrazených hovorů:" and the three newest callers.
    for (auto call = FUnseen.rbegin(); call != FUnseen.rend() && lines.size() <= 3; ++call)
        lines << call->Name + QStringLiteral(" – ") + call->Caller;
    FDesktop.SetTrayUnseen(count, lines.join(u'\n'));
}
