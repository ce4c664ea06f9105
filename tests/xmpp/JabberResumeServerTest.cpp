// A session that survives a dead link, against the private ejabberd set up as Debian
// ships it (tests/xmpp/ejabberd/start <dir> tls: stream management with
// resend_on_timeout: if_offline, offline storage, ping). A relay on 127.0.0.1 between
// client and server plays the dying link: it swallows everything both ways, then
// cuts the client's side while the server's side stays open, as a link that died
// without a word does.

#include "JabberProbe.h"
#include "ScriptedPeer.h"

#include <QFile>
#include <QHash>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Relays each connection to the server until told to drop everything; every wait is
// bounded, and the destructor ends the relay and closes what it holds.
class TDyingLinkRelay {
public:
    explicit TDyingLinkRelay(uint16_t ServerPort) : FServerPort(ServerPort) {
        FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(0);
        bind(FListen, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        listen(FListen, 4);
        socklen_t length = sizeof address;
        getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    ~TDyingLinkRelay() {
        FStop = true;
        FThread.join();
        for (const TPair& pair : FPairs)
            for (const int handle : {pair.Client, pair.Server})
                if (handle >= 0)
                    close(handle);
        close(FListen);
    }
    uint16_t Port() const { return FPort; }

    // The connections open now swallow what either side sends.
    bool BlackHole() { return Request(FHoleWanted); }
    // Closes the client's side of the connections open now; their server sides stay
    // open and swallowed. Later connections are relayed again.
    bool CutClients() { return Request(FCutWanted); }
    // Bytes of the server swallowed so far.
    uint64_t Swallowed() const { return FSwallowed.load(); }

private:
    struct TPair {
        int Client;
        int Server;
        bool Holed = false;
    };

    static sockaddr_in Loopback(uint16_t Port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(Port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    // Asks the relay's thread for a step and waits until it has taken it (it clears the
    // flag and notifies), at most 5 s.
    bool Request(std::atomic<bool>& Wanted) {
        Wanted = true;
        std::unique_lock<std::mutex> lock(FTakenLock);
        return FTaken.wait_for(lock, std::chrono::seconds(5), [&] { return !Wanted; });
    }

    void Apply() {
        if (FHoleWanted) {
            for (TPair& pair : FPairs)
                pair.Holed = true;
            Taken(FHoleWanted);
        }
        if (FCutWanted) {
            for (TPair& pair : FPairs) {
                if (pair.Client >= 0)
                    close(pair.Client);
                pair.Client = -1;
                pair.Holed = true;
            }
            Taken(FCutWanted);
        }
    }

    void Taken(std::atomic<bool>& Wanted) {
        {
            std::lock_guard<std::mutex> lock(FTakenLock);
            Wanted = false;
        }
        FTaken.notify_all();
    }

    void Accept() {
        const int client = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = Loopback(FServerPort);
        if (client < 0 ||
            connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(client);
            close(server);
            return;
        }
        FPairs.push_back({client, server});
    }

    // Moves what From has to To (or swallows it); false when From has ended.
    bool Pass(int From, int To, bool Holed, bool FromServer) {
        char buffer[65536];
        const ssize_t n = recv(From, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        if (Holed) {
            if (FromServer)
                FSwallowed += uint64_t(n);
        } else if (To >= 0) {
            send(To, buffer, size_t(n), MSG_NOSIGNAL);
        }
        return true;
    }

    void Run() {
        while (!FStop) {
            Apply();
            std::vector<pollfd> fds{{FListen, POLLIN, 0}};
            for (const TPair& pair : FPairs) {
                fds.push_back({pair.Client, POLLIN, 0}); // ignored while negative
                fds.push_back({pair.Server, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (size_t i = 0; i < FPairs.size(); ++i) {
                TPair& pair = FPairs[i];
                const bool fromClient = pair.Client >= 0 && fds[1 + 2 * i].revents;
                const bool fromServer = pair.Server >= 0 && fds[2 + 2 * i].revents;
                if ((fromClient && !Pass(pair.Client, pair.Server, pair.Holed, false)) ||
                    (fromServer && !Pass(pair.Server, pair.Client, pair.Holed, true))) {
                    for (int* handle : {&pair.Client, &pair.Server})
                        if (*handle >= 0)
                            close(std::exchange(*handle, -1));
                }
            }
            if (fds[0].revents)
                Accept();
        }
    }

    int FListen = -1;
    uint16_t FPort = 0;
    uint16_t FServerPort;
    std::vector<TPair> FPairs; // the relay thread's
    std::atomic<bool> FHoleWanted{false};
    std::atomic<bool> FCutWanted{false};
    std::mutex FTakenLock;
    std::condition_variable FTaken; // a wanted step was taken
    std::atomic<uint64_t> FSwallowed{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// The dying link against the server whose endpoint file lies in the folder that
// Variable names: the private ejabberd as Debian ships it (TLS, stream management)
// or the old exchange (plain, DIGEST-MD5, neither stream management nor offline
// storage).
class DyingLinkTest : public testing::Test {
protected:
    void ReadEndpoint(const char* Variable) {
        QFile file(qEnvironmentVariable(Variable) + QStringLiteral("/endpoint"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly))
            << file.fileName().toStdString() << " is missing (the server did not start)";
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                endpoint.insert(QString::fromUtf8(line.left(eq)),
                                QString::fromUtf8(line.mid(eq + 1)));
        }
    }

    uint16_t ServerPort() const { return endpoint.value(QStringLiteral("port")).toUShort(); }

    std::unique_ptr<TJabberClient> Account(int N, uint16_t Port) {
        auto client = std::make_unique<TJabberClient>();
        client->SetJabberServer(QStringLiteral("127.0.0.1"));
        client->SetJabberPort(Port);
        client->SetJID(endpoint.value(QStringLiteral("user%1").arg(N)) + u'@' +
                       endpoint.value(QStringLiteral("domain")));
        client->SetPassword(endpoint.value(QStringLiteral("password%1").arg(N)));
        const QString ca = endpoint.value(QStringLiteral("ca"));
        client->SetCaFile(ca);
        client->SetEncryption(ca.isEmpty() ? TEncryption::Never : TEncryption::Required);
        return client;
    }

    static QString Call(int N) {
        return QStringLiteral("1:42077700000%1:Volající %1:2:https://crm.velora.example/?id=%1")
            .arg(N);
    }

    // Call 1 before the link dies, calls 2 to 4 into the dead link, the client logs in
    // again as the window does, call 5 after that; returns the calls that arrived, in
    // order, once call 5 has.
    QStringList CallsAcrossADeadLink() {
        TDyingLinkRelay relay(ServerPort());
        auto receiver = Account(1, relay.Port());
        auto exchange = Account(2, ServerPort());
        log.Attach(*receiver);
        QStringList calls;
        receiver->OnMessage = [&](TJabberClient*, const QString& Text) {
            const qsizetype at = Text.indexOf(u"<body>");
            if (at >= 0)
                calls << Text.mid(at + 6, Text.indexOf(u"</body>") - at - 6);
        };
        const auto arrived = [&](int N) {
            return calls.contains(Call(N));
        };
        const QString managed = endpoint.value(QStringLiteral("ca"));
        receiver->Connect(1);
        exchange->Connect(1);
        // With stream management, its <enabled/> comes right after the session.
        if (!RunUntil(
                [&] {
                    return receiver->JabberOnline() && exchange->JabberOnline() &&
                           (managed.isEmpty() || receiver->StreamManaged());
                },
                30000)) {
            ADD_FAILURE() << "not online: " << log.Events.join(u'\n').toStdString();
            return calls;
        }
        exchange->SendMessage(receiver->JID(), QStringLiteral("chat"), Call(1));
        EXPECT_TRUE(RunUntil([&] { return arrived(1); }, 20000));

        // The link dies silently: the server goes on writing into it.
        EXPECT_TRUE(relay.BlackHole());
        const uint64_t before = relay.Swallowed();
        for (int n = 2; n <= 4; ++n)
            exchange->SendMessage(receiver->JID(), QStringLiteral("chat"), Call(n));
        // Each call takes well over 150 bytes on the wire.
        EXPECT_TRUE(RunUntil([&] { return relay.Swallowed() >= before + 3 * 150; }, 20000));

        EXPECT_TRUE(relay.CutClients());
        EXPECT_TRUE(RunUntil([&] { return !receiver->Connected(); }, 20000));
        receiver->Connect(1);
        EXPECT_TRUE(RunUntil([&] { return receiver->JabberOnline(); }, 30000))
            << log.Events.join(u'\n').toStdString();
        // Sent after the new login, it arrives after anything the server resends.
        exchange->SendMessage(receiver->JID(), QStringLiteral("chat"), Call(5));
        EXPECT_TRUE(RunUntil([&] { return arrived(5); }, 20000));
        receiver->Disconnect();
        exchange->Disconnect();
        return calls;
    }

    QHash<QString, QString> endpoint;
    TEventLog log;
};

TEST_F(DyingLinkTest, WithStreamManagementTheCallsArriveOnceAfterTheResume) {
    ReadEndpoint("VELORA_TLS_SERVER_DIR");
    EXPECT_EQ(CallsAcrossADeadLink(), (QStringList{Call(1), Call(2), Call(3), Call(4), Call(5)}));
    const QStringList sent = log.Events.filter(QStringLiteral("SendData "));
    EXPECT_EQ(sent.filter(QStringLiteral("<resume ")).size(), 1);
    EXPECT_EQ(sent.filter(QStringLiteral("<bind ")).size(), 1); // the first login only
    EXPECT_EQ(log.Owner().count(QStringLiteral("JabberOnline")), 2);
}

// Why the client manages the stream: without it, what the server wrote into the dead
// link is gone for good.
TEST_F(DyingLinkTest, WithoutStreamManagementTheCallsAreLost) {
    ReadEndpoint("VELORA_EJABBERD_DIR");
    EXPECT_EQ(CallsAcrossADeadLink(), (QStringList{Call(1), Call(5)}));
    EXPECT_EQ(log.Events.filter(QStringLiteral("SendData <enable ")).size(), 0);
}

} // namespace
