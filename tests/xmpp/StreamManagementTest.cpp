// Stream management: what the client keeps between connections, and the conversation
// with a scripted server that offers it: enable after bind, acknowledgements that
// count handled stanzas, a resume on the next connection after a loss, a fresh
// session after a failed resume or a logout, and <r/> as the ping.

#include "StreamManagement.h"

#include "JabberProbe.h"
#include "ScriptedPeer.h"
#include "WireScripts.h"

#include <gtest/gtest.h>

namespace {

TEST(StreamManagement, ResumesOnlyALostResumableSessionOfTheSameAccount) {
    const QString account = QStringLiteral("420@localhost/tolvin");
    TStreamManagement sm;
    EXPECT_FALSE(sm.CanResume(account));

    sm.Enabled(QStringLiteral("sm-1"), QStringLiteral("true"), QStringLiteral("300"), account);
    EXPECT_TRUE(sm.On());
    sm.Handled();
    sm.Handled();
    EXPECT_EQ(sm.Ack(), QStringLiteral("<a xmlns=\"urn:xmpp:sm:3\" h=\"2\"/>"));
    EXPECT_FALSE(sm.CanResume(account)); // still connected

    sm.Lost();
    EXPECT_FALSE(sm.On());
    sm.Handled(); // nothing counts without a stream
    EXPECT_TRUE(sm.CanResume(account));
    EXPECT_FALSE(sm.CanResume(QStringLiteral("420@localhost/other")));
    EXPECT_EQ(sm.ResumeRequest(),
              QStringLiteral("<resume xmlns=\"urn:xmpp:sm:3\" h=\"2\" previd=\"sm-1\"/>"));

    sm.Resumed();
    sm.Handled();
    EXPECT_EQ(sm.HandledCount(), 3u);
    sm.Ended();
    EXPECT_FALSE(sm.On());
    EXPECT_FALSE(sm.CanResume(account));

    // Without resume="true" (or "1") the server keeps nothing.
    for (const char* resume : {"", "false"}) {
        sm.Enabled(QStringLiteral("sm-2"), QString::fromLatin1(resume), {}, account);
        sm.Lost();
        EXPECT_FALSE(sm.CanResume(account)) << resume;
    }
    sm.Enabled(QStringLiteral("sm-3"), QStringLiteral("1"), {}, account);
    sm.Lost();
    EXPECT_TRUE(sm.CanResume(account));
}

TEST(StreamManagement, ResumeWindowIsTheServersMax) {
    const QString account = QStringLiteral("420@localhost/tolvin");
    TStreamManagement sm;
    sm.Enabled(QStringLiteral("sm-1"), QStringLiteral("true"), QStringLiteral("1"), account);
    sm.Lost();
    EXPECT_TRUE(sm.CanResume(account));
    EXPECT_TRUE(RunUntil([&] { return !sm.CanResume(account); }, 5000));
}

const QByteArray kSmFeatures =
    "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
    "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'><optional/></session>"
    "<sm xmlns='urn:xmpp:sm:2'/><sm xmlns='urn:xmpp:sm:3'/></stream:features>";
const QByteArray kEnable = "<enable xmlns=\"urn:xmpp:sm:3\" resume=\"true\"/>";
const QByteArray kEnabled =
    "<enabled xmlns='urn:xmpp:sm:3' id='c20tMQ==' resume='true' max='300'/>";
const QByteArray kAckRequest = "<r xmlns='urn:xmpp:sm:3'/>";
const QByteArray kResume = "<resume xmlns=\"urn:xmpp:sm:3\" h=\"2\" previd=\"c20tMQ==\"/>";

QByteArray Call(int N) {
    return "<message from='pbx@localhost' to='420123456789@localhost/tolvin' id='c" +
           QByteArray::number(N) + "'><body>1:42077700000" + QByteArray::number(N) +
           ":Volajici:2:x</body></message>";
}

QByteArray Ack(int H) {
    return "<a xmlns=\"urn:xmpp:sm:3\" h=\"" + QByteArray::number(H) + "\"/>";
}

// SASL, then features that offer stream management.
void ScriptManagedSasl(TScriptedPeer& Peer) {
    ScriptDigestSasl(Peer);
    Peer.Send(kServerHeader + kSmFeatures);
}

// A fresh session: bind, session and enable, presence, enabled.
void ScriptFreshSession(TScriptedPeer& Peer) {
    Peer.Expect(kBind)
        .Send(kBindResult)
        .Expect(kSessionRequest)
        .Expect(kEnable)
        .Send("<iq type='result' id='{id}'/>")
        .Expect(kPresence)
        .Send(kEnabled);
}

class ManagedTest : public testing::Test {
protected:
    void SetUp() override {
        client.SetJabberServer(QStringLiteral("127.0.0.1"));
        client.SetJID(QStringLiteral("420123456789@localhost"));
        client.SetPassword(QStringLiteral("tajne"));
        client.SetFixedCnonce(kFixedCnonce);
        log.Attach(client);
        // The owner records the call inside its handler.
        client.OnMessage = [this](TJabberClient*, const QString& Text) {
            const qsizetype at = Text.indexOf(u"<body>");
            calls << Text.mid(at + 6, Text.indexOf(u"</body>") - at - 6);
        };
    }

