// A session that survives a dead link, against the private ejabberd set up as Debian
// ships it (tests/xmpp/ejabberd/start <dir> tls: stream management with
// resend_on_timeout: if_offline, offline storage, ping). A relay on 127.0.0.1 between
// client and server plays the dying link (DyingLinkRelay.h).

#include "DyingLinkRelay.h"
#include "JabberProbe.h"
#include "ScriptedPeer.h"

#include <QFile>
#include <QHash>
#include <gtest/gtest.h>
#include <memory>

namespace {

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
