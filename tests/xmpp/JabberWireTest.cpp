// The client against a scripted server on 127.0.0.1, through the real socket
// transport: every byte the client sends is checked, and so is what the owner sees.

#include "JabberProbe.h"
#include "ScriptedPeer.h"
#include "ServerLogin.h"
#include "WireScripts.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Each test scripts the peer first, then calls Start, then Finish. The log records both what the
// client sends and what the owner sees.
class WireTest : public testing::Test {
protected:
    // The order is deliberate. The log is attached before Connect, so the header's SendData is the
    // first entry; the peer starts before Connect, so it is listening when the client dials.
    void Start() {
        client.SetJabberServer(QStringLiteral("127.0.0.1"));
        client.SetJabberPort(peer.Port());
        client.SetJID(QStringLiteral("420123456789@localhost"));
        client.SetPassword(QStringLiteral("tajne"));
        // The cnonce is random per login; this one gives the answer below.
        client.SetFixedCnonce(kFixedCnonce);
        log.Attach(client);
        peer.Start();
        client.Connect(1);
    }

    void ScriptSasl() { ScriptDigestSasl(peer); }
    void ScriptLogin() { ScriptDigestLogin(peer); }
    // The test certificate set must have been built. The client then trusts only the test CA file,
    // and the peer script begins with the STARTTLS exchange.
    void ScriptTls() {
        ASSERT_TRUE(Certificates().Ok()) << Certificates().Error().toStdString();
        client.SetCaFile(Certificates().Path(QStringLiteral("ca.pem")));
        ScriptStartTls(peer);
    }

    // Finish waits until the whole script has run. The peer's Error is empty only if every
    // expected byte matched.
    void Finish() {
        ASSERT_TRUE(RunUntil([&] { return peer.Done(); })) << "script did not finish";
        EXPECT_EQ(peer.Error(), QString());
    }

    // QStringList::contains matches whole entries, so Entry must be a complete owner event, not a
    // prefix.
    bool WaitFor(const QString& Entry) {
        return RunUntil([&] { return log.Owner().contains(Entry); });
    }

    TScriptedPeer peer;
    TJabberProbe client;
    TEventLog log;
};

// A full digest login, then a call record whose bytes cross two reads.
TEST_F(WireTest, LogsInAndReceivesACallRecord) {
    ScriptLogin();
    // A call record with an apostrophe and Czech letters, one of them split between
    // two chunks.
    const QByteArray message = "<message from='pbx@localhost' to='420123456789@localhost' "
                               "type='chat'><body>1:420777123456:Jan O'Brien Nov\xc3\xa1kov\xc3"
                               "\xa1:2:https://crm.velora.example/?a=1&amp;b=2</body></message>";
    // The split falls between the two bytes of the final 'á', so the character is cut across the
    // two sends.
    const qsizetype split = message.indexOf("\xa1</body>");
    // The 50 ms pause makes the two halves separate reads. The presence expected afterwards is the
    // one produced by the second Connect below.
    peer.Send(message.left(split)).Pause(50).Send(message.mid(split)).Expect(kPresence).Close();
    Start();

    // JabberOnline comes only after bind, session and presence.
    ASSERT_TRUE(WaitFor(QStringLiteral("JabberOnline")));
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(client.JabberOnline());
    const QString rendering =
        QStringLiteral("<message from=\"pbx@localhost\" to=\"420123456789@localhost\" "
                       "type=\"chat\">\r\n<body>1:420777123456:Jan O'Brien Nováková:2:"
                       "https://crm.velora.example/?a=1&amp;b=2</body>\r\n</message>\r\n");
    // The rendering keeps "&amp;" as received; entities are not decoded for the owner.
    ASSERT_TRUE(WaitFor(QStringLiteral("Message ") + rendering));
    client.Connect(1); // the owner's keep-alive: one presence
    Finish();
    // The peer's Close is seen as a Disconnect.
    ASSERT_TRUE(WaitFor(QStringLiteral("Disconnect")));

    // The session request's id is generated by the client; the peer records it, and the owner's IQ
    // event for the session result must carry it.
    const QString sessionId = peer.Ids().value(0);
    // The SASL steps raise no owner events; the bind and session results arrive as IQ events
    // before JabberOnline.
    EXPECT_EQ(log.Owner(),
              (QStringList{
                  "Connect",
                  "IQ <iq type=\"result\" id=\"bind_1\">\r\n<bind "
                  "xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\">\r\n<jid>420123456789@localhost/"
                  "tolvin</jid>\r\n</bind>\r\n</iq>\r\n",
                  "IQ <iq xml:lang=\"en\" to=\"420123456789@localhost/tolvin\" from=\"localhost\" "
                  "type=\"result\" id=\"" +
                      sessionId + "\"/>\r\n",
                  "JabberOnline", "Message " + rendering, "Disconnect"}));
    // The header goes to the socket before OnConnect; presence before OnJabberOnline.
    EXPECT_EQ(log.Events.value(0), "SendData " + QString::fromLatin1(kClientHeader));
    // Connect is the second entry, right after the header's SendData.
    EXPECT_EQ(log.Events.value(1), QStringLiteral("Connect"));
    // The presence must be the last thing sent before JabberOnline is raised.
    const qsizetype online = log.Events.indexOf(QStringLiteral("JabberOnline"));
    EXPECT_EQ(log.Events.value(online - 1), "SendData " + QString::fromLatin1(kPresence));
    // Once the peer has closed, both flags are back to false.
    EXPECT_FALSE(client.Connected());
    EXPECT_FALSE(client.JabberOnline());
}

