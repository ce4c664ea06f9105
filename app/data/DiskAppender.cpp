/*
 * Runs TDiskAppender's appends on one worker thread that shares a queue with the owner under one
 * mutex. Append queues a numbered job and wakes the thread. Run takes the whole queue at once,
 * appends each job without flushing, flushes each touched file once, then publishes the batch's
 * last number as done together with any failure. It then wakes Wait and posts OnDone to the
 * owner's thread. The destructor sets stopping and joins, and Run returns only once the queue is
 * empty, so queued jobs are still written.
 */
#include "DiskAppender.h"

#include "TextFile.h"

#include <QMetaObject>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <utility>
#include <vector>

struct TDiskAppender::Shared {
    struct Job {
        quint64 number;
        QString path;
        QByteArray bytes;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;   // guarded by mutex
    quint64 asked = 0;      // guarded by mutex
    // Jobs finish in number order, so done == asked means nothing is pending; Wait relies on this.
    quint64 done = 0;       // guarded by mutex
    quint64 lastFailed = 0; // guarded by mutex
    bool stopping = false;  // guarded by mutex
    std::thread thread;
};

TDiskAppender::TDiskAppender() : FShared(std::make_unique<Shared>()) {
    // Started only once FShared exists, because Run reads it at once.
    FShared->thread = std::thread([this] { Run(); });
}

TDiskAppender::~TDiskAppender() {
    {
        const std::lock_guard lock(FShared->mutex);
        FShared->stopping = true;
    }
    FShared->changed.notify_all();
    FShared->thread.join();
}

quint64 TDiskAppender::Append(const QString& path, QByteArray bytes) {
    quint64 number;
    {
        const std::lock_guard lock(FShared->mutex);
        number = ++FShared->asked;
        FShared->jobs.push_back({number, path, std::move(bytes)});
    }
    FShared->changed.notify_all();
    return number;
}

void TDiskAppender::Wait() {
    std::unique_lock lock(FShared->mutex);
    FShared->changed.wait(lock, [this] { return FShared->done == FShared->asked; });
}

quint64 TDiskAppender::LastFailed() const {
    const std::lock_guard lock(FShared->mutex);
    return FShared->lastFailed;
}

void TDiskAppender::Run() {
    pthread_setname_np(pthread_self(), "velora-disk");
    Shared& shared = *FShared;
    for (;;) {
        std::deque<Shared::Job> jobs;
        {
            std::unique_lock lock(shared.mutex);
            // Stopping with jobs left still drains them: the thread returns only on an empty
            // queue.
            shared.changed.wait(lock, [&] { return !shared.jobs.empty() || shared.stopping; });
            if (shared.jobs.empty())
                return;
            jobs.swap(shared.jobs);
        }
        // Written in order, then each file put on the disk once: a flush covers every write
        // to the file before it.
        quint64 failed = 0;
        std::vector<QString> written;
        for (const Shared::Job& job : jobs) {
            try {
                AppendToFile(job.path, job.bytes, TFlush::Later);
                if (std::find(written.begin(), written.end(), job.path) == written.end())
                    written.push_back(job.path);
            } catch (const std::exception&) {
                // Only the highest failing number of a batch is kept.
                failed = job.number;
            }
        }
        for (const QString& path : written) {
            try {
                FlushFile(path);
            } catch (const std::exception&) {
                // A failed flush cannot be tied to one append, so the batch's last number is
                // reported.
                failed = jobs.back().number;
            }
        }
        const quint64 done = jobs.back().number;
        {
            const std::lock_guard lock(shared.mutex);
            shared.done = done;
            if (failed)
                shared.lastFailed = failed;
        }
        shared.changed.notify_all();
        // Queued with this as context, so the lambda runs on the owner's thread; Qt drops it when
        // the object is gone first.
        QMetaObject::invokeMethod(
            this,
            [this, done] {
                if (OnDone)
                    OnDone(done);
            },
            Qt::QueuedConnection);
    }
}
