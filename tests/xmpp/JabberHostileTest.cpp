// The client against a scripted server that misbehaves on purpose, or against a third
// party on the server: stanzas out of turn, skipped login steps, forged answers,
// absurd SCRAM counts. Every byte the client sends is checked by the script; each
// scenario also names what the client must never send and which events must never
// fire.

#include "JabberProbe.h"
#include "ScriptedPeer.h"
#include "WireScripts.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// A full JID of another account on the same domain, used as the from of stanzas that the server
// only passes on.
const QByteArray kMallory = "mallory@localhost/x";
// A call record, as a third party or an attacker on the wire would slip it in.
const QByteArray kForgedCall = "<message from='pbx@localhost' to='420123456789@localhost'>"
                               "<body>1:420777123456:Podvod:2:https://evil.example/</body>"
                               "</message>";
// A legacy jabber:iq:auth result for id auth_1 that asks for username, digest and resource. Here
// it arrives unasked.
const QByteArray kLegacyAsk = "<iq type='result' id='auth_1'><query xmlns='jabber:iq:auth'>"
                              "<username/><digest/><resource/></query></iq>";

// Builds a SASL challenge whose base64 payload is a SCRAM server-first message with the given
// iteration count as its i= field. Iterations stays a byte string, so counts too large for any
// integer type can be written exactly as sent.
QByteArray ScramChallenge(const QByteArray& Iterations) {
    return "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" +
           ("r=clientnonce-servernonce,s=QSXCR+Q6sek8bf92,i=" + Iterations).toBase64() +
           "</challenge>";
}

// Declared ahead so that THostile::Arrange can take a HostileTest& before the fixture is defined.
class HostileTest;

// One hostile scenario. Arrange scripts the peer, Last says when it is over, and the two lists
// name what must not show up in the log.
struct THostile {
    const char* Name;
    // Writes the server's script and sets the client up.
    std::function<void(HostileTest&)> Arrange;
    // The owner's last event; the scenario is over once it was raised.
    QString Last;
    // Texts no sent data may contain.
    QStringList NeverSent;
    // Events (by the start of their entry) that must never be raised.
    QStringList NeverRaised;
};

// googletest uses this to print a parameter, so a failing instance is reported by its scenario
// name and not by its bytes.
void PrintTo(const THostile& Case, std::ostream* Os) {
    *Os << Case.Name;
}

// peer and client are public because each scenario's Arrange lambda scripts the one and configures
// the other. The log stays with the fixture.
class HostileTest : public testing::TestWithParam<THostile> {
public:
    // The server's side, for Arrange.
    TScriptedPeer peer;
    TJabberProbe client;

    // A failed ASSERT here returns only from UseTls. The test then goes on with no CA file set,
    // and a later step fails in its turn.
    void UseTls() {
        ASSERT_TRUE(Certificates().Ok()) << Certificates().Error().toStdString();
        client.SetCaFile(Certificates().Path(QStringLiteral("ca.pem")));
    }

protected:
    // peer already listens, so its port is known before Start. The fixed cnonce keeps the client's
    // DIGEST-MD5 answers the same on every run, as the byte-exact Expect steps of the script need.
    void SetUp() override {
        client.SetJabberServer(QStringLiteral("127.0.0.1"));
        client.SetJabberPort(peer.Port());
        client.SetJID(QStringLiteral("420123456789@localhost"));
        client.SetPassword(QStringLiteral("tajne"));
        client.SetFixedCnonce(kFixedCnonce);
        log.Attach(client);
    }

    TEventLog log;
};

// The order matters: Arrange writes the whole script before peer.Start, the client connects, the
// script must run to its end without error, and only then are the owner's events checked.
TEST_P(HostileTest, ClientSendsAndRaisesNothingItMustNot) {
    GetParam().Arrange(*this);
    peer.Start();
    client.Connect(1);
    ASSERT_TRUE(RunUntil([&] { return peer.Done(); })) << "script did not finish";
    EXPECT_EQ(peer.Error(), QString());
    ASSERT_TRUE(RunUntil([&] {
        // On an empty list, value(-1) returns an empty QString, so the condition stays false until
        // the first event without indexing out of range.
        return log.Owner().value(log.Owner().size() - 1) == GetParam().Last;
    })) << log.Owner().join(u'\n').toStdString();
    // Even scenarios that end on LoginError or SecurityError must report exactly one Disconnect,
    // neither none nor a second one.
    EXPECT_EQ(log.Owner().count(QStringLiteral("Disconnect")), 1);
    for (const QString& sent : log.Events.filter(QStringLiteral("SendData ")))
        for (const QString& never : GetParam().NeverSent)
            EXPECT_FALSE(sent.contains(never)) << sent.toStdString();
    for (const QString& event : log.Owner())
        for (const QString& never : GetParam().NeverRaised)
            EXPECT_FALSE(event.startsWith(never)) << event.toStdString();
}

