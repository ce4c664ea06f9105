#pragma once

// The server's side of a whole plain login for tests whose own peer holds the
// connection: stream header and DIGEST-MD5 features, the challenge, an rspauth that
// proves the password, success, the new stream with bind, the bind result and the
// session result. The client accepts nothing less before it is online. Feed it
// everything the client has sent so far and send what it returns:
//
//     TServerLogin login(QStringLiteral("tajne"));
//     WaitUntil([&] {
//         peer.Send(login.Next(peer.Received()));
//         return login.Done();
//     });
//
// Only for a client without STARTTLS (encryption "ne" or "pokud-nabizi"), whose JID
// has the domain "localhost".

#include "DigestMd5.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

class TServerLogin {
public:
    explicit TServerLogin(const QString& Password) : FPassword(Password) {}

    // What the server sends next, given all the client's bytes so far (earlier steps
    // included); empty while the client's next step has not arrived.
    QByteArray Next(const QByteArray& sent) {
        switch (FStep) {
        case 0:
            return Step(sent.count("<stream:stream") >= 1,
                        Header() + "<stream:features><mechanisms "
                                   "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>"
                                   "DIGEST-MD5</mechanism></mechanisms></stream:features>");
        case 1:
            return Step(sent.contains("mechanism=\"DIGEST-MD5\""),
                        Challenge("realm=\"localhost\",nonce=\"4711\",qop=\"auth\","
                                  "charset=utf-8,algorithm=md5-sess"));
        case 2: {
            static const QRegularExpression response(
                QStringLiteral("<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">([^<]+)"
                               "</response>"));
            const QRegularExpressionMatch match = response.match(QString::fromLatin1(sent));
            if (!match.hasMatch())
                return {};
            const TDirectiveList answer = ParseChallenge(
                QString::fromLatin1(QByteArray::fromBase64(match.captured(1).toLatin1())));
            const TDigestParams params{
                answer.Value(u"username"),  answer.Value(u"realm"),  FPassword,
                answer.Value(u"nonce"),     answer.Value(u"cnonce"), answer.Value(u"nc"),
                answer.Value(u"digest-uri")};
            return Step(true, Challenge("rspauth=" + DigestMd5RspAuth(params).toLatin1()));
        }
        case 3:
            return Step(sent.contains("<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>"),
                        "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
        case 4:
            return Step(sent.count("<stream:stream") >= 2,
                        Header() + "<stream:features><bind "
                                   "xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");
        case 5:
            return Step(sent.contains("id=\"bind_1\""),
                        "<iq type='result' id='bind_1'><bind "
                        "xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></iq>");
        case 6: {
            static const QRegularExpression session(
                QStringLiteral("<iq type=\"set\" id=\"([0-9a-f]+)\" ><session "));
            const QRegularExpressionMatch match = session.match(QString::fromLatin1(sent));
            return Step(match.hasMatch(),
                        "<iq type='result' id='" + match.captured(1).toLatin1() + "'/>");
        }
        default:
            return {};
        }
    }

    // The session result has been returned: once the client has read it, it is
    // online (and sends its presence).
    bool Done() const { return FStep == 7; }

private:
    QByteArray Step(bool Arrived, const QByteArray& Answer) {
        if (!Arrived)
            return {};
        ++FStep;
        return Answer;
    }
    static QByteArray Header() {
        return "<?xml version='1.0'?><stream:stream id='1' version='1.0' xml:lang='en' "
               "xmlns:stream='http://etherx.jabber.org/streams' from='localhost' "
               "xmlns='jabber:client'>";
    }
    static QByteArray Challenge(const QByteArray& Text) {
        return "<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + Text.toBase64() +
               "</challenge>";
    }

    QString FPassword;
    int FStep = 0;
};
