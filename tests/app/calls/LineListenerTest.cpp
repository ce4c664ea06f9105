/*
 * Tests LineListener, a TCP server whose lines reach OnLine, or OnRecord split by SplitCallRecord
 * when that is set before Start. It also tests its parts LineFramer and DecodeListenerLine, fed
 * bytes directly. Lines reach the handlers only while the GUI thread runs its event loop, which is
 * why the tests drive it with PumpUntil while Peer, a raw loopback socket, sends from the test or
 * other threads. The socket tests cover order within each connection, the MaxConnections cap, the
 * idle timeout, Start and Stop, and handlers that stop the listener, run the event loop or throw.
 */
#include "LineListener.h"

#include "CallHistory.h"
#include "CallRecord.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <arpa/inet.h>
#include <cerrno>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// --- Framing and decoding, fed directly --------------------------------------------------------

struct FramingCase {
    const char* name;
    // Handed to Feed one call at a time, so a case can split a line, or its CR and LF, between
    // calls.
    std::vector<QByteArray> chunks;
    // Every line produced over all chunks, without CR or LF.
    std::vector<QByteArray> lines;
    // What the last Feed call returned; false once a line has gone over MaxLineLength.
    bool usable;
};

void PrintTo(const FramingCase& c, std::ostream* out) {
    *out << c.name;
}

class LineFramerTest : public ::testing::TestWithParam<FramingCase> {};

// Only the last Feed result is kept, so usable is the state after the final chunk.
TEST_P(LineFramerTest, CutsLines) {
    LineFramer framer;
    std::vector<QByteArray> lines;
    bool usable = true;
    for (const QByteArray& chunk : GetParam().chunks)
        usable = framer.Feed(chunk, lines);
    EXPECT_EQ(lines, GetParam().lines);
    EXPECT_EQ(usable, GetParam().usable);
}

// Longest is exactly at the limit and TooLong one past it. The limit counts the line without its
// ending, as LongestLineWithCrLfAcrossChunks shows.
const QByteArray Longest(LineFramer::MaxLineLength, 'x');
const QByteArray TooLong(LineFramer::MaxLineLength + 1, 'x');

