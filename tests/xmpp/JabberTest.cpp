// The client without a connection: construction, the pure operations, and the
// dispatch of received stanzas to the owner's events.

#include "DigestMd5.h"
#include "JabberProbe.h"
#include "KvXml.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Lowercase hex MD5 of the raw bytes, the reference value the client's digests are compared
// against.
QString Md5(const QByteArray& Bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(Bytes, QCryptographicHash::Md5).toHex());
}

// Base64 of a challenge text, the form in which a SASL challenge arrives inside its element.
QByteArray B64(const QByteArray& Text) {
    return Text.toBase64();
}

// The client gets the owner as its QObject parent, so the owner deletes it; that is why the raw
// new has no matching delete.
TEST(JabberClient, StartsWithTheDefaults) {
    QObject owner;
    auto* client = new TJabberClient(&owner);
    EXPECT_EQ(client->parent(), &owner);
    EXPECT_EQ(client->JabberServer(), QStringLiteral("xmpp.velora.example"));
    EXPECT_EQ(client->JabberPort(), 5222);
    EXPECT_EQ(client->Resources(), QStringLiteral("tolvin"));
    EXPECT_TRUE(client->JID().isEmpty());
    EXPECT_TRUE(client->Password().isEmpty());
    EXPECT_TRUE(client->UserName().isEmpty());
    EXPECT_TRUE(client->UserServer().isEmpty());
    EXPECT_FALSE(client->Connected());
    EXPECT_FALSE(client->JabberOnline());
    // OnMessage is a callable that starts empty; until the owner assigns a handler, it tests
    // false.
    EXPECT_FALSE(client->OnMessage);
}

// Without a socket, every sending operation returns quietly, and nothing reaches the event log
// (neither SendData nor any owner event).
TEST(JabberClient, WithoutSocketSendsAndRaisesNothing) {
    TJabberClient client;
    TEventLog log;
    log.Attach(client);
    client.SendStr(QStringLiteral("<presence/>"));
    // 70,000 characters is above the 65,534-byte limit at which SendStr throws on a live
    // connection (see the wire test); with no socket it does not throw either.
    client.SendStr(QString(70000, u'x')); // not even the size failure
    client.GetRoster();
    client.GetBookMarks();
    client.SendMessage(QStringLiteral("a@b"), QStringLiteral("chat"), QStringLiteral("hi"));
    client.Disconnect();
    // The joined event list is printed on failure, so a stray event shows up by name.
    EXPECT_TRUE(log.Events.isEmpty()) << log.Events.join(u'|').toStdString();
}

// One input and its expected output, as UTF-16 literals so that non-ASCII letters need no encoding
// step.
struct TBadSymbolCase {
    const char16_t* Value;
    const char16_t* Result;
};

// Only CR and LF survive among the controls below 0x20; tab, ESC and the rest each become one '?'.
// DEL (0x7f) and letters outside ASCII pass unchanged.
TEST(JabberClient, DeleteBadSymbolsKeepsCrLfAndReplacesOtherControls) {
    const TBadSymbolCase cases[] = {
        {u"a\r\nb", u"a\r\nb"},
        {u"tab\there", u"tab?here"},
        {u"esc\x1b", u"esc?"},
        {u"Nováková \x7f", u"Nováková \x7f"},
    };
    // Each pair is converted with fromUtf16, which reads up to the terminating zero.
    for (const TBadSymbolCase& c : cases)
        EXPECT_EQ(TJabberClient::DeleteBadSymbols(QString::fromUtf16(c.Value)),
                  QString::fromUtf16(c.Result));
    // A NUL cannot go into the table: fromUtf16 would stop at it. So it is built as a QChar and
    // checked at both ends of the string.
    const QString nul(QChar(0));
    EXPECT_EQ(TJabberClient::DeleteBadSymbols(nul + QStringLiteral("x") + nul),
              QStringLiteral("?x?"));
}

// MD5Hex trims surrounding whitespace first, then hashes one byte per character. A character
// outside Latin-1, such as the 'č' in "čaj", becomes '?', so the result equals the hash of "?aj";
// a null string hashes as empty input.
TEST(JabberClient, Md5HexTrimsAndTakesOneBytePerCharacter) {
    EXPECT_EQ(TJabberProbe::MD5Hex(QStringLiteral(" \tabc\r\n")), Md5("abc"));
    EXPECT_EQ(TJabberProbe::MD5Hex(QStringLiteral("čaj")), Md5("?aj"));
    EXPECT_EQ(TJabberProbe::MD5Hex(QString()), Md5(""));
}

