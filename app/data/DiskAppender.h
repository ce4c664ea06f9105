#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// Appends bytes to files and puts them on the disk (fdatasync) on a thread of its own, in
// the order asked, so that its owner waits for the disk only where it chooses to (Wait).
// Appends asked for while the thread is busy are written one after another and then put on
// the disk with one flush of each file, so a stream of small appends costs few flushes.
//
// Live in and use from one thread; OnDone is raised there, from its event loop.
class TDiskAppender : public QObject {
public:
    TDiskAppender();
    // Finishes every append asked for, then ends the thread. OnDone is not raised for them.
    ~TDiskAppender() override;
    TDiskAppender(const TDiskAppender&) = delete;
    TDiskAppender& operator=(const TDiskAppender&) = delete;

    // Appends `bytes` to the file at `path` as AppendTextLines does. Returns the append's
    // number: 1 for the first, then one more each time.
    quint64 Append(const QString& path, QByteArray bytes);
    // Blocks until every append asked for so far is on the disk or has failed.
    void Wait();
    // The number of the last append that failed; 0 while none has.
    quint64 LastFailed() const;

    // Raised once appends up to number `done` are on the disk or have failed (LastFailed
    // says which). Appends finished inside Wait are told of too, later.
    std::function<void(quint64 done)> OnDone;

private:
    struct Shared;
    void Run();

    std::unique_ptr<Shared> FShared;
};