// Feed keeps an unfinished tail between calls and refuses once the held bytes pass the limit, even
// before an LF comes. A CR at the limit is held until the next byte shows whether an LF follows.
// For example, Longest+"\r" followed by "y" makes a line of MaxLineLength+1 and is refused. Lines
// before a refused one are returned; later ones are not.
INSTANTIATE_TEST_SUITE_P(
    Chunks, LineFramerTest,
    ::testing::Values(
        FramingCase{"LfLines", {"a\nb\n"}, {"a", "b"}, true},
        FramingCase{"CrBeforeLfDropped", {"a\r\nb\r\n"}, {"a", "b"}, true},
        FramingCase{"EmptyAndCrOnlyLinesGiveEmptyLines", {"\n\r\n"}, {"", ""}, true},
        FramingCase{"OnlyOneCrDropped", {"a\r\r\n"}, {"a\r"}, true},
        FramingCase{"CrInsideKept", {"a\rb\n"}, {"a\rb"}, true},
        FramingCase{"UnfinishedLineWaits", {"a\nb"}, {"a"}, true},
        FramingCase{"LineAcrossChunks", {"a", "b\r", "\nc", "\n"}, {"ab", "c"}, true},
        FramingCase{"LongestLine", {Longest + "\n"}, {Longest}, true},
        FramingCase{"LongestLineWithCrLfAcrossChunks", {Longest, "\r", "\n"}, {Longest}, true},
        FramingCase{"TooLongWithLf", {"ok\n" + TooLong + "\nafter\n"}, {"ok"}, false},
        FramingCase{"TooLongRefusedBeforeItsLf", {"ok\n", TooLong}, {"ok"}, false},
        FramingCase{"TooLongOnceTheCrIsNotFollowedByLf", {Longest + "\r", "y"}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct DecodeCase {
    const char* name;
    QByteArray bytes;
    QString text;
};

void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name;
}

class DecodeListenerLineTest : public ::testing::TestWithParam<DecodeCase> {};

// Compares the decoded QString with the expected text exactly.
TEST_P(DecodeListenerLineTest, GivesText) {
    EXPECT_EQ(DecodeListenerLine(GetParam().bytes), GetParam().text);
}

// Only a line of valid UTF-8 decodes as text. In a line with any invalid byte, every byte becomes
// '?', valid sequences included: C3 A9 FF gives three. A byte order mark and control bytes, NUL
// included, are kept.
INSTANTIATE_TEST_SUITE_P(
    Bytes, DecodeListenerLineTest,
    ::testing::Values(DecodeCase{"Ascii", "111:222:1:3:Jan:http://x", "111:222:1:3:Jan:http://x"},
                      DecodeCase{"ValidUtf8",
                                 "\xC3\x9A\xC4\x8D"
                                 "etn\xC3\xAD odd\xC4\x9Blen\xC3\xAD",
                                 QString::fromUtf8("Účetní oddělení")},
                      DecodeCase{"ByteOrderMarkKept", "\xEF\xBB\xBFx", QStringLiteral(u"\uFEFFx")},
                      DecodeCase{"EightBitCodePage",
                                 "\xDA\xE8"
                                 "etn\xED",
                                 "??etn?"},
                      DecodeCase{"ValidSequencesInAnInvalidLineToo", "\xC3\xA9\xFF", "???"},
                      DecodeCase{"TruncatedSequence", "ab\xC3", "ab?"},
                      DecodeCase{"Overlong", "\xC0\xAF", "??"},
                      DecodeCase{"Surrogate", "\xED\xA0\x80", "???"},
                      DecodeCase{"AboveUnicode", "\xF4\x90\x80\x80", "????"},
                      DecodeCase{"ControlBytesKept", QByteArray("a\0\x1F", 3),
                                 QString(QByteArray("a\0\x1F", 3))}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The listener on real sockets ---------------------------------------------------------------

// A TCP client on 127.0.0.1.
class Peer {
public:
    // Connects right away with a blocking connect. A failure is recorded, not thrown, so a test
    // can expect a refused connection through Connected().
    explicit Peer(quint16 port) : FFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        FConnected = connect(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Peer() { close(FFd); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Connected() const { return FConnected; }

    void Send(const QByteArray& bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of
        // SIGPIPE, which would end the test process.
        ASSERT_EQ(send(FFd, bytes.constData(), bytes.size(), MSG_NOSIGNAL), bytes.size());
    }

    // Sends without checking: the listener may have closed the connection.
    void TrySend(const QByteArray& bytes) {
        send(FFd, bytes.constData(), bytes.size(), MSG_NOSIGNAL);
    }

    // True when the listener closes the connection within `ms`.
    bool WaitClosed(int ms = 5000) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // Polls only for the time left, so the whole wait stays within ms across repeated
            // wake-ups.
            const int left = ms - static_cast<int>(timer.elapsed());
            if (left <= 0)
                return false;
            pollfd ready{FFd, POLLIN, 0};
            // A timeout or an interrupted poll just loops, and the time check above then decides.
            if (poll(&ready, 1, left) <= 0)
                continue;
            char byte;
            // Reads one byte without blocking. 0 is an orderly close and a hard error such as a
            // reset also counts as closed; a data byte or EAGAIN keeps waiting.
            const ssize_t received = recv(FFd, &byte, 1, MSG_DONTWAIT);
            if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR))
                return true;
        }
    }

private:
    int FFd;
    bool FConnected = false;
};

// Runs the GUI thread's event loop until `done` holds or `ms` have passed.
bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        // Lines are raised only from queued events, so they must be processed here. The 1 ms sleep
        // keeps the loop from spinning while another thread works.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void Pump(int ms) {
    // Runs events for the full time, so lines that should not come have a chance to show before a
    // test checks.
    PumpUntil([] { return false; }, ms);
}

class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Collects every raised line in order for the tests to compare.
        listener.OnLine = [this](const QString& line) {
            received << line;
        };
        // Port 0 lets the system choose a free port, read back through Port().
        listener.Start(0);
        ASSERT_TRUE(listener.IsListening());
        ASSERT_NE(listener.Port(), 0);
    }

    bool WaitForLines(qsizetype count) {
        // Uses >=, so the wait ends once enough lines came; tests check exact contents afterwards.
        return PumpUntil([&] { return received.size() >= count; });
    }

    LineListener listener;
    QStringList received;
};

