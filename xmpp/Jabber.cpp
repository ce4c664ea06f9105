/*
 * An XMPP client over a TMySocket. Connect resets the per-login state and opens the socket, whose
 * events come back into the Socket* handlers. Received bytes are decoded as UTF-8 and cut into
 * stanzas by the XMLStr framer; each stanza is parsed with TKvXML and dispatched on FState, which
 * moves through Header, Features, Tls and Handshake, Sasl or the legacy iq login, Bind or Resume,
 * Session and Online. Three single-shot timers limit a login attempt, send a ping after silence
 * and drop a link whose ping gets no answer. FGeneration counts released sockets, so a receive
 * loop stops once its socket is gone, and FSm carries the stream-management state across logins.
 */
#include "Jabber.h"

#include "DigestMd5.h"
#include "KvXml.h"
#include "SaslClient.h"
#include "jbconst.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLocale>
#include <QRandomGenerator>
#include <optional>

namespace {

// A null node gives the empty text, so a test such as Xmlns(Child(R, "bind")) == ns is simply
// false when that child is missing.
QString Xmlns(const TKvXmlNode* Node) {
    return Node ? Node->Params().Values(QStringLiteral("xmlns")) : QString();
}

// Only direct children are searched, by exact case-sensitive name; Node itself must not be null.
const TKvXmlNode* Child(const TKvXmlNode* Node, const QString& Name) {
    return Node->Children().NodeByName(Name);
}

// Text for an XML attribute value in double quotes, or for element content.
QString XmlEscaped(const QString& Value) {
    // Escapes &, <, > and the double quote; it is used for the server domain and the resource that
    // go into outgoing text.
    return Value.toHtmlEscaped();
}

QByteArray FromBase64(const QString& Text) {
    // Blanks at both ends are removed before decoding, as SASL data may come wrapped in
    // whitespace.
    return QByteArray::fromBase64(Text.trimmed().toLatin1());
}

// Sixteen random bytes as 32 lowercase hexadecimal digits.
QString RandomCnonce() {
    // Four 32-bit words from the system generator make the sixteen bytes, which are hexed in
    // memory order.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

} // namespace

// The message is kept in std::runtime_error as UTF-8 through toStdString.
EJabberError::EJabberError(const QString& Message) : std::runtime_error(Message.toStdString()) {}

TJabberClient::TJabberClient(QObject* AOwner)
    : QObject(AOwner), FJabberServer(jbconst::DefaultJabberServer),
      FJabberPort(jbconst::DefaultJabberPort), FResource(jbconst::DefaultResource) {
    // Each timer runs once per start and is restarted where needed: FAttemptTimer ends a login
    // that takes longer than FAttemptTimeout, FIdleTimer sends a ping after FPingInterval without
    // traffic, and FPingTimer drops the link when nothing arrives within FPingTimeout of that
    // ping.
    for (QTimer* timer : {&FAttemptTimer, &FIdleTimer, &FPingTimer})
        timer->setSingleShot(true);
    connect(&FAttemptTimer, &QTimer::timeout, this, [this] { AttemptTimedOut(); });
    connect(&FIdleTimer, &QTimer::timeout, this, [this] { SendPing(); });
    connect(&FPingTimer, &QTimer::timeout, this, [this] { LoseConnection(); });
}

TJabberClient::~TJabberClient() {
    // The ack goes straight to the socket, not through SendStr, so OnSendData is not called and no
    // size check is made; ReleaseSocket then destroys the socket.
    if (FSocket && FSm.On()) {
        // Acknowledged, the calls handled so far are not sent again to the next
        // login. No event: the owner may be going too.
        const QByteArray ack = FSm.Ack().toUtf8();
        FSocket->SendData(ack.constData(), uint32_t(ack.size()));
        FSocket->CloseAfterSending();
    }
    ReleaseSocket();
}

void TJabberClient::Connect(uint8_t MyStatus) {
    // The status is stored even when no new connection is made.
    FUserStatus = MyStatus;
    if (FConnected) {
        // A presence on a stream that is not logged in yet would be a protocol error.
        if (FJabberOnLine)
            SendPresence();
        return;
    }
    if (FConnecting)
        return; // a slow lookup or connect is left to finish
    // Everything a previous login may have left (socket, received text, SASL and TLS flags, digest
    // values, stream state) is reset before a new socket is made.
    ReleaseSocket();
    FStreamError.clear();
    DropReceived();
    FSessionId.clear();
    FExpectedRspAuth.clear();
    FRspAuthSeen = false;
    FEncrypted = false;
    FAuthenticated = false;
    FSmOffered = false;
    FSmRequested = false;
    FMechanism.clear();
    FSasl.reset();
    FState = TStreamState::Idle;

    const qsizetype at = FJID.indexOf(u'@');
    FUserName = at < 0 ? QString() : FJID.left(at);
    FUserServer = at < 0 ? FJID : FJID.mid(at + 1);
    if (FUserServer.isEmpty()) {
        // The domain is the name the server's certificate is checked against; without
        // it no check would be made.
        if (OnSecurityError)
            OnSecurityError(this, QStringLiteral("Přihlašovací adresa %1 nemá doménu (část za "
                                                 "„@“); přihlásit se nelze.")
                                      .arg(FJID));
        return;
    }

    // Every handler is set before Connect, so no socket event can arrive without one.
    FSocket = std::make_unique<TMySocket>();
    FSocket->SetHost(FJabberServer);
    FSocket->SetPort(FJabberPort);
    FSocket->OnConnectError = [this](TObject* Sender) {
        SocketConnectError(Sender);
    };
    FSocket->OnConnectProc = [this](TObject* Sender) {
        SocketConnected(Sender);
    };
    FSocket->OnDisconnect = [this](TObject* Sender) {
        SocketDisconnected(Sender);
    };
    FSocket->OnReceiveProc = [this](TObject* Sender, int Socket, const void* Buffer,
                                    uint32_t BufLen) {
        SocketReceive(Sender, Socket, Buffer, BufLen);
    };
    FSocket->OnPktParseA = [this](TObject* Sender, const void* Buffer, uint32_t BufLen,
                                  bool Incoming) {
        SocketPktParse(Sender, Buffer, BufLen, Incoming);
    };
    FSocket->OnError = [this](TObject* Sender, TErrorType ErrorType, const QString& ErrorMsg) {
        SocketError(Sender, ErrorType, ErrorMsg);
    };
    FConnecting = true;
    // The attempt timer runs through the whole login, not only the TCP connect; GoOnline,
    // SocketConnectError and ReleaseSocket stop it.
    FAttemptTimer.start(FAttemptTimeout);
    FSocket->OnTlsReady = [this](TObject* Sender) {
        SocketTlsReady(Sender);
    };
    FSocket->OnTlsError = [this](TObject* Sender, const QString& Reason) {
        SocketTlsError(Sender, Reason);
    };
    FSocket->Connect();
}

void TJabberClient::Disconnect() {
    // A client that is still connecting is not stopped here; only a connected stream is closed.
    if (!FConnected)
        return;
    if (FSocket) {
        // The server sends whatever was not acknowledged again to the next login.
        if (FSm.On())
            SendStr(FSm.Ack());
        SendStr(QStringLiteral("</stream:stream>"));
        FSocket->CloseAfterSending();
    }
    // FSm.Ended runs before SocketDisconnected, whose FSm.Lost then finds the session already
    // ended, so a deliberate logout is never resumed.
    FSm.Ended();
    ReleaseSocket();
    // FConnected is still true at this point, so SocketDisconnected resets the state and fires
    // OnDisconnect once.
    SocketDisconnected(nullptr);
}

void TJabberClient::LoseConnection() {
    // Used when a ping goes unanswered, when a login attempt times out after connecting, and when
    // the receive buffer grows too large; the disconnect is reported only for a stream that was
    // connected.
    const bool connected = FConnected;
    ReleaseSocket();
    FConnecting = false;
    if (connected)
        SocketDisconnected(nullptr);
}

void TJabberClient::AttemptTimedOut() {
    // Three cases: online, the timer is stale and ignored; connected but not logged in, the link
    // is dropped; still connecting, the socket is released and a connect error is reported.
    if (FJabberOnLine)
        return;
    if (FConnected) {
        LoseConnection();
        return;
    }
    if (!FConnecting)
        return;
    ReleaseSocket();
    SocketConnectError(nullptr);
}

void TJabberClient::CheckLink() {
    // A ping is sent on demand unless one is already awaiting its answer.
    if (FJabberOnLine && !FPingTimer.isActive())
        SendPing();
}

void TJabberClient::SendPing() {
    if (!FJabberOnLine)
        return;
    // With stream management an ack request is the ping: any bytes that arrive stop FPingTimer
    // through NoteTraffic. Otherwise a ping iq goes to the user's server under a fresh id kept in
    // FPingId.
    if (FSm.On()) {
        SendStr(TStreamManagement::AckRequest());
    } else {
        FPingId = NewID();
        SendStr(QStringLiteral("<iq type=\"get\" id=\"%1\" to=\"%2\"><ping xmlns=\"%3\"/></iq>")
                    .arg(FPingId, FUserServer, jbconst::NsPing));
    }
    FPingTimer.start(FPingTimeout);
}

void TJabberClient::SetPingInterval(std::chrono::milliseconds Value) {
    FPingInterval = Value;
    // Only a running idle timer is restarted, so the new interval applies at once while online and
    // otherwise from the next NoteTraffic.
    if (FIdleTimer.isActive())
        FIdleTimer.start(FPingInterval);
}

void TJabberClient::NoteTraffic() {
    // Any received bytes cancel a pending ping wait and, while online, restart the idle countdown
    // from zero.
    FPingTimer.stop();
    if (FJabberOnLine)
        FIdleTimer.start(FPingInterval);
}

void TJabberClient::ReleaseSocket() {
    // FSocket is none before the object goes, as handlers may look at it.
    std::unique_ptr<TMySocket> old = std::move(FSocket);
    // FGeneration grows only when a socket existed; ParseData compares it to stop dispatching
    // stanzas once a handler has released the socket.
    if (old)
        ++FGeneration;
    FAttemptTimer.stop();
    FIdleTimer.stop();
    FPingTimer.stop();
    old.reset();
}

void TJabberClient::LoginError(const QString& Text) {
    // Disconnect comes first so the handler sees a closed client; it does nothing when the stream
    // was not connected.
    Disconnect();
    if (OnLoginError)
        OnLoginError(this, Text);
}

void TJabberClient::SecurityError(const QString& Reason) {
    // Same order as LoginError: the stream is closed before the owner hears the reason.
    Disconnect();
    if (OnSecurityError)
        OnSecurityError(this, Reason);
}

void TJabberClient::SocketConnected(TObject*) {
    FConnected = true;
    FConnecting = false;
    // Header state waits for the server's stream:stream reply to the header sent next.
    FState = TStreamState::Header;
    SendStr(StreamHeader());
    if (OnConnect)
        OnConnect(this);
}

void TJabberClient::SocketConnectError(TObject*) {
    // FConnected stays false, so no disconnect is reported for an attempt that never connected.
    FConnecting = false;
    FAttemptTimer.stop();
    if (OnConnectError)
        OnConnectError(this);
}

void TJabberClient::SocketDisconnected(TObject*) {
    if (!FConnected && !FJabberOnLine)
        return; // reported once per connection
    FConnected = false;
    FConnecting = false;
    FJabberOnLine = false;
    FState = TStreamState::Idle;
    // Unless the session was ended first, the next login may resume it.
    FSm.Lost();
    FAttemptTimer.stop();
    FIdleTimer.stop();
    FPingTimer.stop();
    if (OnDisconnect)
        OnDisconnect(this);
}

void TJabberClient::SocketReceive(TObject*, int, const void* Buffer, uint32_t BufLen) {
    // Traffic is noted before parsing, so even bytes that complete no stanza count as a sign of
    // life.
    NoteTraffic();
    ParseData(Buffer, BufLen);
}

void TJabberClient::SocketError(TObject* Sender, TErrorType, const QString&) {
    // An error after the connect counts as a lost connection, one before it as a failed connect.
    if (FConnected) {
        ReleaseSocket();
        SocketDisconnected(Sender);
    } else {
        SocketConnectError(Sender);
    }
}

void TJabberClient::SocketPktParse(TObject*, const void* Buffer, uint32_t BufLen, bool Incoming) {
    // Raw packets are passed on with the client, not the socket, as sender.
    if (OnPktParseA)
        OnPktParseA(this, Buffer, BufLen, Incoming);
}

void TJabberClient::SocketTlsReady(TObject*) {
    // A new stream begins over TLS; nothing of the old one is kept.
    FEncrypted = true;
    DropReceived();
    FState = TStreamState::Header;
    SendStr(StreamHeader());
}

void TJabberClient::DropReceived() {
    XMLStr.Clear();
    // A fresh decoder drops any partial UTF-8 sequence held from the previous stream.
    FDecoder = QStringDecoder(QStringDecoder::Utf8);
}

void TJabberClient::SetStreamState(TStreamState Value) {
    FState = Value;
    // Through this setter FJabberOnLine is true exactly when the state is Online.
    FJabberOnLine = Value == TStreamState::Online;
}

void TJabberClient::SocketTlsError(TObject*, const QString& Reason) {
    SecurityError(Reason);
}

QString TJabberClient::StreamHeader() const {
    // The XML declaration and the stream open tag go in one piece; the stream element stays open
    // for the whole session. Only the server domain is escaped, the namespace constants go in as
    // they are.
    return QStringLiteral("<?xml version=\"1.0\"?> <stream:stream xmlns:stream=\"%1\" "
                          "version=\"1.0\" xmlns=\"jabber:client\" to=\"%2\" xml:lang=\"en\" "
                          "xmlns:xml=\"%3\">")
        .arg(jbconst::NsStreams, XmlEscaped(FUserServer), jbconst::NsXml);
}

void TJabberClient::SendStr(const QString& Str) {
    // Nothing is sent without a socket or for empty text.
    if (!FSocket || Str.isEmpty())
        return;
    const QByteArray bytes = DeleteBadSymbols(Str).toUtf8();
    // The limit applies to the UTF-8 bytes after control characters are replaced; a longer text
    // throws EJabberError instead of being sent in part.
    if (bytes.size() > jbconst::MaxSendBytes)
        throw EJabberError(jbconst::ErrBigString);
    FSocket->SendData(bytes.constData(), uint32_t(bytes.size()));
    // OnSendData receives the text as given, before the replacement.
    if (OnSendData)
        OnSendData(this, Str);
}

QString TJabberClient::DeleteBadSymbols(const QString& Value) {
    QString result = Value;
    // Every character below 32 except CR and LF becomes "?", tab included, as XML 1.0 text cannot
    // hold most control characters.
    for (QChar& c : result)
        if (c.unicode() < 32 && c != u'\r' && c != u'\n')
            c = u'?';
    return result;
}

QString TJabberClient::NewID() const {
    // The days since 1899-12-30 plus the fraction of the current day, plus a random whole number
    // 0..999, are printed with 15 significant digits in the system locale, hashed, and the first
    // 10 hex digits kept: 45000.5 days and 7 give "45007.5" where the locale writes a period.
    const QDateTime now = QDateTime::currentDateTime();
    const double days = double(QDate(1899, 12, 30).daysTo(now.date())) +
                        now.time().msecsSinceStartOfDay() / 86400000.0;
    const double value = QRandomGenerator::global()->bounded(1000) + days;
    return MD5Hex(QLocale::system().toString(value, 'g', 15)).left(10);
}

QString TJabberClient::MD5Hex(const QString& Text) {
    // The text is trimmed of characters up to U+0020; each UTF-16 unit below 128 becomes one byte
    // and any other becomes "?", so "é" is hashed as "?". The result is 32 lowercase hex digits.
    const QString trimmed = Trimmed(Text).toString();
    QByteArray bytes(trimmed.size(), '?');
    for (qsizetype i = 0; i < trimmed.size(); ++i)
        if (trimmed[i].unicode() < 128)
            bytes[i] = char(trimmed[i].unicode());
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// --- Receiving -------------------------------------------------------------------

void TJabberClient::ParseData(const void* Buffer, uint32_t BufLen) {
    // The stateful decoder holds a UTF-8 sequence split between reads until the next call
    // completes it.
    const QString text = FDecoder.decode(QByteArrayView(static_cast<const char*>(Buffer), BufLen));
    XMLStr.Append(text);
    const quint64 generation = FGeneration;
    // The loop ends when the buffer is empty, when no complete stanza remains, or when a handler
    // released the socket; stanzas left then belong to a stream that is gone.
    while (!XMLStr.IsEmpty() && generation == FGeneration) {
        QString stanza = NextStanza();
        if (stanza.isEmpty())
            break;
        stanza = DoubleQuoteAttributes(stanza);
        // OnReceiveData sees the stanza after DoubleQuoteAttributes, the same text Dispatch
        // parses.
        if (OnReceiveData)
            OnReceiveData(this, stanza);
        try {
            Dispatch(stanza);
        } catch (...) {
            // Whatever fails here (the client's own "Error Connect" and "Protokol
            // Error", an owner's handler) ends this stanza without a word; the next
            // one may be a call.
        }
    }
    // Checked after dispatch, so only an unfinished stanza longer than MaxReceiveBuffer drops the
    // link.
    if (XMLStr.PendingLength() > jbconst::MaxReceiveBuffer) {
        XMLStr.Clear();
        LoseConnection();
    }
}

QString TJabberClient::StrForParsing(QString& Value) {
    // A one-off framer over Value: the first stanza is returned and Value keeps the rest. When the
    // framer throws, Value is left as it was, a diagnostic is shown and the empty text returned.
    TStanzaFramer framer;
    framer.Append(Value);
    QString stanza;
    try {
        stanza = framer.Next();
    } catch (const std::exception& e) {
        Diagnose(Value, QString::fromUtf8(e.what()));
        return {};
    }
    Value = framer.Pending();
    return stanza;
}

QString TJabberClient::NextStanza() {
    // The empty result ends ParseData's loop for this read.
    try {
        return XMLStr.Next();
    } catch (const std::exception& e) {
        // Only an exhausted resource gets here; the buffer is left as it was.
        Diagnose(XMLStr.Pending(), QString::fromUtf8(e.what()));
        return {};
    }
}

void TJabberClient::Diagnose(const QString& Buffer, const QString& Message) {
    // Nothing is shown unless the owner set ShowDiagnostic.
    if (!ShowDiagnostic)
        return;
    // Buffer, the head collected so far (none: a cut is made in one step) and the
    // backup, which is the buffer itself since nothing was changed.
    ShowDiagnostic(QStringLiteral("ERROR: Send me THIS ERROR %1\r\r%2"
                                  "1\r\r\r%2\r\r\r \r%3")
                       .arg(jbconst::DiagnosticContact, Buffer, Message));
}

void TJabberClient::Dispatch(const QString& Stanza) {
    // Each stanza gets its own document, destroyed when Dispatch returns. A stanza without an
    // element throws ErrProtocol, which ParseData swallows.
    TKvXML D(this);
    D.SetText(Stanza);
    const TKvXmlNode* R = D.Nodes().Root();
    if (!R)
        throw EJabberError(jbconst::ErrProtocol);
    std::optional<QString> rendered;
    // The rendering is made at most once, by the first handler that asks for it, and shared by the
    // rest.
    const TRendering rendering = [&] {
        if (!rendered)
            rendered = D.Text();
        return *rendered;
    };
    const QString name = R->Name();

    if (name == u"stream:error") {
        // A stream error before the stream starts or during the TLS handshake is ignored; later
        // the first child's name is kept as the condition.
        if (FState == TStreamState::Idle || FState == TStreamState::Handshake)
            return;
        // The server ends the stream, and the session with it; say so at once rather
        // than wait for its close.
        const TKvXmlNode* condition = R->Children().Count() > 0 ? R->Children().Node(0) : nullptr;
        FStreamError = condition ? condition->Name() : QStringLiteral("undefined-condition");
        Disconnect();
        FSm.Ended();
        FState = TStreamState::Idle;
        throw EJabberError(jbconst::ErrConnect);
    }

    // Each state reacts only to the stanzas its step expects; anything else is dropped without a
    // reply.
    switch (FState) {
    case TStreamState::Idle:
    case TStreamState::Handshake:
        return;
    case TStreamState::Header:
        if (name == u"stream:stream")
            FState = TStreamState::Features;
        return;
    case TStreamState::Features:
        // An iq in this state can only be the legacy login's start, which LoginIq checks.
        if (name == u"stream:features")
            Features(R, rendering);
        else if (name == u"iq")
            LoginIq(R, rendering);
        return;
    case TStreamState::Tls:
        if (name == u"proceed" && Xmlns(R) == jbconst::NsTls) {
            StartTls();
        } else if (name == u"failure" && Xmlns(R) == jbconst::NsTls) {
            SecurityError(QStringLiteral("Server odmítl zahájit šifrované spojení."));
            throw EJabberError(jbconst::ErrProtocol);
        }
        return;
    case TStreamState::Sasl:
        if (name == u"challenge") {
            // A challenge goes to FSasl when a mechanism other than DIGEST-MD5 was started,
            // otherwise to the built-in DIGEST-MD5 code.
            if (FSasl)
                AnswerSaslChallenge(R, rendering);
            else
                AnswerChallenge(R, rendering);
        } else if (name == u"success" && Xmlns(R) == jbconst::NsSasl) {
            if (!ServerProven(R)) {
                LoginError(rendering());
                throw EJabberError(jbconst::ErrProtocol);
            }
            // After the server has proven itself a new stream starts; FAuthenticated makes its
            // features lead to bind.
            FAuthenticated = true;
            DropReceived();
            FState = TStreamState::Header;
            SendStr(StreamHeader());
        } else if (name == u"failure") {
            LoginError(rendering());
            throw EJabberError(jbconst::ErrProtocol);
        }
        return;
    case TStreamState::LegacyAuth:
    case TStreamState::LegacyRoster:
    case TStreamState::Bind:
        if (name == u"iq")
            LoginIq(R, rendering);
        return;
    case TStreamState::Resume:
        // During resumption only stream-management elements count.
        if (Xmlns(R) != jbconst::NsSm)
            return;
        if (name == u"resumed") {
            FSm.Resumed();
            GoOnline();
        } else if (name == u"failed") {
            // The server no longer has the session: a fresh one, as without it.
            FSm.Ended();
            BindOrResume();
        }
        return;
    case TStreamState::Session:
        // Stream-management elements here answer the enable request sent right after bind.
        if (name == u"iq")
            LoginIq(R, rendering);
        else if (Xmlns(R) == jbconst::NsSm)
            StreamManagementElement(R);
        return;
    case TStreamState::Online:
        // Once online, stream-management elements are handled apart and only message, presence and
        // iq reach the owner.
        if (Xmlns(R) == jbconst::NsSm)
            StreamManagementElement(R);
        else if (name == u"message" || name == u"presence" || name == u"iq")
            OnlineStanza(R, rendering);
        return;
    }
}

void TJabberClient::Features(const TKvXmlNode* R, const TRendering& Rendering) {
    // After authentication only the stream-management offer and bind matter; without a bind offer
    // nothing is sent and the state stays Features.
    if (FAuthenticated) {
        // Servers offer older versions beside it, in any order.
        FSmOffered = false;
        for (const TKvXmlNode* offer : R->Children())
            FSmOffered = FSmOffered || (offer->Name() == u"sm" && Xmlns(offer) == jbconst::NsSm);
        if (Xmlns(Child(R, QStringLiteral("bind"))) == jbconst::NsBind)
            BindOrResume();
        return;
    }
    // Before authentication the order is TLS first, then SASL, then the legacy login, otherwise an
    // error.
    if (NegotiateTls(R)) {
        FState = TStreamState::Tls;
        return;
    }
    if (const TKvXmlNode* mechanisms = Child(R, QStringLiteral("mechanisms"))) {
        // A mechanisms element in another namespace ends the stanza with ErrConnect and no message
        // to the owner.
        if (Xmlns(mechanisms) != jbconst::NsSasl)
            throw EJabberError(jbconst::ErrConnect);
        StartSasl(mechanisms);
        FState = TStreamState::Sasl;
        return;
    }
    // The legacy login: the server starts it, and only an encrypted stream may carry
    // its digest.
    if (Child(R, QStringLiteral("auth")) && FEncrypted)
        return;
    if (Child(R, QStringLiteral("bind"))) {
        // A resource is bound only after a login; a server that offers it straight
        // away would take the client in without one.
        LoginError(Rendering());
        throw EJabberError(jbconst::ErrProtocol);
    }
    // Nothing to log in with (a relay may have cut STARTTLS out, and with it
    // everything a server offers only over TLS): say so instead of waiting.
    SecurityError(QStringLiteral("Server nenabízí žádný podporovaný způsob přihlášení."));
    throw EJabberError(jbconst::ErrProtocol);
}

bool TJabberClient::FromServer(const TKvXmlNode* R) const {
    // A stanza without "from" counts as from the server. Otherwise the bare part before "/" must
    // equal the domain or the user's own bare JID, case-insensitively: "example.org/x" gives
    // "example.org".
    const QString from = R->Params().Values(QStringLiteral("from"));
    if (from.isEmpty())
        return true;
    const QString bare = from.section(u'/', 0, 0);
    return bare.compare(FUserServer, Qt::CaseInsensitive) == 0 ||
           bare.compare(FUserName + u'@' + FUserServer, Qt::CaseInsensitive) == 0;
}

void TJabberClient::LoginIq(const TKvXmlNode* R, const TRendering& Rendering) {
    // Only results and errors from the server advance the login; requests and foreign stanzas are
    // ignored here.
    const QString id = R->Params().Values(QStringLiteral("id"));
    const QString type = R->Params().Values(QStringLiteral("type"));
    if ((type != u"result" && type != u"error") || !FromServer(R))
        return;

    switch (FState) {
    case TStreamState::Features: {
        // The legacy login's digest is as good as the password: it goes only to the
        // server itself, and only encrypted.
        const QString from = R->Params().Values(QStringLiteral("from"));
        // Unlike FromServer, the user's own bare JID is not accepted here: "from" must be empty or
        // exactly the server domain.
        if (id != jbconst::IdAuthStart || FAuthenticated || !FEncrypted ||
            (!from.isEmpty() && from.compare(FUserServer, Qt::CaseInsensitive) != 0))
            return;
        if (OnIQ)
            OnIQ(this, Rendering());
        if (type == u"error") {
            LoginError(Rendering());
            return;
        }
        SendIqAuth();
        FState = TStreamState::LegacyAuth;
        return;
    }
    case TStreamState::LegacyAuth:
        if (id != jbconst::IdAuthRequest)
            return;
        if (OnIQ)
            OnIQ(this, Rendering());
        if (type == u"error") {
            LoginError(Rendering());
            return;
        }
        FAuthenticated = true;
        FState = TStreamState::LegacyRoster;
        // The login is finished when the first roster result arrives in LegacyRoster.
        GetRoster();
        GetBookMarks();
        return;
    case TStreamState::LegacyRoster:
        if (OnIQ)
            OnIQ(this, Rendering());
        // Every iq in this state reaches OnIQ, but only a roster result brings the client online.
        if (Xmlns(Child(R, QStringLiteral("query"))) == jbconst::NsRoster && type == u"result") {
            GoOnline();
            if (OnGetRoster)
                OnGetRoster(this, Rendering());
        }
        return;
    case TStreamState::Bind:
        if (id != jbconst::IdBind)
            return;
        if (OnIQ)
            OnIQ(this, Rendering());
        // A bind error still asks for the session: the server decides.
        FSessionId = NewID();
        FState = TStreamState::Session;
        SendStr(QStringLiteral("<iq type=\"set\" id=\"%1\" ><session xmlns=\"%2\"/></iq>")
                    .arg(FSessionId, jbconst::NsSession));
        // Enabled before the presence, so that nothing the presence brings is sent
        // unmanaged.
        if (FSmOffered && type == u"result") {
            FSmRequested = true;
            SendStr(TStreamManagement::EnableRequest());
        }
        return;
    case TStreamState::Session: {
        if (OnIQ)
            OnIQ(this, Rendering());
        // Servers answer the session request with an empty result as often as with a
        // session child; either confirms it.
        const bool sessionChild = Xmlns(Child(R, QStringLiteral("session"))) == jbconst::NsSession;
        if (type == u"result" && (sessionChild || id == FSessionId)) {
            SendPresence();
            GoOnline();
        }
        return;
    }
    default:
        return;
    }
}

// The state and FJabberOnLine are set before NoteTraffic, which starts the idle timer only for an
// online client; the attempt timer stops so login time no longer counts.
void TJabberClient::GoOnline() {
    FState = TStreamState::Online;
    FJabberOnLine = true;
    FAttemptTimer.stop();
    NoteTraffic();
    if (OnJabberOnline)
        OnJabberOnline(this);
}

void TJabberClient::BindOrResume() {
    // A resume is tried only when the server offers stream management and FSm can resume for this
    // same Account string; otherwise any old session is ended and a new resource bound.
    if (FSmOffered && FSm.CanResume(Account())) {
        FState = TStreamState::Resume;
        SendStr(FSm.ResumeRequest());
        return;
    }
    FSm.Ended();
    FState = TStreamState::Bind;
    SendBind(FResource);
}

QString TJabberClient::Account() const {
    return FUserName + u'@' + FUserServer + u'/' + FResource;
}

void TJabberClient::StreamManagementElement(const TKvXmlNode* R) {
    const QString name = R->Name();
    // An enabled answer counts only after our own request; failed clears the request and the
    // stream stays unmanaged.
    if (name == u"enabled" && FSmRequested) {
        FSmRequested = false;
        const TKvXmlParams& params = R->Params();
        FSm.Enabled(params.Values(QStringLiteral("id")), params.Values(QStringLiteral("resume")),
                    params.Values(QStringLiteral("max")), Account());
    } else if (name == u"failed") {
        FSmRequested = false; // the stream stays unmanaged
    } else if (name == u"r" && FSm.On()) {
        SendStr(FSm.Ack());
    }
    // <a/> answers our <r/>; that it arrived is all a ping needs.
}

void TJabberClient::OnlineStanza(const TKvXmlNode* R, const TRendering& Rendering) {
    // Counted once its handler has returned, also when it failed: the owner has seen
    // it, and a resent copy would only come again.
    struct TCount {
        TStreamManagement& Sm;
        ~TCount() { Sm.Handled(); }
    } count{FSm};
    const QString name = R->Name();
    if (name == u"message") {
        if (OnMessage)
            OnMessage(this, Rendering());
    } else if (name == u"presence") {
        if (OnPresence)
            OnPresence(this, Rendering());
    } else {
        OnlineIq(R, Rendering);
    }
}

void TJabberClient::OnlineIq(const TKvXmlNode* R, const TRendering& Rendering) {
    // OnIQ sees every iq before any reply; get and set are answered, and roster iqs from the
    // server go to OnGetRoster too, both pushes and results.
    const QString id = R->Params().Values(QStringLiteral("id"));
    const QString type = R->Params().Values(QStringLiteral("type"));
    if (OnIQ)
        OnIQ(this, Rendering());
    if (type == u"get" || type == u"set")
        AnswerIq(R, id, type);
    if (Xmlns(Child(R, QStringLiteral("query"))) == jbconst::NsRoster && FromServer(R) &&
        OnGetRoster)
        OnGetRoster(this, Rendering());
}

void TJabberClient::AnswerIq(const TKvXmlNode* R, const QString& Id, const QString& Type) {
    // Attribute values are kept as written, so they go back escaped as they came.
    const QString from = R->Params().Values(QStringLiteral("from"));
    // Without "from" the reply has no "to"; the id too goes back as written.
    const QString to = from.isEmpty() ? QString() : QStringLiteral(" to=\"%1\"").arg(from);
    const bool ping = Xmlns(Child(R, QStringLiteral("ping"))) == jbconst::NsPing;
    const bool rosterPush = Type == u"set" &&
                            Xmlns(Child(R, QStringLiteral("query"))) == jbconst::NsRoster &&
                            FromServer(R);
    // Only pings and roster pushes get an empty result; every other get or set is refused with
    // service-unavailable, so its sender is not left waiting.
    if (ping || rosterPush)
        SendStr(QStringLiteral("<iq type=\"result\" id=\"%1\"%2/>").arg(Id, to));
    else
        SendStr(QStringLiteral("<iq type=\"error\" id=\"%1\"%2><error type=\"cancel\">"
                               "<service-unavailable xmlns=\"%3\"/></error></iq>")
                    .arg(Id, to, jbconst::NsStanzas));
}

// --- Login -----------------------------------------------------------------------

int TJabberClient::ChooseMechanism(const TKvXmlNode* Features) {
    // Returns 0 when DIGEST-MD5 is offered anywhere in the list, 1 when only PLAIN is, and 2 when
    // neither is or there is no mechanisms element: "PLAIN, DIGEST-MD5" gives 0.
    const TKvXmlNode* mechanisms = Child(Features, QStringLiteral("mechanisms"));
    if (!mechanisms)
        return 2;
    bool plain = false;
    for (const TKvXmlNode* node : mechanisms->Children()) {
        if (node->Name() != u"mechanism")
            continue;
        const QString offered = node->AsString();
        if (offered.compare(jbconst::MechDigestMd5, Qt::CaseInsensitive) == 0)
            return 0;
        if (offered.compare(jbconst::MechPlain, Qt::CaseInsensitive) == 0)
            plain = true;
    }
    return plain ? 1 : 2;
}

void TJabberClient::SendAuth(int Code) {
    // Code 0 asks for DIGEST-MD5, any other code for PLAIN; no initial response is sent.
    SendStr(QStringLiteral("<auth xmlns=\"%1\" mechanism=\"%2\"/>")
                .arg(jbconst::NsSasl, Code == 0 ? jbconst::MechDigestMd5 : jbconst::MechPlain));
}

void TJabberClient::AnswerChallenge(const TKvXmlNode* R, const TRendering& Rendering) {
    // The first challenge carries the nonce and gets the digest answer. The second carries
    // rspauth, is checked, and gets an empty response; that empty answer with an expected rspauth
    // is what sets FRspAuthSeen.
    const QString challenge = R->AsString();
    if (!RspAuthValid(challenge)) {
        LoginError(Rendering());
        throw EJabberError(jbconst::ErrProtocol);
    }
    const QString answer = DigestResponse(challenge);
    FRspAuthSeen = FRspAuthSeen || (!FExpectedRspAuth.isEmpty() && answer.isEmpty());
    if (answer.isEmpty())
        SendStr(QStringLiteral("<response xmlns=\"%1\"/>").arg(jbconst::NsSasl));
    else
        SendStr(
            QStringLiteral("<response xmlns=\"%1\">%2</response>").arg(jbconst::NsSasl, answer));
}

bool TJabberClient::RspAuthValid(const QString& Challenge) const {
    // Challenges that do not start with "rspauth" pass; an rspauth must match the expected value
    // case-insensitively, and one that comes before any answer was made fails.
    const QString decoded = QString::fromLatin1(QByteArray::fromBase64(Challenge.toLatin1()));
    if (!decoded.startsWith(u"rspauth"))
        return true;
    const QString offered = ParseChallenge(decoded).Value(u"rspauth");
    return !FExpectedRspAuth.isEmpty() &&
           offered.compare(FExpectedRspAuth, Qt::CaseInsensitive) == 0;
}

QString TJabberClient::DigestResponse(const QString& Challenge) {
    const QString decoded = QString::fromLatin1(QByteArray::fromBase64(Challenge.toLatin1()));
    const TDirectiveList directives = ParseChallenge(decoded);
    // The rspauth challenge is answered with nothing; its check is RspAuthValid's.
    if (decoded.startsWith(u"rspauth"))
        return {};
    // The cnonce is random for each answer unless FFixedCnonce is set; the digest-uri is the
    // prefix followed by the domain.
    const TDigestParams params{
        FUserName,
        FUserServer,
        FPassword,
        directives.Value(u"nonce"),
        FFixedCnonce.isEmpty() ? RandomCnonce() : FFixedCnonce,
        jbconst::NonceCount,
        jbconst::DigestUriPrefix + FUserServer,
    };
    // The expected rspauth is stored before the answer is sent, so the server's reply can be
    // checked against it.
    FExpectedRspAuth = DigestMd5RspAuth(params);
    return QString::fromLatin1(DigestMd5Answer(params).toBase64());
}

void TJabberClient::SendBind(const QString& Resource) {
    // Only the resource is escaped; the id and namespace constants go in as they are.
    SendStr(QStringLiteral("<iq type=\"set\" id=\"%1\" ><bind xmlns=\"%2\"><resource>%3</resource>"
                           "</bind></iq>")
                .arg(jbconst::IdBind, jbconst::NsBind, XmlEscaped(Resource)));
}

// --- Encryption and the mechanisms beside DIGEST-MD5 -------------------------------

bool TJabberClient::NegotiateTls(const TKvXmlNode* Features) {
    // Returns true when starttls was sent. Never skips TLS; Required without an offer raises a
    // security error; otherwise the login goes on in clear.
    if (FEncrypted || FEncryption == TEncryption::Never)
        return false;
    if (Xmlns(Child(Features, QStringLiteral("starttls"))) == jbconst::NsTls) {
        SendStr(QStringLiteral("<starttls xmlns=\"%1\"/>").arg(jbconst::NsTls));
        return true;
    }
    if (FEncryption == TEncryption::Required) {
        SecurityError(QStringLiteral("Server nenabízí šifrované spojení a nastavení "
                                     "(sifrovani=vyzadovat) bez něj přihlášení nedovoluje."));
        throw EJabberError(jbconst::ErrProtocol);
    }
    return false;
}

void TJabberClient::StartTls() {
    if (!FSocket || FEncrypted)
        return;
    // The server domain is the name the certificate is checked against; a fingerprint is optional,
    // but one that is set must parse.
    TTlsSettings settings{FUserServer, FCaFile, {}};
    if (!FFingerprint.trimmed().isEmpty()) {
        settings.Fingerprint = TTlsEngine::ParseFingerprint(FFingerprint.trimmed());
        if (settings.Fingerprint.isEmpty()) {
            SecurityError(QStringLiteral("Nastavený otisk certifikátu (otisk) není platný "
                                         "otisk SHA-256: %1")
                              .arg(FFingerprint));
            throw EJabberError(jbconst::ErrProtocol);
        }
    }
    // Whatever came with or before <proceed/> was sent in clear, where anyone could
    // have put it: none of it may pass for what the encrypted stream says.
    DropReceived();
    // The Handshake state ignores everything until SocketTlsReady starts the new stream.
    FState = TStreamState::Handshake;
    FSocket->StartTls(settings);
}

void TJabberClient::StartSasl(const TKvXmlNode* Mechanisms) {
    QStringList offered;
    // Mechanism names are trimmed before ChooseSaslMechanism, which is told whether the stream is
    // encrypted.
    for (const TKvXmlNode* node : Mechanisms->Children())
        if (node->Name() == u"mechanism")
            offered << node->AsString().trimmed();
    FMechanism = ChooseSaslMechanism(offered, FEncrypted);
    if (FMechanism.isEmpty()) {
        // The message depends on whether PLAIN was among the refused offers.
        const bool onlyPlain = offered.contains(jbconst::MechPlain, Qt::CaseInsensitive);
        SecurityError(onlyPlain ? QStringLiteral("Server nabízí jen přihlášení, které by poslalo "
                                                 "heslo nešifrovaně; bez šifrování se "
                                                 "nepřihlásím.")
                                : QStringLiteral("Server nenabízí žádný podporovaný způsob "
                                                 "přihlášení (nabízí: %1).")
                                      .arg(offered.join(QStringLiteral(", "))));
        throw EJabberError(jbconst::ErrProtocol);
    }
    // DIGEST-MD5 runs on the built-in code without FSasl, so its challenges go to AnswerChallenge.
    if (FMechanism == jbconst::MechDigestMd5) {
        SendAuth(0);
        return;
    }
    FSasl = std::make_unique<TSaslClient>(FMechanism, FUserName, FPassword);
    const std::optional<QByteArray> initial = FSasl->Start();
    // No initial response at all means the mechanism could not start.
    if (!initial) {
        SecurityError(
            QStringLiteral("Přihlášení %1 nelze zahájit: %2").arg(FMechanism, FSasl->Error()));
        throw EJabberError(jbconst::ErrProtocol);
    }
    // "=" is an initial response that is present and empty.
    const QString data =
        initial->isEmpty() ? QStringLiteral("=") : QString::fromLatin1(initial->toBase64());
    SendStr(QStringLiteral("<auth xmlns=\"%1\" mechanism=\"%2\">%3</auth>")
                .arg(jbconst::NsSasl, FMechanism, data));
}

void TJabberClient::AnswerSaslChallenge(const TKvXmlNode* R, const TRendering& Rendering) {
    const std::optional<QByteArray> answer = FSasl->Step(FromBase64(R->AsString()));
    // TooCostly separates a refused cost from a failed step, which is reported as a login error.
    if (!answer && FSasl->TooCostly()) {
        // Not a wrong password: a server that asks the client to spend minutes or
        // days on the key.
        SecurityError(QStringLiteral("Přihlášení zastaveno: %1.").arg(FSasl->Error()));
        throw EJabberError(jbconst::ErrProtocol);
    }
    if (!answer) {
        LoginError(Rendering());
        throw EJabberError(jbconst::ErrProtocol);
    }
    if (answer->isEmpty())
        SendStr(QStringLiteral("<response xmlns=\"%1\"/>").arg(jbconst::NsSasl));
    else
        SendStr(QStringLiteral("<response xmlns=\"%1\">%2</response>")
                    .arg(jbconst::NsSasl, QString::fromLatin1(answer->toBase64())));
}

bool TJabberClient::ServerProven(const TKvXmlNode* Success) const {
    // "=" stands for additional data that is present and empty.
    const QString data = Success->AsString().trimmed();
    const QByteArray additional = data == u"=" ? QByteArray() : FromBase64(data);
    // FSasl judges its own mechanisms; DIGEST-MD5 needs the rspauth, seen in a challenge or
    // carried in success; any other mechanism without FSasl fails.
    if (FSasl)
        return FSasl->Finish(additional);
    if (FMechanism != jbconst::MechDigestMd5)
        return false;
    if (additional.isEmpty())
        return FRspAuthSeen;
    // The rspauth may come as the additional data of success instead of a challenge.
    return additional.startsWith("rspauth") && RspAuthValid(data);
}

void TJabberClient::SendIqAuth() {
    // The legacy login's request: user name, the digest from IqAuthDigest and the resource,
    // addressed to the server domain.
    TKvXML D(this);
    TKvXmlNode* iq = D.Nodes().AddOpenTag(QStringLiteral("iq"));
    iq->Params().SetValues(QStringLiteral("type"), QStringLiteral("set"));
    iq->Params().SetValues(QStringLiteral("id"), jbconst::IdAuthRequest);
    iq->Params().SetValues(QStringLiteral("to"), FUserServer);
    TKvXmlNode* query = iq->Children().AddOpenTag(QStringLiteral("query"));
    query->Params().SetValues(QStringLiteral("xmlns"), jbconst::NsIqAuth);
    query->Children().AddLeaf(QStringLiteral("username"))->SetAsString(FUserName);
    query->Children().AddLeaf(QStringLiteral("digest"))->SetAsString(IqAuthDigest());
    query->Children().AddLeaf(QStringLiteral("resource"))->SetAsString(FResource);
    SendStr(D.Text());
}

QString TJabberClient::IqAuthDigest() const {
    // MD5 hex of FUnicalID followed by the password, each trimmed first.
    return MD5Hex(Trimmed(FUnicalID).toString() + Trimmed(FPassword).toString());
}

// --- Presence, roster, bookmarks, messages ----------------------------------------

void TJabberClient::SendPresence() {
    TKvXML D(this);
    // Rendered as "<presence>", "<priority>5</priority>" and "</presence>", each line ended by CR
    // LF.
    TKvXmlNode* presence = D.Nodes().AddOpenTag(QStringLiteral("presence"));
    presence->Children().AddLeaf(QStringLiteral("priority"))->SetAsInteger(5);
    SendStr(D.Text());
}

void TJabberClient::GetRoster() {
    TKvXML D(this);
    // The id is fresh and not kept; LegacyRoster accepts any roster result. The empty query leaf
    // renders as "<query xmlns=\"...\"/>".
    TKvXmlNode* iq = D.Nodes().AddOpenTag(QStringLiteral("iq"));
    iq->Params().SetValues(QStringLiteral("type"), QStringLiteral("get"));
    iq->Params().SetValues(QStringLiteral("id"), NewID());
    iq->Children()
        .AddLeaf(QStringLiteral("query"))
        ->Params()
        .SetValues(QStringLiteral("xmlns"), jbconst::NsRoster);
    SendStr(D.Text());
}

void TJabberClient::GetBookMarks() {
    TKvXML D(this);
    // A private-storage query asking for the bookmarks storage.
    TKvXmlNode* iq = D.Nodes().AddOpenTag(QStringLiteral("iq"));
    iq->Params().SetValues(QStringLiteral("type"), QStringLiteral("get"));
    iq->Params().SetValues(QStringLiteral("id"), NewID());
    TKvXmlNode* query = iq->Children().AddOpenTag(QStringLiteral("query"));
    query->Params().SetValues(QStringLiteral("xmlns"), jbconst::NsPrivate);
    query->Children()
        .AddLeaf(QStringLiteral("storage"))
        ->Params()
        .SetValues(QStringLiteral("xmlns"), jbconst::NsBookmarks);
    SendStr(D.Text());
}

void TJabberClient::SendMessage(const QString& strTo, const QString& strType,
                                const QString& strBody) {
    TKvXML D(this);
    TKvXmlNode* message = D.Nodes().AddOpenTag(QStringLiteral("message"));
    // SetValues deletes an entry for an empty value, so an empty strTo or strType leaves that
    // attribute out; attribute values are escaped when rendered.
    message->Params().SetValues(QStringLiteral("from"), FUserName + u'@' + FUserServer);
    message->Params().SetValues(QStringLiteral("to"), strTo);
    message->Params().SetValues(QStringLiteral("type"), strType);
    message->Params().SetValues(QStringLiteral("id"), NewID());
    // SetAsDisplayString escapes the body, so &, <, >, ' and " in the text arrive as written.
    message->Children().AddLeaf(QStringLiteral("body"))->SetAsDisplayString(strBody);
    SendStr(D.Text());
}