// Twenty draws, each checked as exactly ten lowercase hex digits; the anchors reject a longer or
// shorter id.
TEST(JabberClient, NewIdIsTenLowercaseHexDigits) {
    TJabberProbe client;
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{10}$"));
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(form.match(client.NewID()).hasMatch());
}

// The legacy iq:auth digest ignores the whitespace around the password, so " tajne\t" gives the
// same digest as "tajne".
TEST(JabberClient, LegacyDigestIsTheMd5OfTheTrimmedPassword) {
    TJabberProbe client;
    client.SetPassword(QStringLiteral(" tajne\t"));
    EXPECT_EQ(client.IqAuthDigest(), Md5("tajne"));
}

// StrForParsing takes the buffer by reference. It drops the leading CRLF, returns the first
// complete top-level element and leaves the rest in the buffer, one element per call, until the
// buffer is empty.
TEST(JabberClient, StrForParsingCutsOneElementAndKeepsTheRest) {
    TJabberClient client;
    QString buffer = QStringLiteral("\r\n<iq><query/></iq><presence/>");
    EXPECT_EQ(client.StrForParsing(buffer), QStringLiteral("<iq><query/></iq>"));
    EXPECT_EQ(buffer, QStringLiteral("<presence/>"));
    EXPECT_EQ(client.StrForParsing(buffer), QStringLiteral("<presence/>"));
    EXPECT_TRUE(buffer.isEmpty());

    // The call that drops the XML declaration and the space after it returns nothing, even though
    // <iq/> is complete. It stays in the buffer, with the unfinished "<m", for a later call.
    buffer = QStringLiteral("<?xml version='1.0'?> <iq/><m");
    EXPECT_TRUE(client.StrForParsing(buffer).isEmpty());
    EXPECT_EQ(buffer, QStringLiteral("<iq/><m"));
}

// A space-separated mechanism list and the code ChooseMechanism must return for it.
struct TMechanismCase {
    const char* Mechanisms;
    int Code;
};

// Code 0 means DIGEST-MD5, matched in any position and in any letter case; 1 means PLAIN when
// DIGEST-MD5 is absent; 2 means neither, as with SCRAM-SHA-1 alone or an empty list.
TEST(JabberClient, ChooseMechanismPrefersDigestWhereverItStands) {
    const TMechanismCase cases[] = {
        {"PLAIN DIGEST-MD5 SCRAM-SHA-1", 0},
        {"SCRAM-SHA-1 DIGEST-MD5 PLAIN", 0},
        {"digest-md5 plain", 0},
        {"SCRAM-SHA-1 PLAIN", 1},
        {"plain", 1},
        {"SCRAM-SHA-1", 2},
        {"", 2},
    };
    for (const TMechanismCase& c : cases) {
        // The features element is built with the SASL namespace, so ChooseMechanism finds the
        // mechanisms element it looks for.
        QString text = QStringLiteral("<stream:features><mechanisms xmlns=\"%1\">")
                           .arg(QStringLiteral("urn:ietf:params:xml:ns:xmpp-sasl"));
        // SkipEmptyParts turns the empty case into a mechanisms element with no children, not one
        // holding an empty mechanism.
        for (const QString& m : QString::fromLatin1(c.Mechanisms).split(u' ', Qt::SkipEmptyParts))
            text += QStringLiteral("<mechanism>%1</mechanism>").arg(m);
        text += QStringLiteral("</mechanisms></stream:features>");
        TKvXML doc;
        doc.SetText(text);
        // The parsed root, the stream:features element, is passed in; on failure, the case's
        // mechanism list is printed.
        EXPECT_EQ(TJabberProbe::ChooseMechanism(doc.Nodes().Root()), c.Code) << c.Mechanisms;
    }
}

// Each digest test starts from a client whose Connect has already split the JID, so username and
// realm in the answer come from "420123456789@localhost".
class DigestResponseTest : public testing::Test {
protected:
    void SetUp() override {
        // The JID is split by Connect; a refused loopback port keeps it local.
        client.SetJID(QStringLiteral("420123456789@localhost"));
        client.SetPassword(QStringLiteral("tajne"));
        client.SetJabberServer(QStringLiteral("127.0.0.1"));
        client.SetJabberPort(1);
        // A fixed cnonce makes the answer deterministic; the expected response hash in
        // AnswersWithTheDirectivesInOrder depends on this exact value.
        client.SetFixedCnonce(QStringLiteral("df747cbdbe69189d8062b06c2e98d160"));
        client.Connect(1);
    }
    TJabberProbe client;
};