TEST_F(ListenerTest, RaisesEachNonEmptyLineInOrder) {
    Peer peer(listener.Port());
    ASSERT_TRUE(peer.Connected());
    peer.Send("fir");
    peer.Send("st\r");
    peer.Send("\n\n\r\nsecond\n");
    peer.Send("\xC3\x9A\xC4\x8D"
              "etn\xC3\xAD\n"
              "\xDA\xE8"
              "etn\xED\r\n");
    peer.Send("\r\r\nlast\n");
    ASSERT_TRUE(WaitForLines(6));
    EXPECT_THAT(received, ElementsAre("first", "second", QString::fromUtf8("Účetní"), "??etn?",
                                      "\r", "last"));
}

// With OnRecord set before Start, each line comes split as a call record instead, in order.
TEST(LineListener, HandsOverRecordsSplitWhenAskedTo) {
    LineListener listener;
    int lines = 0;
    std::vector<CallRecord> records;
    // Counts OnLine calls to show that lines go only to OnRecord once it is set.
    listener.OnLine = [&](const QString&) {
        ++lines;
    };
    listener.OnRecord = [&](const CallRecord& record) {
        records.push_back(record);
    };
    listener.Start(0);
    Peer peer(listener.Port());
    // A record with a colon in the name and a port in the link, an empty line that gives no
    // record, then a record of three fields.
    peer.Send("111:222:1:3:Firma: Nov\xC3\xA1k:http://crm:8080/x\r\n\n333:444:2\n");
    ASSERT_TRUE(PumpUntil([&] { return records.size() >= 2; }));
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(records[0].kdo, "111");
    EXPECT_EQ(records[0].nazev, QString::fromUtf8("Firma: Novák"));
    EXPECT_EQ(records[0].odkaz, "http://crm:8080/x");
    EXPECT_EQ(records[1].kdo, "333");
    EXPECT_EQ(records[1].kod, "2");
}

TEST_F(ListenerTest, DropsALastLineWithoutLf) {
    {
        Peer peer(listener.Port());
        peer.Send("one\nunfinished");
        ASSERT_TRUE(WaitForLines(1));
    }
    Peer next(listener.Port());
    next.Send("two\n");
    ASSERT_TRUE(WaitForLines(2));
    EXPECT_THAT(received, ElementsAre("one", "two"));
}

TEST_F(ListenerTest, KeepsTheOrderOfEachOfParallelConnections) {
    constexpr int Connections = 8;
    constexpr int LinesEach = 500;
    std::vector<std::thread> senders;
    // Eight threads send 500 lines each at once. Connections may interleave, but each one's
    // numbers must arrive as 0, 1, 2 and so on.
    for (int c = 0; c < Connections; ++c) {
        senders.emplace_back([port = listener.Port(), c] {
            Peer peer(port);
            for (int i = 0; i < LinesEach; ++i)
                peer.Send(QByteArray::number(c) + ':' + QByteArray::number(i) + '\n');
        });
    }
    // The event loop runs here while the threads still send; they are joined only after the wait
    // ends, whether or not all lines came.
    const bool all = WaitForLines(Connections * LinesEach);
    for (std::thread& sender : senders)
        sender.join();
    ASSERT_TRUE(all) << received.size();

    // next[c] is the number expected next from connection c.
    std::vector<int> next(Connections, 0);
    for (const QString& line : received) {
        const int c = line.section(u':', 0, 0).toInt();
        ASSERT_EQ(line.section(u':', 1).toInt(), next[c]) << "connection " << c;
        ++next[c];
    }
    EXPECT_EQ(received.size(), Connections * LinesEach);
}

TEST_F(ListenerTest, OverLongLineEndsOnlyItsConnection) {
    // Connected first, to show that a refused line closes only the connection that sent it.
    Peer other(listener.Port());
    Peer peer(listener.Port());
    // Only "before" is raised from this connection; "after" follows the refused line and never is.
    peer.Send("before\n" + TooLong + "\nafter\n");
    EXPECT_TRUE(peer.WaitClosed());

    // A line at the limit with CR LF is still taken on the other connection.
    other.Send(Longest + "\r\n");
    ASSERT_TRUE(WaitForLines(2));
    // Extra pumping gives a stray line such as "after" time to show before the exact check.
    Pump(50);
    EXPECT_THAT(received, ElementsAre("before", QString::fromLatin1(Longest)));
}