// A bind error does not stop the login: the session request still follows. The first session
// result, even one with an unrelated id, is followed by presence. The later results, a second
// session child among them, cause no sending for 300 ms and no second JabberOnline.
TEST_F(WireTest, SessionChildConfirmsOnceAndBindErrorStillRequestsSession) {
    ScriptSasl();
    peer.Send(kServerHeader + kBindFeatures)
        .Expect(kBind)
        .Send("<iq type='error' id='bind_1'/>")
        .Expect(kSessionRequest)
        .Send("<iq type='result' id='other'><session "
              "xmlns='urn:ietf:params:xml:ns:xmpp-session'/></iq>")
        .Expect(kPresence)
        .Send("<iq type='result' id='{id}'/><iq type='result' id='x'><session "
              "xmlns='urn:ietf:params:xml:ns:xmpp-session'/></iq>")
        .ExpectNothing(300)
        .Close();
    Start();
    Finish();
    EXPECT_EQ(log.Owner().count(QStringLiteral("JabberOnline")), 1);
}

// One way the server refuses a digest login.
struct TRefusal {
    const char* Name;
    QByteArray AfterAuth;   // what the server answers to the auth
    QString LoginErrorText; // the rendering OnLoginError carries
    bool AnswerChallenge;   // whether the client answers the first challenge first
};

// Gives gtest the case name for parameter output.
void PrintTo(const TRefusal& Case, std::ostream* Os) {
    *Os << Case.Name;
}

// The wire fixture with a refusal case as its parameter.
class RefusalTest : public WireTest, public testing::WithParamInterface<TRefusal> {};

// On refusal, the client ends the stream and closes the socket. The owner sees Disconnect before
// LoginError, and a message behind the refusal in the same chunk is never dispatched.
TEST_P(RefusalTest, DisconnectsThenReportsTheLoginError) {
    peer.Expect(kClientHeader).Send(kServerHeader + kMechanisms).Expect(kAuthDigest);
    // Cases with AnswerChallenge first go through one challenge and response before the refusal
    // arrives.
    if (GetParam().AnswerChallenge)
        peer.Send(kChallenge).Expect(kResponse);
    // What follows the refusal in the same chunk is not dispatched.
    peer.Send(GetParam().AfterAuth + "<message><body>late</body></message>")
        .Expect(kStreamEnd)
        .ExpectClosed();
    Start();
    Finish();
    ASSERT_TRUE(WaitFor(QStringLiteral("LoginError ") + GetParam().LoginErrorText));
    // Extra time for any late events before the exact comparison.
    RunFor(100);
    EXPECT_EQ(log.Owner(),
              (QStringList{"Connect", "Disconnect", "LoginError " + GetParam().LoginErrorText}));
    EXPECT_FALSE(client.Connected());
}