    // Connects to Peer and runs its script to its end.
    void Run(TScriptedPeer& Peer) {
        Peer.Start();
        client.SetJabberPort(Peer.Port());
        client.Connect(1);
        ASSERT_TRUE(RunUntil([&] { return Peer.Done(); })) << "script did not finish";
        EXPECT_EQ(Peer.Error(), QString());
    }

    int Count(const QString& Event) const { return log.Owner().count(Event); }

    TJabberProbe client;
    TEventLog log;
    QStringList calls;
};

QString CallBody(int N) {
    return QStringLiteral("1:42077700000%1:Volajici:2:x").arg(N);
}

// The first connection: a fresh managed session, two calls acknowledged, then the
// server's side goes away.
void ScriptFirstConnection(TScriptedPeer& Peer) {
    ScriptManagedSasl(Peer);
    ScriptFreshSession(Peer);
    Peer.Send(Call(1) + Call(2) + kAckRequest).Expect(Ack(2));
}

TEST_F(ManagedTest, LostConnectionIsResumedAndTheResentCallHandledOnce) {
    TScriptedPeer first;
    ScriptFirstConnection(first);
    first.Close();
    Run(first);
    ASSERT_TRUE(RunUntil([&] { return Count(QStringLiteral("Disconnect")) == 1; }));

    // No bind, no session, no presence: the server's <resumed/> makes the client
    // online, and what it resends counts on from the last acknowledged stanza.
    TScriptedPeer second;
    ScriptManagedSasl(second);
    second.Expect(kResume)
        .Send("<resumed xmlns='urn:xmpp:sm:3' previd='c20tMQ==' h='1'/>" + Call(3))
        .ExpectNothing(300)
        .Send(kAckRequest)
        .Expect(Ack(3))
        .Close();
    Run(second);
    ASSERT_TRUE(RunUntil([&] { return Count(QStringLiteral("Disconnect")) == 2; }));
    EXPECT_EQ(calls, (QStringList{CallBody(1), CallBody(2), CallBody(3)}));
    EXPECT_EQ(Count(QStringLiteral("JabberOnline")), 2);
}

struct TFresh {
    const char* Name;
    bool LogOut;        // the owner logs out instead of losing the connection
    QByteArray Refusal; // the server's answer to the resume, when asked
};

void PrintTo(const TFresh& Case, std::ostream* Os) {
    *Os << Case.Name;
}

class FreshSessionTest : public ManagedTest, public testing::WithParamInterface<TFresh> {};

// A session the server no longer has, or one the owner ended, is bound afresh.
TEST_P(FreshSessionTest, BindsAndEnablesAgain) {
    TScriptedPeer first;
    ScriptFirstConnection(first);
    // Logging out acknowledges what was handled, or the server would send it again.
    if (GetParam().LogOut)
        first.Send(Call(3)).Expect(Ack(3)).Expect(kStreamEnd).ExpectClosed();
    else
        first.Close();
    first.Start();
    client.SetJabberPort(first.Port());
    client.Connect(1);
    if (GetParam().LogOut) {
        ASSERT_TRUE(RunUntil([&] { return calls.size() == 3; }));
        client.Disconnect();
    }
    ASSERT_TRUE(RunUntil([&] { return first.Done(); }));
    EXPECT_EQ(first.Error(), QString());
    ASSERT_TRUE(RunUntil([&] { return Count(QStringLiteral("Disconnect")) == 1; }));

    TScriptedPeer second;
    ScriptManagedSasl(second);
    if (!GetParam().LogOut)
        second.Expect(kResume).Send(GetParam().Refusal);
    ScriptFreshSession(second);
    second.Send(Call(4) + kAckRequest).Expect(Ack(1)).Close();
    Run(second);
    ASSERT_TRUE(RunUntil([&] { return Count(QStringLiteral("Disconnect")) == 2; }));
    EXPECT_EQ(calls.last(), CallBody(4));
}

INSTANTIATE_TEST_SUITE_P(
    Managed, FreshSessionTest,
    testing::Values(TFresh{"resume failed", false,
                           "<failed xmlns='urn:xmpp:sm:3'><item-not-found "
                           "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></failed>"},
                    TFresh{"logged out", true, {}}));

// A client released while online (the program ends) acknowledges what it handled,
// and raises no event on the way.
TEST_F(ManagedTest, ReleasedClientAcknowledgesWhatItHandled) {
    auto* released = new TJabberProbe;
    released->SetJabberServer(QStringLiteral("127.0.0.1"));
    released->SetJID(QStringLiteral("420123456789@localhost"));
    released->SetPassword(QStringLiteral("tajne"));
    released->SetFixedCnonce(kFixedCnonce);
    int handled = 0;
    released->OnMessage = [&](TJabberClient*, const QString&) {
        ++handled;
    };
    TScriptedPeer peer;
    ScriptManagedSasl(peer);
    ScriptFreshSession(peer);
    peer.Send(Call(1)).Expect(Ack(1)).ExpectClosed();
    peer.Start();
    released->SetJabberPort(peer.Port());
    released->Connect(1);
    ASSERT_TRUE(RunUntil([&] { return handled == 1 && released->StreamManaged(); }));
    released->OnSendData = [](TJabberClient*, const QString&) {
        ADD_FAILURE() << "an event while released";
    };
    delete released;
    ASSERT_TRUE(RunUntil([&] { return peer.Done(); }));
    EXPECT_EQ(peer.Error(), QString());
}

// Once stream management is on, the quiet link is pinged with <r/>: any answer keeps
// it, silence ends it.
TEST_F(ManagedTest, PingIsAnAckRequest) {
    client.SetPingInterval(std::chrono::milliseconds(200));
    client.SetPingTimeout(std::chrono::milliseconds(3000));
    TScriptedPeer peer;
    ScriptManagedSasl(peer);
    ScriptFreshSession(peer);
    peer.Expect("<r xmlns=\"urn:xmpp:sm:3\"/>")
        .Send("<a xmlns='urn:xmpp:sm:3' h='2'/>")
        .Expect("<r xmlns=\"urn:xmpp:sm:3\"/>")
        .ExpectClosed();
    Run(peer);
    ASSERT_TRUE(RunUntil([&] { return Count(QStringLiteral("Disconnect")) == 1; }));
}

// A server that did not offer stream management: no enable, and an <r/> it sends
// anyway gets no answer.
TEST_F(ManagedTest, WithoutTheOfferNothingChanges) {
    TScriptedPeer peer;
    ScriptDigestLogin(peer);
    peer.Send(Call(1) + kAckRequest + kEnabled + kAckRequest).ExpectNothing(300).Close();
    Run(peer);
    ASSERT_TRUE(RunUntil([&] { return Count(QStringLiteral("Disconnect")) == 1; }));
    EXPECT_EQ(calls, QStringList{CallBody(1)});
    EXPECT_FALSE(client.StreamManaged());
}

} // namespace