// Clearing the fixed cnonce returns the client to random ones: two answers in a row must differ,
// and each cnonce has 32 characters.
TEST_F(DigestResponseTest, EveryAnswerHasAFreshRandomCnonce) {
    client.SetFixedCnonce(QString());
    QStringList cnonces;
    for (int i = 0; i < 2; ++i) {
        // The answer is base64 as well; it is decoded and split with ParseChallenge to read its
        // cnonce directive.
        const QByteArray answer = QByteArray::fromBase64(
            client.DigestResponse(QString::fromLatin1(B64("nonce=\"1\""))).toLatin1());
        cnonces << ParseChallenge(QString::fromLatin1(answer)).Value(u"cnonce");
    }
    EXPECT_EQ(cnonces[0].size(), 32);
    EXPECT_NE(cnonces[0], cnonces[1]);
    EXPECT_NE(cnonces[0], QStringLiteral("df747cbdbe69189d8062b06c2e98d160"));
}

// The stream header's "to" value is the JID's server part, "a\"b&c". In the attribute, the quote
// and the ampersand must appear as entities, or the header would not be well-formed XML.
TEST(JabberEscaping, WireValuesAreEscapedForTheirPlace) {
    TJabberProbe client;
    client.SetJID(QStringLiteral("420@a\"b&c"));
    client.SetJabberServer(QStringLiteral("127.0.0.1"));
    client.SetJabberPort(1);
    client.Connect(1);
    EXPECT_TRUE(client.StreamHeader().contains(u" to=\"a&quot;b&amp;c\" "))
        << client.StreamHeader().toStdString();
}

// The directives come in a fixed order. Realm and digest-uri are taken from the JID's server part,
// never from the challenge. nc is 00000001 and qop is auth. The nonce is copied whether it was
// quoted or not.
TEST_F(DigestResponseTest, AnswersWithTheDirectivesInOrder) {
    const QByteArray expected =
        "username=\"420123456789\",realm=\"localhost\",nonce=\"3462793041\","
        "cnonce=\"df747cbdbe69189d8062b06c2e98d160\",nc=00000001,qop=auth,"
        "digest-uri=\"xmpp/localhost\",charset=utf-8,response=ef067e6065785ab77b9a9b45ad583cea";
    // The challenge's own realm changes nothing; a nonce at the end needs no comma.
    for (const QByteArray& challenge :
         {QByteArray("nonce=\"3462793041\",qop=\"auth\",charset=utf-8,algorithm=md5-sess"),
          QByteArray("realm=\"elsewhere\",qop=\"auth\",nonce=3462793041")}) {
        // Each challenge is sent base64-encoded, as the server puts it in its challenge element.
        const QString answer = client.DigestResponse(QString::fromLatin1(B64(challenge)));
        EXPECT_EQ(QByteArray::fromBase64(answer.toLatin1()), expected) << challenge.constData();
    }
}

// A challenge with only rspauth gets an empty answer, not a second digest.
TEST_F(DigestResponseTest, RspAuthChallengeGetsAnEmptyAnswer) {
    EXPECT_TRUE(client.DigestResponse(QString::fromLatin1(B64("rspauth=abc"))).isEmpty());
}

// Without a nonce, a complete answer still goes out: an empty quoted nonce, no authzid, no spaces
// anywhere, and a 32-hex-digit response as the last directive.
TEST_F(DigestResponseTest, NoNonceGivesAnAnswerWithAnEmptyNonce) {
    const QByteArray answer = QByteArray::fromBase64(
        client.DigestResponse(QString::fromLatin1(B64("qop=auth"))).toLatin1());
    EXPECT_TRUE(answer.contains(",nonce=\"\","));
    EXPECT_FALSE(answer.contains("authzid"));
    EXPECT_FALSE(answer.contains(' '));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(",response=[0-9a-f]{32}$"))
                    .match(QString::fromLatin1(answer))
                    .hasMatch());
}

struct TJidCase {
    const char* JID;
    const char* UserName;
    const char* UserServer;
};

