#include "LineListener.h"

#include <QSocketNotifier>
#include <QStringDecoder>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// The pause after accept failed for lack of descriptors or memory.
constexpr int RetryMs = 10;

} // namespace

bool LineFramer::Feed(QByteArrayView bytes, std::vector<QByteArray>& lines) {
    FBuffer.append(bytes);
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = FBuffer.indexOf('\n', std::max(start, FScanned));
        if (lf < 0)
            break;
        qsizetype end = lf;
        if (end > start && FBuffer[end - 1] == '\r')
            --end;
        if (end - start > MaxLineLength)
            return false;
        lines.emplace_back(FBuffer.sliced(start, end - start));
        start = lf + 1;
    }
    FBuffer.remove(0, start);
    FScanned = FBuffer.size();
    // Without its LF the pending line is already too long, unless its last byte is the CR of
    // a CR LF still to come.
    const qsizetype pending = FBuffer.endsWith('\r') ? FBuffer.size() - 1 : FBuffer.size();
    return pending <= MaxLineLength;
}

QString DecodeListenerLine(QByteArrayView bytes) {
    // The usual line, checked and decoded without a decoder set up for it; fromUtf8 would
    // drop a mark that begins the line, which the decoder keeps.
    if (!bytes.startsWith("\xEF\xBB\xBF") && bytes.isValidUtf8())
        return QString::fromUtf8(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    text.resize(bytes.size());
    QChar* out = text.data();
    for (const char byte : bytes)
        *out++ = static_cast<unsigned char>(byte) > 127 ? QChar(u'?') : QChar(QLatin1Char(byte));
    return text;
}

// The queue between the workers and the GUI thread. An eventfd, watched by a socket notifier
// in the GUI thread, says that the queue has become non-empty; the workers never wait for the
// GUI thread.
struct LineListener::Inbox {
    int wakeFd = -1;
    std::mutex mutex;
    std::deque<Line> lines; // guarded by mutex

    void Wake() const { eventfd_write(wakeFd, 1); }

    void Push(std::vector<Line>& batch) {
        bool wasEmpty;
        {
            const std::lock_guard lock(mutex);
            wasEmpty = lines.empty();
            std::move(batch.begin(), batch.end(), std::back_inserter(lines));
        }
        batch.clear();
        if (wasEmpty)
            Wake();
    }

    // Moves every queued line to the end of `to`.
    void TakeAll(std::deque<Line>& to) {
        const std::lock_guard lock(mutex);
        if (to.empty()) {
            to.swap(lines);
            return;
        }
        std::move(lines.begin(), lines.end(), std::back_inserter(to));
        lines.clear();
    }

    void Clear() {
        const std::lock_guard lock(mutex);
        lines.clear();
    }
};

namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
    // Closed only after the worker has been joined, so that the number is never reused while
    // another thread may still shut it down.
    int fd = -1;
    std::atomic<bool> done{false};
    // When the worker last read a complete line, or the connection was accepted.
    std::atomic<Clock::rep> lastLine{Clock::now().time_since_epoch().count()};
    // Shut down by the acceptor to make room; touched by the acceptor only.
    bool evicted = false;
    std::thread worker;
};

} // namespace

struct LineListener::Run {
    int listenFd = -1;
    // Signalled once by Stop and never drained: every thread waiting in poll wakes.
    int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Signalled by a worker that ended, so that the acceptor joins it.
    int reapFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    quint16 port = 0;
    std::chrono::milliseconds idleTimeout;
    bool splitRecords = false; // the workers split each line as a call record
    std::atomic<bool> stopping{false};
    // Touched by the acceptor thread, and by Stop only after the acceptor has been joined.
    std::list<Connection> connections;
    std::thread acceptor;

    ~Run() {
        close(stopFd);
        close(reapFd);
    }
    void Accept(Inbox& inbox);
    bool MakeRoom();
    void Read(Connection& connection, Inbox& inbox);
    void Reap();
};