// The three refusals: a SASL failure, an rspauth after the answer that does not match, and an
// rspauth sent as the very first challenge. LoginError carries the rendering of the element that
// caused the refusal.
INSTANTIATE_TEST_SUITE_P(
    Wire, RefusalTest,
    testing::Values(
        TRefusal{"SASL failure",
                 "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>",
                 "<failure xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">\r\n<not-authorized/>\r\n"
                 "</failure>\r\n",
                 true},
        TRefusal{"rspauth that does not prove the password",
                 "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                 "cnNwYXV0aD0wMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMA==</challenge>",
                 "<challenge xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">"
                 "cnNwYXV0aD0wMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMA==</challenge>\r\n",
                 true},
        TRefusal{"rspauth before any answer", kRspAuth,
                 "<challenge xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">"
                 "cnNwYXV0aD00MThhZDAzZjlmM2RhZjVjNzAyODZjZDc1ZGExOTM3Yg==</challenge>\r\n",
                 false}));

// The legacy login reveals a digest that is as good as the password: it runs only
// over TLS.
TEST_F(WireTest, LegacyAuthenticationAsksForRosterAndBookmarks) {
    // Here {id} stands for an id the client chose; the peer collects these in Ids().
    const QByteArray roster = "<iq type=\"get\" id=\"{id}\">\r\n<query "
                              "xmlns=\"jabber:iq:roster\"/>\r\n</iq>\r\n";
    const QByteArray bookmarks = "<iq type=\"get\" id=\"{id}\">\r\n<query "
                                 "xmlns=\"jabber:iq:private\">\r\n<storage "
                                 "xmlns=\"storage:bookmarks\"/>\r\n</query>\r\n</iq>\r\n";
    // TLS comes first, because the client tries the legacy login only over an encrypted stream.
    ScriptTls();
    // The server header is followed directly by an iq:auth result, with no features. The client
    // answers with user name, the MD5 digest of the password (see
    // LegacyDigestIsTheMd5OfTheTrimmedPassword) and its resource.
    peer.Send(kServerHeader + "<iq type='result' id='auth_1'><query xmlns='jabber:iq:auth'>"
                              "<username/><digest/><resource/></query></iq>")
        .Expect("<iq type=\"set\" id=\"auth_2\" to=\"localhost\">\r\n"
                "<query xmlns=\"jabber:iq:auth\">\r\n"
                "<username>420123456789</username>\r\n"
                "<digest>77f869401de682f60e0e749493ab793d</digest>\r\n"
                "<resource>tolvin</resource>\r\n</query>\r\n</iq>\r\n")
        .Send("<iq type='result' id='auth_2'/>")
        .Expect(roster)
        .Expect(bookmarks)
        .Send("<iq type='result' id='bm'><query xmlns='jabber:iq:private'><storage "
              "xmlns='storage:bookmarks'/></query></iq>")
        .Send("<iq type='result' id='ro'><query xmlns='jabber:iq:roster'/></iq>")
        .Close();
    Start();
    Finish();
    ASSERT_TRUE(WaitFor(QStringLiteral("Disconnect")));
    // The two ids are those of the roster and bookmark requests; each request gets its own.
    const QStringList ids = peer.Ids();
    ASSERT_EQ(ids.size(), 2);
    EXPECT_NE(ids[0], ids[1]);
    const QString rosterAnswer = QStringLiteral(
        "<iq type=\"result\" id=\"ro\">\r\n<query xmlns=\"jabber:iq:roster\"/>\r\n</iq>\r\n");
    // The bookmark answer is only an IQ event. JabberOnline and GetRoster follow the roster
    // answer, even though it came last.
    EXPECT_EQ(log.Owner(), (QStringList{"Connect",
                                        "IQ <iq type=\"result\" id=\"auth_1\">\r\n<query "
                                        "xmlns=\"jabber:iq:auth\">\r\n<username/>\r\n<digest/>\r\n"
                                        "<resource/>\r\n</query>\r\n</iq>\r\n",
                                        "IQ <iq type=\"result\" id=\"auth_2\"/>\r\n",
                                        "IQ <iq type=\"result\" id=\"bm\">\r\n<query "
                                        "xmlns=\"jabber:iq:private\">\r\n<storage "
                                        "xmlns=\"storage:bookmarks\"/>\r\n</query>\r\n</iq>\r\n",
                                        "IQ " + rosterAnswer, "JabberOnline",
                                        "GetRoster " + rosterAnswer, "Disconnect"}));
}

