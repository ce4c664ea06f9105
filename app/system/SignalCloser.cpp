/*
 * Turns SIGTERM, SIGINT and SIGHUP into OnSignal calls on the GUI thread using a pipe. The handler
 * writes one byte per signal into the write end; a QSocketNotifier on the read end runs Drain from
 * the event loop, which calls OnSignal once per byte. The pipe is global because the handler can
 * reach nothing else, which limits the process to one instance.
 */
#include "SignalCloser.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// The handler may touch nothing but this descriptor.
int gSignalPipe[2] = {-1, -1};

void OnSignalRaised(int) {
    const char byte = 1;
    // Saved and restored because write may change errno, and the interrupted code may still read
    // it.
    const int saved = errno;
    // The write end is non-blocking, so with a full pipe the byte is dropped instead of blocking
    // inside the handler.
    [[maybe_unused]] const auto written = ::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TSignalCloser::TSignalCloser(QObject* parent) : QObject(parent) {
    // O_CLOEXEC keeps child processes from inheriting the pipe; O_NONBLOCK keeps both the
    // handler's write and Drain's read loop from blocking.
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("Nelze vytvořit rouru pro signály");
    FNotifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { Drain(); });
    struct sigaction action {};
    action.sa_handler = OnSignalRaised;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls that the signal interrupted resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

TSignalCloser::~TSignalCloser() {
    // Default dispositions are restored before the pipe closes, so no handler writes to a closed
    // descriptor.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    delete FNotifier;
    ::close(gSignalPipe[0]);
    ::close(gSignalPipe[1]);
    gSignalPipe[0] = gSignalPipe[1] = -1;
}

void TSignalCloser::Drain() {
    char buffer[64];
    ssize_t n;
    // Reads until read returns 0 or fails with the pipe empty; two signals give two bytes and two
    // calls.
    while ((n = ::read(gSignalPipe[0], buffer, sizeof buffer)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            if (OnSignal)
                OnSignal();
}