namespace {

// Makes a blocking recv on `fd` give up after `wait` without input.
void SetReceiveTimeout(int fd, std::chrono::microseconds wait) {
    // Zero would mean no limit.
    wait = std::max(wait, std::chrono::microseconds(1));
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(wait.count() / 1000000);
    limit.tv_usec = static_cast<suseconds_t>(wait.count() % 1000000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

} // namespace

// A plain blocking recv per wake-up, as cheap as a reader can be: a stop and a making of room
// shut the connection down, which ends the wait, and the receive time-out ends it at the end of
// the idle time.
void LineListener::Run::Read(Connection& connection, Inbox& inbox) {
    pthread_setname_np(pthread_self(), "velora-line");
    LineFramer framer;
    std::array<char, 16384> chunk;
    std::vector<QByteArray> lines;
    std::vector<Line> batch;
    using std::chrono::microseconds;
    // The receive time-out set on the socket: the whole idle time while lines come, what is
    // left of it once input has come without a complete line.
    microseconds waitSet = std::chrono::duration_cast<microseconds>(idleTimeout);
    SetReceiveTimeout(connection.fd, waitSet);
    while (!stopping.load()) {
        const ssize_t received = recv(connection.fd, chunk.data(), chunk.size(), 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Clock::time_point idleEnd =
                Clock::time_point(Clock::duration(connection.lastLine.load())) + idleTimeout;
            const auto left = std::chrono::ceil<microseconds>(idleEnd - Clock::now());
            if (left.count() <= 0)
                break; // no complete line for the idle time
            SetReceiveTimeout(connection.fd, waitSet = left);
            continue;
        }
        if (received <= 0)
            break; // closed by the peer, shut down or broken; a last line without LF is dropped
        const bool usable = framer.Feed(QByteArrayView(chunk.data(), received), lines);
        const Clock::time_point now = Clock::now();
        if (!lines.empty())
            connection.lastLine.store(now.time_since_epoch().count());
        const Clock::time_point idleEnd =
            Clock::time_point(Clock::duration(connection.lastLine.load())) + idleTimeout;
        const auto left = std::chrono::ceil<microseconds>(idleEnd - now);
        if (left.count() <= 0 && usable)
            break;
        if (left != waitSet && (lines.empty() || waitSet < left))
            SetReceiveTimeout(connection.fd, waitSet = left);
        for (const QByteArray& line : lines) {
            if (line.isEmpty())
                continue;
            Line& taken = batch.emplace_back(Line{DecodeListenerLine(line), std::nullopt});
            // The text is let go here, on the thread that made it.
            if (splitRecords)
                taken.record = SplitCallRecord(std::exchange(taken.text, QString()));
        }
        lines.clear();
        if (!batch.empty())
            inbox.Push(batch);
        if (!usable)
            break; // over-long line
    }
    shutdown(connection.fd, SHUT_RDWR);
    connection.done.store(true);
    eventfd_write(reapFd, 1);
}

void LineListener::Run::Reap() {
    for (auto it = connections.begin(); it != connections.end();) {
        if (!it->done.load()) {
            ++it;
            continue;
        }
        it->worker.join();
        close(it->fd);
        it = connections.erase(it);
    }
}

void LineListener::Run::Accept(Inbox& inbox) {
    pthread_setname_np(pthread_self(), "velora-accept");
    while (!stopping.load()) {
        pollfd ready[3] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}, {reapFd, POLLIN, 0}};
        const int polled = poll(ready, 3, -1);
        if (polled > 0 && ready[2].revents) {
            eventfd_t ended;
            eventfd_read(reapFd, &ended);
        }
        Reap();
        if (polled <= 0 || ready[1].revents || !(ready[0].revents & POLLIN))
            continue;
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory: the pending connection stays readable, so wait a
            // cycle instead of spinning.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(RetryMs));
            continue;
        }
        if (!MakeRoom()) {
            close(fd);
            continue;
        }
        Connection& connection = connections.emplace_back();
        connection.fd = fd;
        try {
            connection.worker =
                std::thread([this, &connection, &inbox] { Read(connection, inbox); });
        } catch (const std::system_error&) {
            close(fd);
            connections.pop_back();
        }
    }
}