// An error answer to the iq:auth query is a login error. The IQ event comes first, then the stream
// end, Disconnect and LoginError.
TEST_F(WireTest, LegacyAuthenticationErrorIsALoginError) {
    ScriptTls();
    peer.Send(kServerHeader + "<iq type='error' id='auth_1'/>").Expect(kStreamEnd).ExpectClosed();
    Start();
    Finish();
    ASSERT_TRUE(WaitFor(QStringLiteral("LoginError <iq type=\"error\" id=\"auth_1\"/>\r\n")));
    EXPECT_EQ(log.Owner(),
              (QStringList{"Connect", "IQ <iq type=\"error\" id=\"auth_1\"/>\r\n", "Disconnect",
                           "LoginError <iq type=\"error\" id=\"auth_1\"/>\r\n"}));
}

// A first features element after which the client must not log in, with the encryption setting in
// force and the reason it gives.
struct TNoLogin {
    const char* Name;
    TEncryption Encryption;
    QByteArray Features;
    QString Reason;
};

// Gives gtest the case name for parameter output.
void PrintTo(const TNoLogin& Case, std::ostream* Os) {
    *Os << Case.Name;
}

class NoLoginTest : public WireTest, public testing::WithParamInterface<TNoLogin> {};

// Nothing of the password leaves: the client closes and tells the owner why.
TEST_P(NoLoginTest, ClosesBeforeAnyAuthAndSaysWhy) {
    // Set before Start, because the encryption setting decides how the client treats the very
    // first features.
    client.SetEncryption(GetParam().Encryption);
    peer.Expect(kClientHeader)
        .Send(kServerHeader + GetParam().Features)
        .Expect(kStreamEnd)
        .ExpectClosed();
    Start();
    Finish();
    ASSERT_TRUE(WaitFor(QStringLiteral("SecurityError ") + GetParam().Reason));
    EXPECT_EQ(log.Owner(),
              (QStringList{"Connect", "Disconnect", "SecurityError " + GetParam().Reason}));
}

// With IfOffered, PLAIN alone over a clear stream is refused. With Never, and no supported
// mechanism, the reason lists the offered ones in order. With Required, kMechanisms without
// STARTTLS is refused.
INSTANTIATE_TEST_SUITE_P(
    Wire, NoLoginTest,
    testing::Values(
        TNoLogin{"plain only, in clear", TEncryption::IfOffered,
                 "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                 "<mechanism>PLAIN</mechanism><mechanism>X-OAUTH2</mechanism></mechanisms>"
                 "</stream:features>",
                 "Server nabízí jen přihlášení, které by poslalo heslo nešifrovaně; bez "
                 "šifrování se nepřihlásím."},
        TNoLogin{"nothing usable", TEncryption::Never,
                 "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                 "<mechanism>X-OAUTH2</mechanism><mechanism>EXTERNAL</mechanism></mechanisms>"
                 "</stream:features>",
                 "Server nenabízí žádný podporovaný způsob přihlášení (nabízí: X-OAUTH2, "
                 "EXTERNAL)."},
        TNoLogin{"TLS required, none offered", TEncryption::Required, kMechanisms,
                 "Server nenabízí šifrované spojení a nastavení (sifrovani=vyzadovat) bez něj "
                 "přihlášení nedovoluje."}));

// The client ends the stream instead of going on, and reports the success element as the login
// error.
TEST_F(WireTest, DigestLoginNeedsTheServersRspAuth) {
    // A bare success without any rspauth proves nothing.
    peer.Expect(kClientHeader)
        .Send(kServerHeader + kMechanisms)
        .Expect(kAuthDigest)
        .Send(kChallenge)
        .Expect(kResponse)
        .Send(kSuccess)
        .Expect(kStreamEnd)
        .ExpectClosed();
    Start();
    Finish();
    const QString rendering =
        QStringLiteral("<success xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>\r\n");
    ASSERT_TRUE(WaitFor("LoginError " + rendering));
    EXPECT_EQ(log.Owner(), (QStringList{"Connect", "Disconnect", "LoginError " + rendering}));
}