// Connections that were accepted and sent nothing: a sender still gets its call through, in
// the place of the first of them.
TEST_F(ListenerTest, SilentConnectionsAtTheCapGiveWayToASender) {
    std::vector<std::unique_ptr<Peer>> silent;
    // Fills every connection slot with peers that send nothing.
    for (int i = 0; i < LineListener::MaxConnections; ++i)
        silent.push_back(std::make_unique<Peer>(listener.Port()));
    // One connection past the cap.
    Peer sender(listener.Port());
    sender.Send("call\n");
    ASSERT_TRUE(WaitForLines(1));
    // Connections are accepted in the order they were made, so the first has waited longest.
    EXPECT_TRUE(silent.front()->WaitClosed());
    // The last silent peer is still served, so only one connection was closed to make room.
    silent.back()->Send("still served\n");
    ASSERT_TRUE(WaitForLines(2));
    EXPECT_THAT(received, ElementsAre("call", "still served"));
}

TEST_F(ListenerTest, AtTheCapTheConnectionLongestWithoutALineGivesWay) {
    std::vector<std::unique_ptr<Peer>> peers;
    // Each peer sends one line, raised before the next peer sends, so the line times run from
    // peers[0] as oldest to the last peer as newest.
    for (int i = 0; i < LineListener::MaxConnections; ++i) {
        peers.push_back(std::make_unique<Peer>(listener.Port()));
        peers.back()->Send("p" + QByteArray::number(i) + '\n');
        // Each line raised before the next is sent, so that their order is known.
        ASSERT_TRUE(WaitForLines(i + 1));
    }
    Peer newcomer(listener.Port());
    newcomer.Send("newcomer\n");
    ASSERT_TRUE(WaitForLines(LineListener::MaxConnections + 1));
    EXPECT_EQ(received.back(), "newcomer");
    // The peer whose last line is oldest was closed for the newcomer.
    EXPECT_TRUE(peers[0]->WaitClosed());

    // The newcomer's line is newer than the second peer's, which gives way next.
    Peer another(listener.Port());
    another.Send("another\n");
    EXPECT_TRUE(peers[1]->WaitClosed());
    newcomer.Send("newcomer again\n");
    peers.back()->Send("last peer\n");
    ASSERT_TRUE(WaitForLines(LineListener::MaxConnections + 4));
    // Order across three connections is not fixed, so only the set is checked.
    EXPECT_THAT(received.mid(LineListener::MaxConnections + 1),
                UnorderedElementsAre("another", "newcomer again", "last peer"));
}

TEST(LineListener, ClosesAConnectionWithoutACompleteLineForTheIdleTime) {
    LineListener listener;
    QStringList received;
    listener.OnLine = [&](const QString& line) {
        received << line;
    };
    // A short idle time keeps the test quick.
    listener.SetIdleTimeout(std::chrono::milliseconds(200));
    listener.Start(0);
    Peer silent(listener.Port());
    Peer partial(listener.Port());
    partial.Send("111:222:1");
    EXPECT_TRUE(silent.WaitClosed());
    EXPECT_TRUE(partial.WaitClosed());

    // Bytes that never end a line keep nothing open.
    Peer trickle(listener.Port());
    bool closed = false;
    // About one byte every 20 ms for up to roughly ten seconds. No line ever completes, so the
    // connection must still close.
    for (int i = 0; i < 500 && !closed; ++i) {
        trickle.TrySend("x");
        closed = trickle.WaitClosed(20);
    }
    EXPECT_TRUE(closed);

    // A line counts from when it came.
    Peer talker(listener.Port());
    // Nothing follows this line, so the connection closes one idle time after it came.
    talker.Send("line\n");
    ASSERT_TRUE(PumpUntil([&] { return !received.isEmpty(); }));
    EXPECT_TRUE(talker.WaitClosed());
    EXPECT_THAT(received, ElementsAre("line"));
}

TEST_F(ListenerTest, StartFailsOnAPortInUse) {
    LineListener second;
    try {
        // The same port the fixture's listener already holds.
        second.Start(listener.Port());
        FAIL() << "listened twice on one port";
    } catch (const std::runtime_error& error) {
        // Said in Czech, with what to do.
        EXPECT_EQ(QString::fromUtf8(error.what()),
                  QStringLiteral("Port %1 už používá jiný program; změňte port v data.ini.")
                      .arg(listener.Port()));
    }
    // A failed Start leaves the listener stopped with port 0.
    EXPECT_FALSE(second.IsListening());
    EXPECT_EQ(second.Port(), 0);

    // The first listener keeps working after the failed attempt.
    Peer peer(listener.Port());
    peer.Send("first listener\n");
    EXPECT_TRUE(WaitForLines(1));
}