// The JID is split at its first '@'. Everything after it, another '@' included, is the server;
// with no '@' the whole JID is the server and the user name is empty, and a leading '@' also
// leaves the user name empty.
TEST(JabberClient, ConnectSplitsTheJidAtItsFirstAt) {
    const TJidCase cases[] = {
        {"420123@pbx.example", "420123", "pbx.example"},
        {"a@b@c", "a", "b@c"},
        {"pbx.example", "", "pbx.example"},
        {"@x", "", "x"},
    };
    for (const TJidCase& c : cases) {
        // A fresh client per case, so no case inherits the previous split.
        TJabberClient client;
        client.SetJabberServer(QStringLiteral("127.0.0.1"));
        client.SetJabberPort(1);
        client.SetJID(QString::fromLatin1(c.JID));
        client.Connect(1);
        EXPECT_EQ(client.UserName(), QString::fromLatin1(c.UserName)) << c.JID;
        EXPECT_EQ(client.UserServer(), QString::fromLatin1(c.UserServer)) << c.JID;
    }
}

// What the owner sees for received chunks in a step of the stream, without a
// connection (so nothing is sent).
struct TDispatchCase {
    // Case name, printed by PrintTo in place of the byte dump.
    const char* Name;
    // Byte chunks fed one after another, as separate socket reads would deliver them; a UTF-8
    // sequence may be cut between two chunks.
    std::vector<QByteArray> Chunks;
    // The log entries expected, in order: ReceiveData with each stanza in compact form, then the
    // event for its kind in the CRLF rendering.
    QStringList Events;
    // The stream state set before the first chunk; it decides, for example, whether a roster or
    // session result makes the client online.
    TStreamState State = TStreamState::Online;
};

// Gives gtest the case name for parameter output.
void PrintTo(const TDispatchCase& Case, std::ostream* Os) {
    *Os << Case.Name;
}

class DispatchTable : public testing::TestWithParam<TDispatchCase> {};

// Since there is no socket, the log holds only ReceiveData and owner events, never SendData, and
// Connected stays false after every case.
TEST_P(DispatchTable, RaisesTheEventsInOrder) {
    TJabberProbe client;
    client.SetStreamState(GetParam().State);
    TEventLog log;
    log.Attach(client);
    for (const QByteArray& chunk : GetParam().Chunks)
        client.Feed(chunk);
    EXPECT_EQ(log.Events, GetParam().Events);
    EXPECT_FALSE(client.Connected());
}

// The CRLF rendering of the roster result; the IQ and GetRoster events carry the same text.
const QString kRoster = QStringLiteral("<iq type=\"result\" id=\"r1\">\r\n"
                                       "<query xmlns=\"jabber:iq:roster\">\r\n"
                                       "<item jid=\"x@y\"/>\r\n</query>\r\n</iq>\r\n");