// An rspauth carried in the success element counts as the proof. The client then opens the new
// stream with a fresh header.
TEST_F(WireTest, RspAuthAsTheDataOfSuccessIsEnough) {
    peer.Expect(kClientHeader)
        .Send(kServerHeader + kMechanisms)
        .Expect(kAuthDigest)
        .Send(kChallenge)
        .Expect(kResponse)
        .Send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
              "cnNwYXV0aD00MThhZDAzZjlmM2RhZjVjNzAyODZjZDc1ZGExOTM3Yg==</success>")
        .Expect(kClientHeader)
        .Close();
    Start();
    Finish();
}

// A stream error ends the connection. Stanzas after it in the chunk are ignored, and StreamError
// returns the name of the condition element.
TEST_F(WireTest, StreamErrorEndsTheConnection) {
    peer.Expect(kClientHeader)
        .Send(kServerHeader + "<presence from='a'/>")
        .Pause(50)
        .Send("<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"
              "</stream:error><presence from='b'/>")
        .Expect(kStreamEnd)
        .ExpectClosed();
    Start();
    Finish();
    ASSERT_TRUE(WaitFor(QStringLiteral("Disconnect")));
    // The presence came before any login: not for the owner.
    EXPECT_EQ(log.Owner(), (QStringList{"Connect", "Disconnect"}));
    EXPECT_EQ(client.StreamError(), QStringLiteral("conflict"));
    EXPECT_FALSE(client.Connected());
}

// Every iq get or set is answered, as servers expect: a ping and a roster push with
// an empty result, anything else with service-unavailable; results and errors are
// not answered. Attribute values go back as they came, escaped.
TEST_F(WireTest, AnswersEveryRequestOfTheServer) {
    ScriptLogin();
    // Five iqs in one chunk. The ping result goes back to its sender. The roster push result has
    // no "to", because the push had no "from". The disco id "d&amp;1" goes back escaped as it
    // came. The result and the error get no reply.
    peer.Send("<iq type='get' id='p1' from='localhost' to='420123456789@localhost/tolvin'>"
              "<ping xmlns='urn:xmpp:ping'/></iq>"
              "<iq type='set' id='r1'><query xmlns='jabber:iq:roster'><item "
              "jid='a@localhost'/></query></iq>"
              "<iq type='get' id='d&amp;1' from='x@localhost/y'><query "
              "xmlns='http://jabber.org/protocol/disco#info'/></iq>"
              "<iq type='result' id='z'/><iq type='error' id='e'/>")
        .Expect("<iq type=\"result\" id=\"p1\" to=\"localhost\"/>")
        .Expect("<iq type=\"result\" id=\"r1\"/>")
        .Expect("<iq type=\"error\" id=\"d&amp;1\" to=\"x@localhost/y\"><error "
                "type=\"cancel\"><service-unavailable "
                "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>")
        .ExpectNothing(300)
        .Close();
    Start();
    Finish();
}

// A quiet link is pinged; an answer keeps it, silence ends it as a lost connection.
TEST_F(WireTest, PingFindsADeadLink) {
    // The ping is addressed to the JID's server part, with a new id each time.
    const QByteArray ping =
        "<iq type=\"get\" id=\"{id}\" to=\"localhost\"><ping xmlns=\"urn:xmpp:ping\"/></iq>";
    // A 200 ms interval makes the pings come quickly. The second one is left unanswered, so the 3
    // s timeout ends the connection.
    client.SetPingInterval(std::chrono::milliseconds(200));
    client.SetPingTimeout(std::chrono::milliseconds(3000));
    ScriptLogin();
    peer.Expect(ping)
        .Send("<iq type='result' id='{id}' from='localhost'/>")
        .Expect(ping)
        .ExpectClosed();
    Start();
    Finish();
    ASSERT_TRUE(WaitFor(QStringLiteral("Disconnect")));
    // A lost link raises Disconnect exactly once.
    EXPECT_EQ(log.Owner().count(QStringLiteral("Disconnect")), 1);
    EXPECT_FALSE(client.Connected());
}

