/*
 * Plays the server's side of one loopback TCP connection on a worker thread, following a list of
 * steps that the builder methods queue before Start. Run accepts the connection and hands each
 * step to RunStep until one fails or FStop is set. Fail keeps only the first message, under FLock,
 * and Expect adds its captured ids under the same lock so a later Send can insert the last one.
 * Reads and writes go through Readable, Receive and SendAll, which switch to OpenSSL once a Tls
 * step has set FTls. RunUntil and RunFor pump the Qt event loop on the test's thread while the
 * peer works.
 */
#include "ScriptedPeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The bound for the accept wait, each ReadExactly call, the close wait and the socket receive
// time-out set for the handshake.
constexpr int StepTimeoutMs = 10000;
const QByteArray IdMark = "{id}";

// Waits up to Ms for the descriptor to become readable; false on time-out.
bool WaitReadable(int Fd, int Ms) {
    pollfd p{Fd, POLLIN, 0};
    int r;
    // A signal interrupting poll retries the wait instead of counting as a time-out; a time-out
    // (0) and an error (negative) both give false.
    do {
        r = ::poll(&p, 1, Ms);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

// The literal parts of an Expect pattern around its "{id}" marks.
QList<QByteArray> SplitAtIds(const QByteArray& Pattern) {
    QList<QByteArray> parts;
    qsizetype from = 0;
    // For "a{id}b{id}" the parts are "a", "b" and "", so there is always one more part than marks,
    // which the Expect step relies on.
    for (qsizetype at = Pattern.indexOf(IdMark); at >= 0; at = Pattern.indexOf(IdMark, from)) {
        parts << Pattern.mid(from, at - from);
        from = at + IdMark.size();
    }
    parts << Pattern.mid(from);
    return parts;
}

// Cuts the text at 400 bytes and escapes CR and LF so each quoted text in a failure message stays
// on one line.
QString Printable(const QByteArray& Bytes) {
    QString s = QString::fromUtf8(Bytes.left(400));
    if (Bytes.size() > 400)
        s += QStringLiteral("... (%1 bytes)").arg(Bytes.size());
    s.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
    return s;
}

} // namespace

TScriptedPeer::TScriptedPeer() {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname reads it back, so Port() is known and
    // connections queue before Start.
    addr.sin_port = 0;
    ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(FListen, 4);
    socklen_t len = sizeof addr;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
}

TScriptedPeer::~TScriptedPeer() {
    // FStop is set before the join so that the step loop and ReadExactly stop early, and the join
    // comes before the frees because the thread uses FTls and FConn.
    FStop = true;
    if (FThread.joinable())
        FThread.join();
    SSL_free(FTls);
    SSL_CTX_free(FTlsContext);
    if (FConn >= 0)
        ::close(FConn);
    ::close(FListen);
}

TScriptedPeer& TScriptedPeer::Send(const QByteArray& Text) {
    // Each builder only appends a step and returns the peer for chaining; the thread reads FSteps
    // without the lock, so all steps must be queued before Start.
    FSteps.push_back({TStep::Send, Text});
    return *this;
}
TScriptedPeer& TScriptedPeer::Expect(const QByteArray& Pattern) {
    FSteps.push_back({TStep::Expect, Pattern});
    return *this;
}
TScriptedPeer& TScriptedPeer::ExpectStartingWith(const QByteArray& Prefix, const QByteArray& End) {
    // End goes into Extra, and StartTls below stores the key file there, with the certificate file
    // in Data.
    FSteps.push_back({TStep::ExpectPrefix, Prefix, 0, {}, End});
    return *this;
}
TScriptedPeer& TScriptedPeer::StartTls(const QString& CertFile, const QString& KeyFile) {
    FSteps.push_back({TStep::Tls, CertFile.toLocal8Bit(), 0, {}, KeyFile.toLocal8Bit()});
    return *this;
}
TScriptedPeer& TScriptedPeer::ExpectNothing(int Ms) {
    FSteps.push_back({TStep::Nothing, {}, Ms});
    return *this;
}
TScriptedPeer& TScriptedPeer::ExpectClosed() {
    FSteps.push_back({TStep::Closed});
    return *this;
}
TScriptedPeer& TScriptedPeer::Pause(int Ms) {
    FSteps.push_back({TStep::Pause, {}, Ms});
    return *this;
}
TScriptedPeer& TScriptedPeer::Do(std::function<void()> Step) {
    FSteps.push_back({TStep::Do, {}, 0, std::move(Step)});
    return *this;
}
TScriptedPeer& TScriptedPeer::Close() {
    FSteps.push_back({TStep::Close});
    return *this;
}

void TScriptedPeer::Start() {
    // The thread captures this, so the peer must outlive it; the destructor joins it.
    FThread = std::thread([this] { Run(); });
}

bool TScriptedPeer::ConnectionWaiting() const {
    // A zero wait only checks whether a connection sits in the listen queue.
    return WaitReadable(FListen, 0);
}

QString TScriptedPeer::Error() const {
    std::lock_guard lock(FLock);
    return FError;
}

QStringList TScriptedPeer::Ids() const {
    std::lock_guard lock(FLock);
    return FIds;
}

void TScriptedPeer::Fail(const QString& Message) {
    std::lock_guard lock(FLock);
    // The first failure wins; later messages are dropped.
    if (FError.isEmpty())
        FError = Message;
}

void TScriptedPeer::Run() {
    if (!WaitReadable(FListen, StepTimeoutMs)) {
        Fail(QStringLiteral("no connection"));
    } else {
        // Only one connection is ever accepted; FDone is set below on success and failure alike,
        // so a test waits for Done and then reads Error.
        FConn = ::accept(FListen, nullptr, nullptr);
        for (const TStep& step : FSteps)
            if (FStop || !RunStep(step))
                break;
    }
    FDone = true;
}

bool TScriptedPeer::Readable(int Ms) {
    // Bytes already decrypted into OpenSSL's buffer do not make the socket readable, so
    // SSL_pending is checked first.
    return (FTls && SSL_pending(FTls) > 0) || WaitReadable(FConn, Ms);
}

ssize_t TScriptedPeer::Receive(char* Data, size_t Size) {
    if (!FTls)
        return ::recv(FConn, Data, Size, 0);
    const int n = SSL_read(FTls, Data, int(Size));
    // A TLS close and a TLS error both become -1, while plain recv gives 0 on close; callers treat
    // every n <= 0 as the end.
    return n > 0 ? n : -1;
}

bool TScriptedPeer::SendAll(const QByteArray& Data) {
    qsizetype sent = 0;
    while (sent < Data.size()) {
        const ssize_t n =
            FTls ? SSL_write(FTls, Data.constData() + sent, int(Data.size() - sent))
                 : ::send(FConn, Data.constData() + sent, Data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

bool TScriptedPeer::Handshake(const QByteArray& CertFile, const QByteArray& KeyFile) {
    FTlsContext = SSL_CTX_new(TLS_server_method());
    if (!FTlsContext ||
        SSL_CTX_use_certificate_chain_file(FTlsContext, CertFile.constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(FTlsContext, KeyFile.constData(), SSL_FILETYPE_PEM) != 1)
        return false;
    // The handshake blocks on the socket; the time-out bounds it.
    const timeval timeout{StepTimeoutMs / 1000, 0};
    ::setsockopt(FConn, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // From here on FTls is set, so Readable, Receive and SendAll go through TLS.
    FTls = SSL_new(FTlsContext);
    SSL_set_fd(FTls, FConn);
    return SSL_accept(FTls) == 1;
}

bool TScriptedPeer::ReadExactly(qsizetype Count, QByteArray& Out) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(StepTimeoutMs);
    while (Out.size() < Count) {
        if (FStop || std::chrono::steady_clock::now() > deadline)
            return false;
        if (!Readable(50))
            continue;
        char buf[65536];
        // Asking only for the missing bytes leaves anything beyond Count for the next step.
        const ssize_t n = Receive(buf, std::min<qsizetype>(sizeof buf, Count - Out.size()));
        if (n <= 0)
            return false;
        Out.append(buf, n);
    }
    return true;
}

bool TScriptedPeer::ReadUntil(const QByteArray& End, QByteArray& Out) {
    // One byte at a time, so that nothing after End is taken.
    while (!Out.endsWith(End))
        if (!ReadExactly(Out.size() + 1, Out))
            return false;
    return true;
}

bool TScriptedPeer::RunStep(const TStep& Step) {
    switch (Step.Kind) {
    case TStep::Send: {
        // Every "{id}" is replaced by the last captured id; with no id captured yet, the marks are
        // sent as they stand.
        QByteArray data = Step.Data;
        const QStringList ids = Ids();
        if (!ids.isEmpty())
            data.replace(IdMark, ids.last().toLatin1());
        if (!SendAll(data)) {
            Fail(QStringLiteral("send failed"));
            return false;
        }
        return true;
    }
    case TStep::ExpectPrefix: {
        QByteArray got;
        if (!ReadUntil(Step.Extra, got) || !got.startsWith(Step.Data)) {
            Fail(QStringLiteral("expected a text starting with\n  %1\ngot\n  %2")
                     .arg(Printable(Step.Data), Printable(got)));
            return false;
        }
        return true;
    }
    case TStep::Tls:
        if (!Handshake(Step.Data, Step.Extra)) {
            Fail(QStringLiteral("TLS handshake failed"));
            return false;
        }
        return true;
    case TStep::Expect: {
        const QList<QByteArray> literals = SplitAtIds(Step.Data);
        // Each mark stands for ten digits, six bytes more than itself: "a{id}b" is 6 bytes and
        // reads 6 + 1 * 6 = 12, that is 1 + 10 + 1.
        const qsizetype length = Step.Data.size() + (literals.size() - 1) * (10 - IdMark.size());
        QByteArray got;
        const bool complete = ReadExactly(length, got);
        QStringList ids;
        // After an incomplete read nothing is compared and the partial bytes are printed.
        bool same = complete;
        qsizetype at = 0;
        for (qsizetype i = 0; same && i < literals.size(); ++i) {
            same = got.mid(at, literals[i].size()) == literals[i];
            at += literals[i].size();
            if (same && i + 1 < literals.size()) {
                const QByteArray id = got.mid(at, 10);
                same = id.size() == 10 && std::all_of(id.begin(), id.end(), [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                       });
                ids << QString::fromLatin1(id);
                at += 10;
            }
        }
        if (!same) {
            Fail(QStringLiteral("expected\n  %1\ngot\n  %2")
                     .arg(Printable(Step.Data), Printable(got)));
            return false;
        }
        // Ids reach FIds only when the whole pattern matched.
        std::lock_guard lock(FLock);
        FIds += ids;
        return true;
    }
    case TStep::Nothing:
        // A close also makes the socket readable, which Receive then reports as n <= 0, so it
        // fails as an unexpected close.
        if (Readable(Step.Ms)) {
            char buf[4096];
            const ssize_t n = Receive(buf, sizeof buf);
            Fail(n > 0 ? QStringLiteral("unexpected bytes: ") + Printable(QByteArray(buf, n))
                       : QStringLiteral("unexpected close"));
            return false;
        }
        return true;
    case TStep::Closed: {
        if (!Readable(StepTimeoutMs)) {
            Fail(QStringLiteral("the client did not close the connection"));
            return false;
        }
        char buf[4096];
        const ssize_t n = Receive(buf, sizeof buf);
        // Only n <= 0, a close or a read error, passes as closed.
        if (n > 0) {
            Fail(QStringLiteral("bytes instead of close: ") + Printable(QByteArray(buf, n)));
            return false;
        }
        return true;
    }
    case TStep::Pause:
        std::this_thread::sleep_for(std::chrono::milliseconds(Step.Ms));
        return true;
    case TStep::Do:
        Step.Fn();
        return true;
    case TStep::Close:
        ::shutdown(FConn, SHUT_RDWR);
        return true;
    }
    // Reached only for a kind the switch does not handle; false stops the script.
    return false;
}

bool RunUntil(const std::function<bool()>& Condition, int TimeoutMs) {
    QDeadlineTimer deadline(TimeoutMs);
    // Condition is checked before the deadline, so one already true returns true even after the
    // time is up; each round runs events for up to 10 ms and sleeps 1 ms.
    while (!Condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void RunFor(int Ms) {
    QDeadlineTimer deadline(Ms);
    // Keeps the event loop running so queued signals and socket events are handled during the
    // wait.
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
