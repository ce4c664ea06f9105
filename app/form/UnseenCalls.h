#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

class TDesktopOperations;

// A call as the user was told of it.
struct TToldCall {
    QString Key;    // its key in the history
    QString Caller; // the number
    QString Name;   // as the balloon shows it
};

// Calls the user has not seen: a call whose balloon went by without a click while the user was
// away (the screen locked, no input for two minutes, or the window hidden), and every call
// taken quietly ("Nerušit"). The tray's badge and tooltip and the window's title say how many
// and who called last. A click on the tray or a look at the history clears the count; the
// history keeps marking the calls until it is opened.
class TUnseenCalls : public QObject {
public:
    explicit TUnseenCalls(TDesktopOperations& desktop, QObject* parent = nullptr);

    // Calls told now in a balloon shown for timeoutMs; whether they were seen is decided
    // when it has gone by. A later balloon takes the earlier one's calls over.
    void Told(const std::vector<TToldCall>& calls, int timeoutMs);
    // Calls that were not told: unseen at once.
    void Missed(const std::vector<TToldCall>& calls);
    // The balloon was clicked: its calls have been seen.
    void BalloonClicked();
    // The balloon has gone by without a click (its timer says so): its calls are unseen when
    // the user is away now.
    void BalloonGone();
    // The user looked (the tray was clicked): the count is cleared, the marks stay.
    void Clear();
    // The history is being opened: the keys of the calls to mark in it, given once; the count
    // is cleared.
    QSet<QString> TakeMarks();

    // The keys of the calls that became unseen since the history was last opened.
    const QSet<QString>& Marks() const { return FMarks; }
    int Count() const { return static_cast<int>(FUnseen.size()); }
    // Away from the computer now: the balloon of a call cannot have been seen.
    bool UserAway() const;

    // The marks changed: a call became unseen.
    std::function<void()> OnMarked;

    static constexpr int kIdleSeconds = 120;

private:
    void Add(const std::vector<TToldCall>& calls);
    void Show();

    TDesktopOperations& FDesktop;
    QTimer FBalloon;                 // runs while a balloon with calls is shown
    std::vector<TToldCall> FPending; // in the balloon shown
    std::vector<TToldCall> FUnseen;  // counted, oldest first
    QSet<QString> FMarks;            // unseen since the history was last opened
};