// A server that takes the connection but never logs the client in: the attempt is
// ended as a lost connection.
TEST_F(WireTest, AttemptThatIsNotOnlineInTimeIsEnded) {
    // The peer sends only a header and never any features, so only the 300 ms attempt timeout can
    // end the attempt.
    client.SetAttemptTimeout(std::chrono::milliseconds(300));
    peer.Expect(kClientHeader).Send(kServerHeader).ExpectClosed();
    Start();
    Finish();
    ASSERT_TRUE(WaitFor(QStringLiteral("Disconnect")));
    EXPECT_EQ(log.Owner(), (QStringList{"Connect", "Disconnect"}));
}

TEST_F(WireTest, RefusedConnectionRaisesConnectErrorAlone) {
    // The probe listens on a free port and closes it when it goes out of scope, so connecting to
    // that port is refused.
    const uint16_t closedPort = [] {
        TScriptedPeer probe; // listens, then closes on return
        return probe.Port();
    }();
    client.SetJabberServer(QStringLiteral("127.0.0.1"));
    client.SetJabberPort(closedPort);
    client.SetJID(QStringLiteral("420123456789@localhost"));
    log.Attach(client);
    client.Connect(1);
    ASSERT_TRUE(WaitFor(QStringLiteral("ConnectError")));
    RunFor(100);
    // Events, not only Owner, must be exactly ConnectError: no Connect, no SendData, no
    // Disconnect.
    EXPECT_EQ(log.Events, QStringList{QStringLiteral("ConnectError")});
    EXPECT_FALSE(client.Connected());
}

TEST_F(WireTest, DisconnectClosesOnceAndOnlyWhenConnected) {
    // The header is sent from the worker; closing before it left would drop it.
    std::atomic<bool> headerArrived = false;
    // The peer expects exactly one stream end, however many times Disconnect is called.
    peer.Expect(kClientHeader).Do([&] { headerArrived = true; }).Expect(kStreamEnd).ExpectClosed();
    Start();
    ASSERT_TRUE(WaitFor(QStringLiteral("Connect")));
    ASSERT_TRUE(RunUntil([&] { return headerArrived.load(); }));
    client.Disconnect();
    // The second call finds the client already disconnected and sends nothing.
    client.Disconnect();
    Finish();
    RunFor(100);
    EXPECT_EQ(log.Owner(), (QStringList{"Connect", "Disconnect"}));
    EXPECT_FALSE(client.Connected());
    EXPECT_FALSE(client.JabberOnline());
}

// No log is attached and no Disconnect is awaited. The peer's ExpectClosed alone shows that
// deleting the owner closes the client's socket.
TEST_F(WireTest, ReleasingTheClientClosesItsConnection) {
    auto* owner = new QObject;
    auto* released = new TJabberClient(owner);
    released->SetJabberServer(QStringLiteral("127.0.0.1"));
    released->SetJabberPort(peer.Port());
    released->SetJID(QStringLiteral("420123456789@localhost"));
    bool connected = false;
    released->OnConnect = [&](TJabberClient*) {
        connected = true;
    };
    std::atomic<bool> headerArrived = false;
    peer.Expect(kClientHeader).Do([&] { headerArrived = true; }).ExpectClosed();
    peer.Start();
    released->Connect(1);
    ASSERT_TRUE(RunUntil([&] { return connected && headerArrived.load(); }));
    // Deleting the owner also deletes the client it parents.
    delete owner;
    Finish();
}

// The limit counts UTF-8 bytes: 65,534 are accepted, one more throws. 'č' takes two bytes, so 2 +
// 65,532 sits exactly at the limit.
TEST_F(WireTest, SendStrLimitAndControlCharacters) {
    const QByteArray limit(65534, 'a');
    const QByteArray czech = QByteArray("\xc4\x8d") + QByteArray(65532, 'b'); // "č" counts two
    peer.Expect(kClientHeader).Expect(limit).Expect(czech).Expect("a?b\r\n").Close();
    Start();
    ASSERT_TRUE(WaitFor(QStringLiteral("Connect")));
    client.SendStr(QString::fromLatin1(limit));
    client.SendStr(QString::fromUtf8(czech));
    // A refused send must add no log entry; the count is taken here to check that.
    const qsizetype sent = log.Events.size();
    try {
        client.SendStr(QString::fromLatin1(limit) + u'a');
        ADD_FAILURE() << "65,535 bytes were accepted";
    } catch (const EJabberError& e) {
        EXPECT_STREQ(e.what(), "Big String for send");
    }
    // The refused string is never sent: the peer's script sees the next allowed string right after
    // czech.
    EXPECT_THROW(client.SendStr(QString::fromUtf8(czech) + u'b'), EJabberError);
    EXPECT_EQ(log.Events.size(), sent);
    client.SendStr(QStringLiteral("a\tb\r\n"));
    // The wire gets the tab as '?', but the SendData event shows the text as passed to SendStr.
    EXPECT_EQ(log.Events.last(), QStringLiteral("SendData a\tb\r\n"));
    Finish();
}