// Sent text that would mark a legacy digest login: the digest element, and the id auth_2.
const QStringList kLegacyDigest{"<digest>", "auth_2"};

INSTANTIATE_TEST_SUITE_P(
    Hostile, HostileTest,
    testing::Values(
        // The legacy digest is an unsalted MD5 of the password: only to the server
        // itself, before the session, over TLS.
        THostile{"legacy digest asked for in clear",
                 [](HostileTest& T) {
                     // A legacy auth request arrives with the server header, before any TLS. The
                     // client must send nothing for 300 ms and must not treat the request as an
                     // IQ, a login failure or a login.
                     T.peer.Expect(kClientHeader)
                         .Send(kServerHeader + kLegacyAsk)
                         .ExpectNothing(300)
                         .Close();
                 },
                 "Disconnect",
                 kLegacyDigest,
                 {"IQ", "LoginError", "JabberOnline"}},
        THostile{"legacy digest asked for by another account over TLS",
                 [](HostileTest& T) {
                     // Called before the TLS script so the client trusts the test CA and the
                     // scenario reaches the encrypted stream.
                     T.UseTls();
                     ScriptStartTls(T.peer);
                     // Inside TLS the same request now carries from=kMallory, so it does not come
                     // from the server itself, and it is refused like the one sent in clear.
                     T.peer
                         .Send(kServerHeader +
                               QByteArray(kLegacyAsk)
                                   .replace("id='auth_1'", "id='auth_1' from='" + kMallory + "'"))
                         .ExpectNothing(300)
                         .Close();
                 },
                 "Disconnect",
                 kLegacyDigest,
                 {"IQ", "LoginError", "JabberOnline"}},
        THostile{"legacy digest asked for once online",
                 [](HostileTest& T) {
                     // After a full digest login, the request arrives again together with an error
                     // for auth_1. Neither may produce a digest or a LoginError.
                     ScriptDigestLogin(T.peer);
                     T.peer.Send(kLegacyAsk + "<iq type='error' id='auth_1'/>")
                         .ExpectNothing(300)
                         .Close();
                 },
                 "Disconnect",
                 kLegacyDigest,
                 {"LoginError"}},
        // Nothing before the login is the owner's, nor the login's to skip.
        THostile{"message, presence, roster and session results before any login",
                 [](HostileTest& T) {
                     // Message, presence, roster, session and bind results all arrive before any
                     // login. After 300 ms of silence the script offers mechanisms, and the client
                     // must still begin the DIGEST-MD5 login, so nothing before it skipped that
                     // login.
                     T.peer.Expect(kClientHeader)
                         .Send(kServerHeader + kForgedCall + "<presence from='pbx@localhost'/>" +
                               "<iq type='result' id='r'><query xmlns='jabber:iq:roster'/></iq>"
                               "<iq type='result' id='s'><session "
                               "xmlns='urn:ietf:params:xml:ns:xmpp-session'/></iq>" +
                               kBindResult)
                         .ExpectNothing(300)
                         .Send(kMechanisms)
                         .Expect(kAuthDigest)
                         .Close();
                 },
                 "Disconnect",
                 {"<presence", "<session", "<bind"},
                 {"Message", "Presence", "IQ", "GetRoster", "JabberOnline"}},
        // The classic STARTTLS injection: plaintext sent with <proceed/> must not pass
        // for what the encrypted stream says.
        THostile{"stanzas in clear before and with proceed",
                 [](HostileTest& T) {
                     T.UseTls();
                     // Required encryption: the forged call sent with the server header, before
                     // STARTTLS, must not be acted on.
                     T.client.SetEncryption(TEncryption::Required);
                     // The forged call, a second header and bind features come in the same write
                     // as proceed, ahead of the handshake. After TLS, the client must open a fresh
                     // stream and begin a login instead of binding.
                     T.peer.Expect(kClientHeader)
                         .Send(kServerHeader + kForgedCall + kStartTlsFeatures)
                         .Expect(kStartTls)
                         .Send(kProceed + kForgedCall + kServerHeader + kBindFeatures)
                         .StartTls(Certificates().Path(QStringLiteral("server.pem")),
                                   Certificates().Path(QStringLiteral("server.key")))
                         .Expect(kClientHeader)
                         .Send(kServerHeader + kMechanisms)
                         .Expect(kAuthDigest)
                         .Close();
                 },
                 "Disconnect",
                 {"<bind", "<presence"},
                 {"Message", "JabberOnline"}},
        THostile{"a new stream forged behind SASL success",
                 [](HostileTest& T) {
                     // Success comes in one write with a forged header, bind features and a call.
                     // The client must restart the stream with its own header, then send nothing
                     // for 300 ms: no bind, and no Message raised.
                     T.peer.Expect(kClientHeader)
                         .Send(kServerHeader + kMechanisms)
                         .Expect(kAuthDigest)
                         .Send(kChallenge)
                         .Expect(kResponse)
                         .Send(kRspAuth)
                         .Expect(kEmptyResponse)
                         .Send(kSuccess + kServerHeader + kBindFeatures + kForgedCall)
                         .Expect(kClientHeader)
                         .ExpectNothing(300)
                         .Close();
                 },
                 "Disconnect",
                 {"<bind"},
                 {"Message", "JabberOnline"}},
        // A resource is bound only after a login.
        THostile{"bind offered without any login",
                 [](HostileTest& T) {
                     // With encryption off, the client has no STARTTLS to wait for, so bind
                     // features with no mechanisms leave it nothing to log in with. It ends the
                     // stream, and the last event is a LoginError carrying the features it
                     // received.
                     T.client.SetEncryption(TEncryption::Never);
                     T.peer.Expect(kClientHeader)
                         .Send(kServerHeader + kBindFeatures + kBindResult)
                         .Expect(kStreamEnd)
                         .ExpectClosed();
                 },
                 "LoginError <stream:features>\r\n<bind "
                 "xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"/>\r\n<session "
                 "xmlns=\"urn:ietf:params:xml:ns:xmpp-session\">\r\n<optional/>\r\n</session>"
                 "\r\n</stream:features>\r\n",
                 {"<bind", "<session", "<presence"},
                 {"JabberOnline", "IQ"}},
        // Only the server moves the session on; anyone may send to a bound resource.
        THostile{"another account answers for the server",
                 [](HostileTest& T) {
                     ScriptDigestSasl(T.peer);
                     // kMallory's answer to bind_1 must neither move the client on nor be raised
                     // as that IQ. Only the real bind result leads to the session request, and
                     // kMallory's answer to that request must not lead to presence or
                     // JabberOnline.
                     T.peer.Send(kServerHeader + kBindFeatures)
                         .Expect(kBind)
                         .Send("<iq type='result' id='bind_1' from='" + kMallory + "'/>")
                         .ExpectNothing(300)
                         .Send(kBindResult)
                         .Expect(kSessionRequest)
                         .Send("<iq type='result' id='{id}' from='" + kMallory +
                               "'><session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></iq>")
                         .ExpectNothing(300)
                         .Close();
                 },
                 "Disconnect",
                 {"<presence"},
                 {"JabberOnline", "IQ <iq type=\"result\" id=\"bind_1\" from"}},
        THostile{"another account sends login errors once online",
                 [](HostileTest& T) {
                     ScriptDigestLogin(T.peer);
                     // Once online, errors from kMallory for every login id must not raise
                     // LoginError. The message that follows shows the session is still alive, and
                     // Pause gives the client time to read it before the close.
                     T.peer
                         .Send("<iq type='error' id='auth_1' from='" + kMallory +
                               "'/><iq type='error' id='auth_2' from='" + kMallory +
                               "'/><iq type='error' id='bind_1' from='" + kMallory + "'/>")
                         .ExpectNothing(300)
                         .Send("<message from='pbx@localhost'><body>still here</body></message>")
                         .Pause(50)
                         .Close();
                 },
                 "Disconnect",
                 kLegacyDigest,
                 {"LoginError"}},
        // The key derivation runs on the GUI thread: a count above the cap stops the
        // login at once, before any proof is computed or sent.
        THostile{"SCRAM count above the cap",
                 [](HostileTest& T) {
                     T.client.SetEncryption(TEncryption::Never);
                     // Only SCRAM-SHA-1 is offered. ExpectStartingWith checks just the start and
                     // end of the auth element, leaving its base64 body unchecked.
                     T.peer.Expect(kClientHeader)
                         .Send(kServerHeader +
                               "<stream:features><mechanisms "
                               "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>SCRAM-SHA-1"
                               "</mechanism></mechanisms></stream:features>")
                         .ExpectStartingWith("<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" "
                                             "mechanism=\"SCRAM-SHA-1\">",
                                             "</auth>")
                         .Send(ScramChallenge("100001"))
                         .Expect(kStreamEnd)
                         .ExpectClosed();
                 },
                 "SecurityError Přihlášení zastaveno: server žádá 100001 iterací SCRAM, klient "
                 "jich připouští nejvýš 100000.",
                 {"<response"},
                 {"LoginError"}},
        THostile{"SCRAM count beyond a signed 64-bit number",
                 [](HostileTest& T) {
                     T.client.SetEncryption(TEncryption::Never);
                     // 9223372036874775807 exceeds 2^63−1 by 20,000,000,000 but fits in 64
                     // unsigned bits. The expected error must repeat it digit for digit.
                     T.peer.Expect(kClientHeader)
                         .Send(kServerHeader +
                               "<stream:features><mechanisms "
                               "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>SCRAM-SHA-1"
                               "</mechanism></mechanisms></stream:features>")
                         .ExpectStartingWith("<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" "
                                             "mechanism=\"SCRAM-SHA-1\">",
                                             "</auth>")
                         .Send(ScramChallenge("9223372036874775807"))
                         .Expect(kStreamEnd)
                         .ExpectClosed();
                 },
                 "SecurityError Přihlášení zastaveno: server žádá 9223372036874775807 iterací "
                 "SCRAM, klient jich připouští nejvýš 100000.",
                 {"<response"},
                 {"LoginError"}},
        THostile{"SCRAM count beyond any 64-bit number",
                 [](HostileTest& T) {
                     T.client.SetEncryption(TEncryption::Never);
                     // 18446744073709551617 is 2^64+1 and fits no 64-bit integer. It too must stop
                     // the login, with the count repeated as sent.
                     T.peer.Expect(kClientHeader)
                         .Send(kServerHeader +
                               "<stream:features><mechanisms "
                               "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>SCRAM-SHA-1"
                               "</mechanism></mechanisms></stream:features>")
                         .ExpectStartingWith("<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" "
                                             "mechanism=\"SCRAM-SHA-1\">",
                                             "</auth>")
                         .Send(ScramChallenge("18446744073709551617"))
                         .Expect(kStreamEnd)
                         .ExpectClosed();
                 },
                 "SecurityError Přihlášení zastaveno: server žádá 18446744073709551617 iterací "
                 "SCRAM, klient jich připouští nejvýš 100000.",
                 {"<response"},
                 {"LoginError"}}));

// A JID that ends in "@" has no domain to check the certificate against: no connection
// is made at all.
TEST(HostileJid, EmptyDomainIsRefusedBeforeAnyConnection) {
    // The peer listens but is never started, so ConnectionWaiting shows whether the client tried
    // to connect.
    TScriptedPeer peer; // never started: nothing may connect
    TJabberProbe client;
    TEventLog log;
    log.Attach(client);
    client.SetJabberServer(QStringLiteral("127.0.0.1"));
    client.SetJabberPort(peer.Port());
    client.SetJID(QStringLiteral("420123456789@"));
    client.SetPassword(QStringLiteral("tajne"));
    // The refusal is checked right after Connect without RunUntil, so it is raised inside the
    // call. The SecurityError is the only event: no Connect, SendData or Disconnect comes with it.
    client.Connect(1);
    EXPECT_EQ(log.Events, QStringList{"SecurityError Přihlašovací adresa 420123456789@ nemá doménu "
                                      "(část za „@“); přihlásit se nelze."});
    EXPECT_FALSE(client.Connecting());
    EXPECT_FALSE(client.Connected());
    EXPECT_FALSE(peer.ConnectionWaiting());
}

} // namespace
