#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

class TDesktopOperations;

// Calls the server kept while the user was offline come in a burst after a login or a resume.
// They are told as calls missed at their own time, in one notification for the whole burst
// ("3 zmeškané hovory", the newest first) rather than a balloon each.
class TLateCalls : public QObject {
public:
    explicit TLateCalls(TDesktopOperations& desktop, QObject* parent = nullptr);

    // A late call; the notification follows once no other has come for a moment.
    void Add(const QString& caller, const QString& name, const QDateTime& when);
    // The balloon shown last is the summary of several calls: a click on it opens the history.
    bool SummaryShown() const { return FSummaryShown; }
    // Another balloon took the place of the summary.
    void Forget() { FSummaryShown = false; }

    // Called just before the notification shows, which may only tell of calls on the disk.
    std::function<void()> BeforeTelling;

private:
    struct TCall {
        QString Caller;
        QString Name;
        QDateTime When;
    };
    void Tell();

    TDesktopOperations& FDesktop;
    QTimer FQuiet;
    std::vector<TCall> FCalls;
    bool FSummaryShown = false;
};