TEST_F(ListenerTest, StopClosesConnectionsAndDropsLinesNotYetRaised) {
    const quint16 port = listener.Port();
    Peer peer(port);
    peer.Send("raised\n");
    ASSERT_TRUE(WaitForLines(1));
    // The worker queues this line while the GUI thread is busy; Stop must drop it.
    peer.Send("queued\n");
    // Gives the worker time to read and queue "queued" without running the event loop that would
    // raise it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    listener.Stop();
    EXPECT_FALSE(listener.IsListening());
    EXPECT_EQ(listener.Port(), 0);
    EXPECT_TRUE(peer.WaitClosed());
    Pump(50);
    EXPECT_THAT(received, ElementsAre("raised"));
    // Nothing listens on the port any more.
    EXPECT_FALSE(Peer(port).Connected());
    // Stopping an already stopped listener is allowed.
    listener.Stop();
}

TEST_F(ListenerTest, StartsAgainOnTheSamePortAfterStop) {
    const quint16 port = listener.Port();
    {
        Peer peer(port);
        peer.Send("before\n");
        ASSERT_TRUE(WaitForLines(1));
        // Stops while the peer is still connected; the peer closes when the block ends.
        listener.Stop();
    }
    // The port just released by Stop must be usable again at once.
    listener.Start(port);
    EXPECT_EQ(listener.Port(), port);
    Peer peer(port);
    peer.Send("after\n");
    ASSERT_TRUE(WaitForLines(2));
    EXPECT_THAT(received, ElementsAre("before", "after"));
}

TEST_F(ListenerTest, StartWhileListeningClosesTheOldConnections) {
    Peer old(listener.Port());
    old.Send("old\n");
    ASSERT_TRUE(WaitForLines(1));
    // Start(0) while listening moves to a new port and closes the connection made on the old one.
    listener.Start(0);
    EXPECT_TRUE(old.WaitClosed());
    Peer peer(listener.Port());
    peer.Send("new\n");
    ASSERT_TRUE(WaitForLines(2));
    EXPECT_THAT(received, ElementsAre("old", "new"));
}

TEST_F(ListenerTest, HandlerMayStopTheListener) {
    // Stopping from inside OnLine: "b" and "c", sent on the same connection, are never raised.
    listener.OnLine = [this](const QString& line) {
        received << line;
        listener.Stop();
    };
    Peer peer(listener.Port());
    peer.Send("a\nb\nc\n");
    ASSERT_TRUE(WaitForLines(1));
    EXPECT_TRUE(peer.WaitClosed());
    Pump(50);
    EXPECT_THAT(received, ElementsAre("a"));
    EXPECT_FALSE(listener.IsListening());
}

// A handler that runs the event loop (as a dialog does) meets the lines behind its own there,
// in their order, before the lines that came later.
TEST_F(ListenerTest, LinesRaisedInsideAHandlersEventLoopKeepTheirOrder) {
    Peer peer(listener.Port());
    listener.OnLine = [&](const QString& line) {
        received << line;
        if (line == "a") {
            // "b" was queued before "c" and "d", so the nested loop must raise b, c, d in that
            // order. The outer call must not raise "b" a second time, since exactly four lines are
            // expected.
            peer.Send("c\nd\n");
            PumpUntil([&] { return received.size() == 4; });
        }
    };
    peer.Send("a\nb\n");
    ASSERT_TRUE(WaitForLines(4));
    EXPECT_THAT(received, ElementsAre("a", "b", "c", "d"));
}

