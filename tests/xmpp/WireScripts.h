#pragma once

// The server's side of the wire tests' conversations: the texts of a DIGEST-MD5 login
// of 420123456789@localhost with the password "tajne" and the cnonce below, and the
// scripts that play them on a TScriptedPeer.

#include "ScriptedPeer.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <sys/wait.h>
#include <unistd.h>

// The cnonce that gives kResponse; the client takes it through SetFixedCnonce.
inline const QString kFixedCnonce = QStringLiteral("df747cbdbe69189d8062b06c2e98d160");

inline const QByteArray kClientHeader =
    "<?xml version=\"1.0\"?> <stream:stream xmlns:stream=\"http://etherx.jabber.org/streams\" "
    "version=\"1.0\" xmlns=\"jabber:client\" to=\"localhost\" xml:lang=\"en\" "
    "xmlns:xml=\"http://www.w3.org/XML/1998/namespace\">";
inline const QByteArray kServerHeader =
    "<?xml version='1.0'?><stream:stream id='4711' version='1.0' xml:lang='en' "
    "xmlns:stream='http://etherx.jabber.org/streams' from='localhost' xmlns='jabber:client'>";
inline const QByteArray kMechanisms =
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
    "<mechanism>PLAIN</mechanism><mechanism>DIGEST-MD5</mechanism>"
    "</mechanisms></stream:features>";
inline const QByteArray kAuthDigest =
    "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"DIGEST-MD5\"/>";
// nonce="3462793041",qop="auth",charset=utf-8,algorithm=md5-sess
inline const QByteArray kChallenge =
    "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
    "bm9uY2U9IjM0NjI3OTMwNDEiLHFvcD0iYXV0aCIsY2hhcnNldD11dGYtOCxhbGdvcml0aG09bWQ1LXNlc3M="
    "</challenge>";
// The answer for 420123456789@localhost with password "tajne" to that nonce.
inline const QByteArray kResponse =
    "<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">"
    "dXNlcm5hbWU9IjQyMDEyMzQ1Njc4OSIscmVhbG09ImxvY2FsaG9zdCIsbm9uY2U9IjM0NjI3OTMwNDEiLGNub25jZT0i"
    "ZGY3NDdjYmRiZTY5MTg5ZDgwNjJiMDZjMmU5OGQxNjAiLG5jPTAwMDAwMDAxLHFvcD1hdXRoLGRpZ2VzdC11cmk9Inht"
    "cHAvbG9jYWxob3N0IixjaGFyc2V0PXV0Zi04LHJlc3BvbnNlPWVmMDY3ZTYwNjU3ODVhYjc3YjlhOWI0NWFkNTgzY2Vh"
    "</response>";
// rspauth=418ad03f9f3daf5c70286cd75da1937b: what a server that knows the password sends.
inline const QByteArray kRspAuth = "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                                   "cnNwYXV0aD00MThhZDAzZjlmM2RhZjVjNzAyODZjZDc1ZGExOTM3Yg=="
                                   "</challenge>";
inline const QByteArray kEmptyResponse = "<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>";
inline const QByteArray kSuccess = "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";
inline const QByteArray kBindFeatures =
    "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
    "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'><optional/>"
    "</session></stream:features>";
inline const QByteArray kBind =
    "<iq type=\"set\" id=\"bind_1\" ><bind "
    "xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"><resource>tolvin</resource>"
    "</bind></iq>";
inline const QByteArray kBindResult = "<iq type='result' id='bind_1'><bind "
                                      "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>"
                                      "420123456789@localhost/tolvin</jid></bind></iq>";
inline const QByteArray kSessionRequest =
    "<iq type=\"set\" id=\"{id}\" ><session xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"/></iq>";
inline const QByteArray kPresence = "<presence>\r\n<priority>5</priority>\r\n</presence>\r\n";
inline const QByteArray kStreamEnd = "</stream:stream>";
inline const QByteArray kStartTlsFeatures =
    "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:features>";
inline const QByteArray kStartTls = "<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>";
inline const QByteArray kProceed = "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>";

// A private CA and a certificate for "localhost" (tests/certs/make), made by a child
// started with fork before any thread runs: QProcess would start it in a way that
// leaves the thread checker blind to what follows in the parent.
class TWireCertificates {
public:
    TWireCertificates() {
        const QByteArray dir = FDir.path().toLocal8Bit();
        const pid_t child = fork();
        if (child == 0) {
            execl(XMPP_MAKE_CERTS, XMPP_MAKE_CERTS, dir.constData(), "localhost", nullptr);
            _exit(127);
        }
        int status = 0;
        FOk = FDir.isValid() && child > 0 && waitpid(child, &status, 0) == child &&
              WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    bool Ok() const { return FOk; }
    QString Error() const { return FOk ? QString() : QStringLiteral("tests/certs/make failed"); }
    QString Path(const QString& File) const { return FDir.filePath(File); }

private:
    QTemporaryDir FDir;
    bool FOk = false;
};

// One set for the whole program, made while it starts.
inline const TWireCertificates& Certificates() {
    static const TWireCertificates certificates;
    return certificates;
}
inline const TWireCertificates& kCertificatesMadeAtStart = Certificates();

// A DIGEST-MD5 login up to the stream restart.
inline void ScriptDigestSasl(TScriptedPeer& Peer) {
    Peer.Expect(kClientHeader)
        .Send(kServerHeader)
        .Pause(30)
        .Send(kMechanisms)
        .Expect(kAuthDigest)
        .Send(kChallenge)
        .Expect(kResponse)
        .Send(kRspAuth)
        .Expect(kEmptyResponse)
        .Send(kSuccess)
        .Expect(kClientHeader);
}

// The whole login: SASL, bind, session answered with an empty result, presence.
inline void ScriptDigestLogin(TScriptedPeer& Peer) {
    ScriptDigestSasl(Peer);
    Peer.Send(kServerHeader + kBindFeatures)
        .Expect(kBind)
        .Send(kBindResult)
        .Expect(kSessionRequest)
        .Send("<iq xml:lang='en' to='420123456789@localhost/tolvin' from='localhost' "
              "type='result' id='{id}'/>")
        .Expect(kPresence);
}

// STARTTLS with the certificate for localhost, up to the client's header on the
// encrypted stream. The client must trust Certificates()' ca.pem.
inline void ScriptStartTls(TScriptedPeer& Peer, const QByteArray& Injected = {}) {
    Peer.Expect(kClientHeader)
        .Send(kServerHeader + kStartTlsFeatures)
        .Expect(kStartTls)
        .Send(kProceed + Injected)
        .StartTls(Certificates().Path(QStringLiteral("server.pem")),
                  Certificates().Path(QStringLiteral("server.key")))
        .Expect(kClientHeader);
}