// "from" is always the JID. "to" and "type" are left out when empty, and the id is generated. The
// body's '<', '&', '"' and '\'' become entities, CRLF inside the body is kept, and an empty body
// is written as <body/>.
TEST_F(WireTest, SendMessageEscapesTheBodyAndLeavesOutEmptyAttributes) {
    peer.Expect(kClientHeader)
        .Expect("<message from=\"420123456789@localhost\" to=\"x@y\" type=\"chat\" id=\"{id}\">"
                "\r\n<body>&lt; &amp; &quot;</body>\r\n</message>\r\n")
        .Expect("<message from=\"420123456789@localhost\" to=\"x@y\" id=\"{id}\">\r\n"
                "<body>O&apos;Brien\r\nNovák</body>\r\n</message>\r\n")
        .Expect("<message from=\"420123456789@localhost\" id=\"{id}\">\r\n<body/>\r\n"
                "</message>\r\n")
        .Close();
    Start();
    ASSERT_TRUE(WaitFor(QStringLiteral("Connect")));
    client.SendMessage(QStringLiteral("x@y"), QStringLiteral("chat"), QStringLiteral("< & \""));
    client.SendMessage(QStringLiteral("x@y"), QString(), QStringLiteral("O'Brien\r\nNovák"));
    client.SendMessage(QString(), QString(), QString());
    Finish();
}

// With a socket, passing the one-mebibyte bound ends the connection, unlike the unconnected
// client, which only drops the text.
TEST_F(WireTest, PeerThatNeverCompletesAStanzaIsDisconnected) {
    peer.Expect(kClientHeader)
        .Send("<message><body>")
        .Send(QByteArray(1024 * 1024 + 1, 'x'))
        .ExpectClosed();
    Start();
    Finish();
    ASSERT_TRUE(WaitFor(QStringLiteral("Disconnect")));
    EXPECT_EQ(log.Owner(), (QStringList{"Connect", "Disconnect"}));
}

// The first peer leaves an unfinished message in the client's buffer when it closes.
TEST_F(WireTest, NewConnectionStartsWithAnEmptyBuffer) {
    peer.Expect(kClientHeader).Send(kServerHeader + "<message><body>cut off").Pause(50).Close();
    Start();
    Finish();
    ASSERT_TRUE(WaitFor(QStringLiteral("Disconnect")));

    // Left in the buffer, the cut-off text would swallow the new stream's header and
    // features, and no auth would follow.
    TScriptedPeer second;
    // The header, the features and a digest auth must all come from the second connection, which
    // shows the buffer was emptied.
    second.Expect(kClientHeader).Send(kServerHeader + kMechanisms).Expect(kAuthDigest).Close();
    second.Start();
    client.SetJabberPort(second.Port());
    client.Connect(1);
    ASSERT_TRUE(RunUntil([&] { return second.Done(); }));
    EXPECT_EQ(second.Error(), QString());
    // Each connection raises its own Connect and Disconnect.
    ASSERT_TRUE(RunUntil([&] { return log.Owner().count(QStringLiteral("Disconnect")) == 2; }));
    EXPECT_EQ(log.Owner(), (QStringList{"Connect", "Disconnect", "Connect", "Disconnect"}));
}