// Only the acceptor adds connections, so the count cannot grow between this and the adding.
// False only while as many connections as are served are still ending after being made room
// for, which bounds the threads under a flood of connections.
bool LineListener::Run::MakeRoom() {
    int served = 0, ending = 0;
    Connection* idlest = nullptr;
    for (Connection& connection : connections) {
        if (connection.done.load())
            continue;
        if (connection.evicted) {
            ++ending;
            continue;
        }
        ++served;
        if (!idlest || connection.lastLine.load() < idlest->lastLine.load())
            idlest = &connection;
    }
    if (served < MaxConnections)
        return true;
    if (ending >= MaxConnections)
        return false;
    idlest->evicted = true;
    shutdown(idlest->fd, SHUT_RDWR);
    return true;
}

LineListener::LineListener(QObject* parent) : QObject(parent), FInbox(std::make_unique<Inbox>()) {
    FInbox->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FInbox->wakeFd < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    FWakeNotifier = new QSocketNotifier(FInbox->wakeFd, QSocketNotifier::Read, this);
    connect(FWakeNotifier, &QSocketNotifier::activated, this, &LineListener::Deliver);
}

LineListener::~LineListener() {
    Stop();
    delete FWakeNotifier;
    close(FInbox->wakeFd);
}

void LineListener::Start(quint16 port) {
    Stop();
    auto run = std::make_unique<Run>();
    run->idleTimeout = FIdleTimeout;
    run->splitRecords = bool(OnRecord);
    const auto fail = [&](const char* reason, int error) {
        if (run->listenFd >= 0)
            close(run->listenFd);
        // The two usual causes, said so that the user knows what to do.
        if (error == EADDRINUSE)
            throw std::runtime_error(
                QStringLiteral("Port %1 už používá jiný program; změňte port v data.ini.")
                    .arg(port)
                    .toStdString());
        if (error == EACCES)
            throw std::runtime_error(QStringLiteral("Port %1 smí otevřít jen správce systému; "
                                                    "změňte port v data.ini.")
                                         .arg(port)
                                         .toStdString());
        throw std::runtime_error(
            QStringLiteral("Nelze naslouchat na portu TCP %1: %2 (%3)")
                .arg(port)
                .arg(QString::fromLocal8Bit(std::strerror(error)), QString::fromLatin1(reason))
                .toStdString());
    };
    run->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (run->listenFd < 0)
        fail("socket", errno);
    // Lets a restarted program listen again while old connections linger in TIME_WAIT; on
    // Linux it does not let two listeners share the port.
    const int on = 1;
    setsockopt(run->listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(run->listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0)
        fail("bind", errno);
    if (listen(run->listenFd, SOMAXCONN) < 0)
        fail("listen", errno);
    socklen_t length = sizeof address;
    if (getsockname(run->listenFd, reinterpret_cast<sockaddr*>(&address), &length) < 0)
        fail("getsockname", errno);
    run->port = ntohs(address.sin_port);
    try {
        run->acceptor =
            std::thread([state = run.get(), inbox = FInbox.get()] { state->Accept(*inbox); });
    } catch (const std::system_error& error) {
        fail("thread", error.code().value());
    }
    FRun = std::move(run);
}

void LineListener::Stop() {
    if (!FRun)
        return;
    const std::unique_ptr<Run> run = std::move(FRun);
    run->stopping.store(true);
    eventfd_write(run->stopFd, 1);
    run->acceptor.join();
    close(run->listenFd);
    for (Connection& connection : run->connections)
        shutdown(connection.fd, SHUT_RDWR);
    for (Connection& connection : run->connections) {
        connection.worker.join();
        close(connection.fd);
    }
    FInbox->Clear();
    FTaken.clear();
}

bool LineListener::IsListening() const {
    return FRun != nullptr;
}

quint16 LineListener::Port() const {
    return FRun ? FRun->port : 0;
}

void LineListener::Deliver() {
    eventfd_t pending;
    eventfd_read(FInbox->wakeFd, &pending);
    // Taken all at once rather than line by line under the workers' lock; a Deliver nested in
    // OnLine (a dialog's event loop) adds behind the lines still to raise, keeping the order.
    FInbox->TakeAll(FTaken);
    while (!FTaken.empty()) {
        Line line = std::move(FTaken.front());
        FTaken.pop_front();
        try {
            if (OnRecord)
                OnRecord(line.record ? std::move(*line.record) : SplitCallRecord(line.text));
            else if (OnLine)
                OnLine(line.text);
        } catch (...) {
            // The lines behind this one are still taken; have them raised on the next turn.
            FInbox->Wake();
            throw;
        }
    }
}