TEST_F(ListenerTest, LinesBehindAThrowingHandlerAreRaisedLater) {
    listener.OnLine = [this](const QString& line) {
        received << line;
        if (line == "bad")
            throw std::runtime_error("handler failed");
    };
    // The listener's QSocketNotifier child is where lines are handed to the GUI thread.
    auto* notifier = listener.findChild<QSocketNotifier*>();
    ASSERT_NE(notifier, nullptr);
    Peer peer(listener.Port());
    peer.Send("bad\nnext\n");
    // Wait for the hand-over without running the event loop, then raise it by hand so that
    // the exception comes back here instead of crossing the event loop.
    pollfd ready{static_cast<int>(notifier->socket()), POLLIN, 0};
    // A readable notifier socket means lines are waiting to be raised.
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    QEvent activated(QEvent::SockAct);
    // sendEvent delivers the activation directly, so the handler's exception comes back to
    // EXPECT_THROW.
    EXPECT_THROW(QCoreApplication::sendEvent(notifier, &activated), std::runtime_error);
    // "next" is still raised afterwards through the normal event loop.
    ASSERT_TRUE(WaitForLines(2));
    EXPECT_THAT(received, ElementsAre("bad", "next"));
}

// Senders that fill every field of their records as far as the line allows: each call the
// history keeps still costs a few kilobytes, as the field caps promise.
TEST_F(ListenerTest, AFloodOfHugeRecordsKeepsTheHistorySmall) {
    constexpr int Senders = 4;
    constexpr int LinesEach = 250;
    const QString stamp = QStringLiteral("13.12.2026 8:00:00");
    CallHistory history;
    int calls = 0;
    // Stores each record with kod "1" as four entries under a key from UniqueCallKey. Every line
    // sent has kod "1", so calls counts them all.
    listener.OnLine = [&](const QString& line) {
        received << QString();
        const CallRecord r = SplitCallRecord(line);
        if (r.kod != u"1")
            return;
        ++calls;
        const QString t = history.UniqueCallKey(stamp);
        history.SetEntry(t + QStringLiteral("_kdo"), r.kdo);
        history.SetEntry(t + QStringLiteral("_nazev"), r.nazev);
        history.SetEntry(t + QStringLiteral("_odkaz"), r.odkaz);
        history.SetEntry(t + QStringLiteral("_cas"), stamp);
    };
    // Every other record carries a link of the longest length kept; the rest one too long.
    const auto record = [](int i) {
        // The 19-character prefix makes the link exactly MaxLinkLength for even i and one over for
        // odd i.
        const QByteArray link =
            "http://crm.example/" + QByteArray(MaxLinkLength - 19 + (i % 2), 'l');
        // Both numbers are far over MaxNumberLength.
        const QByteArray numbers = QByteArray(3000, '1') + ':' + QByteArray(3000, '2');
        // ": x" before the link puts colons into the name.
        const QByteArray nameEnd = ": x:" + link;
        // The name fills the line up to the longest one the listener takes.
        const qsizetype nameLength =
            LineFramer::MaxLineLength - numbers.size() - 5 - nameEnd.size();
        return numbers + ":1:3:" + QByteArray(nameLength, 'N') + nameEnd + '\n';
    };
    std::vector<std::thread> senders;
    for (int c = 0; c < Senders; ++c) {
        senders.emplace_back([port = listener.Port(), &record] {
            Peer peer(port);
            for (int i = 0; i < LinesEach; ++i)
                peer.Send(record(i));
        });
    }
    const bool all = WaitForLines(Senders * LinesEach);
    for (std::thread& sender : senders)
        sender.join();
    ASSERT_TRUE(all) << received.size();

    EXPECT_EQ(calls, Senders * LinesEach);
    qsizetype characters = 0;
    for (const QString& line : history.Lines().ToStringList()) {
        characters += line.size();
        EXPECT_LE(line.size(), stamp.size() + 16 + MaxLinkLength);
    }
    // An upper bound per call built from the field caps and key lengths, so the total grows only
    // with the number of calls, whatever each line carries.
    const qsizetype perCall = 4 * (stamp.size() + 16) + 2 * MaxNumberLength + MaxNameLength +
                              MaxLinkLength + stamp.size();
    EXPECT_LE(characters, calls * perCall);
    // Half the links were kept, whole; the over-long ones left no entry.
    EXPECT_EQ(history.Count(), calls * 4 - calls / 2);
}

TEST(LineListener, DestroyingItClosesItsConnections) {
    auto listener = std::make_unique<LineListener>();
    listener->Start(0);
    Peer first(listener->Port());
    Peer second(listener->Port());
    first.Send("unread\n");
    // Destroying the listener, with one line still to be raised and one idle connection, must
    // close both connections.
    listener.reset();
    EXPECT_TRUE(first.WaitClosed());
    EXPECT_TRUE(second.WaitClosed());
}

} // namespace