// TServerLogin, which tests with a peer of their own use to log the client in.
TEST(WireServerLogin, LogsTheClientIn) {
    // A bare listener for TServerLogin. Port 0 in the zeroed address lets the kernel choose a free
    // port, which getsockname then reads.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    TJabberClient client;
    client.SetJabberServer(QStringLiteral("127.0.0.1"));
    client.SetJabberPort(ntohs(address.sin_port));
    client.SetJID(QStringLiteral("420123456789@localhost"));
    client.SetPassword(QStringLiteral("tajne"));
    client.Connect(1);
    // accept blocks until the client's connection arrives, so the client's header is already on
    // its way.
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    TServerLogin login(QStringLiteral("tajne"));
    QByteArray received;
    // Each round reads whatever has arrived without blocking. All bytes received so far go to
    // Next, which returns the bytes to send back, until the client is online.
    EXPECT_TRUE(RunUntil([&] {
        char buffer[4096];
        const ssize_t n = recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            received.append(buffer, n);
        const QByteArray answer = login.Next(received);
        send(connection, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
        return client.JabberOnline();
    }));
    // Done confirms that TServerLogin went through its whole script.
    EXPECT_TRUE(login.Done());
    close(connection);
    close(listener);
}

// ru_maxrss is the peak resident size, in KiB on Linux; a peak never falls, so only growth above
// the earlier value counts.
long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A server that asks for an answer 10,000 times in one burst and reads none of the
// answers: the client's send queue reaches its bound and the client disconnects,
// instead of growing by every answer.
TEST(WireBurst, ThousandsOfRequestsDoNotGrowTheClientWithoutBound) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Inherited by the accepted socket: the server's side takes almost nothing.
    const int small = 4096;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    // Long ids make long answers: more than the kernel buffers on both sides take,
    // so that the answers pile up in the client's own queue.
    QByteArray burst;
    // About 700 bytes per request, some 7 MB in all. Each service-unavailable answer repeats the
    // long id and sender, so the answers are about as large.
    for (int i = 0; i < 10000; ++i)
        burst += "<iq type='get' id='" + QByteArray::number(i) + '-' + QByteArray(600, 'x') +
                 "' from='someone@localhost/a-rather-long-resource'><query "
                 "xmlns='urn:example:unknown'/></iq>";
    TJabberProbe client;
    QStringList events;
    // Going Online on Connect makes the client answer requests at once, without a login.
    client.OnConnect = [&](TJabberClient*) {
        events << QStringLiteral("Connect");
        // Requests are answered only once logged in; the login itself is not the
        // point here.
        client.SetStreamState(TStreamState::Online);
    };
    client.OnDisconnect = [&](TJabberClient*) {
        events << QStringLiteral("Disconnect");
    };
    client.SetJabberServer(QStringLiteral("127.0.0.1"));
    client.SetJabberPort(ntohs(address.sin_port));
    client.SetJID(QStringLiteral("420123456789@localhost"));
    client.SetPassword(QStringLiteral("tajne"));
    // Only the bound may end this connection, not the login that never comes.
    client.SetAttemptTimeout(std::chrono::minutes(10));
    // Read before connecting. The growth must stay under 16 MiB; the check is compiled out under
    // AddressSanitizer, hence maybe_unused.
    [[maybe_unused]] const long before = PeakRssKiB();
    client.Connect(1);
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    // The burst is sent from a thread, because the test's own thread runs the event loop that lets
    // the client read.
    std::thread server([&] {
        const char* data = burst.constData();
        qsizetype left = burst.size();
        while (left > 0) {
            const ssize_t n = send(connection, data, size_t(left), MSG_NOSIGNAL);
            // The client has closed its socket.
            if (n <= 0)
                return; // the client has gone
            data += n;
            left -= n;
        }
    });
    const bool disconnected =
        RunUntil([&] { return events.contains(QStringLiteral("Disconnect")); }, 120000);
    // shutdown makes a send blocked on the full socket return, so the thread can be joined.
    shutdown(connection, SHUT_RDWR);
    server.join();
    close(connection);
    close(listener);
    ASSERT_TRUE(disconnected);
    RunFor(50);
    // The client stops on its queue bound alone: Connect and one Disconnect, with no error event.
    EXPECT_EQ(events, (QStringList{"Connect", "Disconnect"}));
    EXPECT_FALSE(client.Connected());
#if !defined(__SANITIZE_ADDRESS__)
    // Sanitizers keep freed memory on purpose, so the figure means nothing there.
    EXPECT_LT(PeakRssKiB() - before, 16 * 1024);
#endif
}

} // namespace