// The cases establish these behaviours. A UTF-8 character split between chunks is joined, and an
// invalid byte becomes U+FFFD. In LegacyRoster state, a roster result raises JabberOnline before
// GetRoster, and a roster push raises GetRoster again. In Session state, only the first session
// result raises JabberOnline, and a session error raises none. Text before the first '<'-element
// is reported as a ReceiveData of its own. After a stream error, later stanzas reach only
// ReceiveData.
INSTANTIATE_TEST_SUITE_P(
    JabberClient, DispatchTable,
    testing::Values(
        TDispatchCase{
            "message",
            {"<message from='x' to='y'><body>text</body></message>"},
            {"ReceiveData <message from=\"x\" to=\"y\"><body>text</body></message>",
             "Message <message from=\"x\" to=\"y\">\r\n<body>text</body>\r\n</message>\r\n"}},
        TDispatchCase{"entities stay as received",
                      {"<message type='chat'><body>a &lt; b &amp; c</body></message>"},
                      {"ReceiveData <message type=\"chat\"><body>a &lt; b &amp; c</body></message>",
                       "Message <message type=\"chat\">\r\n<body>a &lt; b &amp; c</body>\r\n"
                       "</message>\r\n"}},
        TDispatchCase{
            "apostrophe and Czech letters in the body",
            {"<message from='pbx'><body>1:Jan O'Brien:Nov\xc3\xa1kov\xc3\xa1</body></message>"},
            {"ReceiveData <message from=\"pbx\"><body>1:Jan O'Brien:Nováková</body></message>",
             "Message <message from=\"pbx\">\r\n<body>1:Jan O'Brien:Nováková</body>\r\n"
             "</message>\r\n"}},
        TDispatchCase{"a character split between chunks",
                      {"<message><body>\xc5", "\xbe\xc3", "\xa1</body></message>"},
                      {"ReceiveData <message><body>žá</body></message>",
                       "Message <message>\r\n<body>žá</body>\r\n</message>\r\n"}},
        TDispatchCase{"invalid bytes",
                      {"<message><body>a\xff</body></message>"},
                      {"ReceiveData <message><body>a\xef\xbf\xbd</body></message>",
                       "Message <message>\r\n<body>a\xef\xbf\xbd</body>\r\n</message>\r\n"}},
        // What the owner needs for a call stored while it was offline: the sender and
        // id, the delay stamp and the body, wherever the body stands.
        TDispatchCase{
            "a delayed call from offline storage",
            {"<message from='pbx@localhost/x' to='420@localhost' id='c7'>"
             "<delay xmlns='urn:xmpp:delay' from='localhost' stamp='2026-12-13T05:00:00.5Z'>"
             "Offline Storage</delay><body>1:420777123456:Jan:2:x</body></message>"},
            {"ReceiveData <message from=\"pbx@localhost/x\" to=\"420@localhost\" id=\"c7\">"
             "<delay xmlns=\"urn:xmpp:delay\" from=\"localhost\" "
             "stamp=\"2026-12-13T05:00:00.5Z\">Offline Storage</delay>"
             "<body>1:420777123456:Jan:2:x</body></message>",
             "Message <message from=\"pbx@localhost/x\" to=\"420@localhost\" id=\"c7\">\r\n"
             "<delay xmlns=\"urn:xmpp:delay\" from=\"localhost\" "
             "stamp=\"2026-12-13T05:00:00.5Z\">Offline Storage</delay>\r\n"
             "<body>1:420777123456:Jan:2:x</body>\r\n</message>\r\n"}},
        TDispatchCase{"presence",
                      {"<presence from='a@b/c'><priority>5</priority></presence>"},
                      {"ReceiveData <presence from=\"a@b/c\"><priority>5</priority></presence>",
                       "Presence <presence from=\"a@b/c\">\r\n<priority>5</priority>\r\n"
                       "</presence>\r\n"}},
        TDispatchCase{
            "roster result, then a roster push",
            {"<iq type='result' id='r1'><query xmlns='jabber:iq:roster'>"
             "<item jid='x@y'/></query></iq>",
             "<iq type='set' id='r2'><query xmlns='jabber:iq:roster'/></iq>"},
            {"ReceiveData <iq type=\"result\" id=\"r1\"><query xmlns=\"jabber:iq:roster\">"
             "<item jid=\"x@y\"/></query></iq>",
             "IQ " + kRoster, "JabberOnline", "GetRoster " + kRoster,
             "ReceiveData <iq type=\"set\" id=\"r2\"><query xmlns=\"jabber:iq:roster\"/></iq>",
             "IQ <iq type=\"set\" id=\"r2\">\r\n<query xmlns=\"jabber:iq:roster\"/>\r\n</iq>\r\n",
             "GetRoster <iq type=\"set\" id=\"r2\">\r\n<query xmlns=\"jabber:iq:roster\"/>"
             "\r\n</iq>\r\n"},
            TStreamState::LegacyRoster},
        TDispatchCase{
            "bookmarks answer",
            {"<iq type='result' id='b1'><query xmlns='jabber:iq:private'>"
             "<storage xmlns='storage:bookmarks'/></query></iq>"},
            {"ReceiveData <iq type=\"result\" id=\"b1\"><query xmlns=\"jabber:iq:private\">"
             "<storage xmlns=\"storage:bookmarks\"/></query></iq>",
             "IQ <iq type=\"result\" id=\"b1\">\r\n<query xmlns=\"jabber:iq:private\">\r\n"
             "<storage xmlns=\"storage:bookmarks\"/>\r\n</query>\r\n</iq>\r\n"}},
        TDispatchCase{"two session confirmations",
                      {"<iq type='result' id='s1'><session "
                       "xmlns='urn:ietf:params:xml:ns:xmpp-session'/></iq>"
                       "<iq type='result' id='s2'><session "
                       "xmlns='urn:ietf:params:xml:ns:xmpp-session'/></iq>"},
                      {"ReceiveData <iq type=\"result\" id=\"s1\"><session "
                       "xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"/></iq>",
                       "IQ <iq type=\"result\" id=\"s1\">\r\n<session "
                       "xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"/>\r\n</iq>\r\n",
                       "JabberOnline",
                       "ReceiveData <iq type=\"result\" id=\"s2\"><session "
                       "xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"/></iq>",
                       "IQ <iq type=\"result\" id=\"s2\">\r\n<session "
                       "xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"/>\r\n</iq>\r\n"},
                      TStreamState::Session},
        TDispatchCase{"session error does not make the client online",
                      {"<iq type='error' id='s1'><session "
                       "xmlns='urn:ietf:params:xml:ns:xmpp-session'/></iq>"},
                      {"ReceiveData <iq type=\"error\" id=\"s1\"><session "
                       "xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"/></iq>",
                       "IQ <iq type=\"error\" id=\"s1\">\r\n<session "
                       "xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"/>\r\n</iq>\r\n"},
                      TStreamState::Session},
        TDispatchCase{"stream header and features without a usable mechanism",
                      {"<?xml version='1.0'?><stream:stream xmlns='jabber:client' id='1'>"
                       "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                       "<mechanism>X-OAUTH2</mechanism></mechanisms></stream:features>"},
                      {"ReceiveData <stream:stream xmlns=\"jabber:client\" id=\"1\"/>",
                       "ReceiveData <stream:features><mechanisms "
                       "xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"><mechanism>X-OAUTH2"
                       "</mechanism></mechanisms></stream:features>",
                       "SecurityError Server nenabízí žádný podporovaný způsob přihlášení "
                       "(nabízí: X-OAUTH2)."},
                      TStreamState::Header},
        TDispatchCase{"a stanza that is not XML holds back nothing after it",
                      {"junk><message><body>x</body></message>"},
                      {"ReceiveData junk>", "ReceiveData <message><body>x</body></message>",
                       "Message <message>\r\n<body>x</body>\r\n</message>\r\n"}},
        // The stream, and the session with it, is over: what follows is not acted on.
        TDispatchCase{
            "a stream error without a connection",
            {"<stream:error><conflict/></stream:error><presence/>"},
            {"ReceiveData <stream:error><conflict/></stream:error>", "ReceiveData <presence/>"}}));

// A failing handler ends its own stanza only: a call record right behind it in the
// same chunk must not wait for the next one.
TEST(JabberClient, FailingHandlerEndsOnlyItsStanza) {
    // A failing OnMessage handler must not hold back a second message that arrived in the same
    // chunk.
    TJabberProbe client;
    client.SetStreamState(TStreamState::Online);
    QStringList messages;
    // Captures the list by reference; the throw on the first call comes after that message is
    // recorded.
    client.OnMessage = [&](TJabberClient*, const QString& Text) {
        messages << Text;
        if (messages.size() == 1)
            throw std::runtime_error("handler failed");
    };
    // Both messages arrive in one Feed call, so the second is dispatched only if the first failure
    // is contained.
    client.Feed("<message><body>1</body></message><message><body>2</body></message>");
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1], QStringLiteral("<message>\r\n<body>2</body>\r\n</message>\r\n"));
}

// An exception from OnReceiveData, unlike one from OnMessage, propagates out of Feed to the
// caller.
TEST(JabberClient, FailureInTheReceiveDataHandlerReachesTheCaller) {
    TJabberProbe client;
    client.OnReceiveData = [](TJabberClient*, const QString&) {
        throw std::runtime_error("owner failed");
    };
    EXPECT_THROW(client.Feed("<presence/>"), std::runtime_error);
}

// Without a socket, exceeding the bound only empties the buffer, so the next complete message is
// dispatched on its own; with a socket, the client disconnects (see
// PeerThatNeverCompletesAStanzaIsDisconnected).
TEST(JabberClient, IncompleteTextBeyondOneMebibyteIsDropped) {
    TJabberProbe client;
    client.SetStreamState(TStreamState::Online);
    QStringList messages;
    client.OnMessage = [&](TJabberClient*, const QString& Text) {
        messages << Text;
    };
    client.Feed("<message><body>");
    // 1,048,576 bytes on top of the 15 already buffered puts the unfinished text past one
    // mebibyte.
    client.Feed(QByteArray(1024 * 1024, 'x'));
    client.Feed("<message><body>next</body></message>");
    EXPECT_EQ(messages,
              QStringList{QStringLiteral("<message>\r\n<body>next</body>\r\n</message>\r\n")});
}

} // namespace
