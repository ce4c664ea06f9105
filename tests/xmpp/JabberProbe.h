/*
 * Gives tests direct access to a TJabberClient and a record of what it raises. TJabberProbe
 * re-exports protected steps of the client, so a test can call them one at a time, and Feed pushes
 * raw bytes through the parser as if they had arrived. TEventLog replaces the client's event
 * handlers with recorders that append one entry per event to Events, in the order raised. Owner
 * then filters out the wire traffic. Attach must run before the client connects, or earlier events
 * are not recorded.
 */
#pragma once

// Test access to TJabberClient: its own steps made public, and a recorder that writes
// every event into one list, in the order raised.

#include "Jabber.h"

#include <QStringList>

// The using-declarations only widen access. Each call still runs the client's own code on its own
// state, so calling steps out of order changes that state just as the client would.
class TJabberProbe : public TJabberClient {
public:
    using TJabberClient::ChooseMechanism;
    using TJabberClient::DigestResponse;
    using TJabberClient::IqAuthDigest;
    using TJabberClient::MD5Hex;
    using TJabberClient::NewID;
    using TJabberClient::ParseData;
    using TJabberClient::SetFixedCnonce;
    using TJabberClient::SetStreamState;
    using TJabberClient::StreamHeader;

    // Hands the bytes to ParseData as one chunk, as if the socket had delivered them. The size is
    // cast to uint32_t.
    void Feed(const QByteArray& Bytes) { ParseData(Bytes.constData(), uint32_t(Bytes.size())); }
};

// Each event as one entry: its name, and after a blank the text it carries.
struct TEventLog {
    QStringList Events;

    void Attach(TJabberClient& Client) {
        TJabberClient* expected = &Client;
        // Every handler shares this recorder. A Sender other than the attached client is still
        // recorded, but with a "wrong Sender: " prefix, so a wrong pointer shows up as a failed
        // comparison instead of being lost. A handler assigned after Attach replaces the recorder
        // for that event.
        auto note = [this, expected](TJabberClient* Sender, const QString& Entry) {
            Events << (Sender == expected ? Entry : QStringLiteral("wrong Sender: ") + Entry);
        };
        Client.OnConnect = [=](TJabberClient* S) {
            note(S, QStringLiteral("Connect"));
        };
        Client.OnJabberOnline = [=](TJabberClient* S) {
            note(S, QStringLiteral("JabberOnline"));
        };
        Client.OnDisconnect = [=](TJabberClient* S) {
            note(S, QStringLiteral("Disconnect"));
        };
        Client.OnConnectError = [=](TJabberClient* S) {
            note(S, QStringLiteral("ConnectError"));
        };
        Client.OnSendData = [=](TJabberClient* S, const QString& T) {
            note(S, QStringLiteral("SendData ") + T);
        };
        Client.OnReceiveData = [=](TJabberClient* S, const QString& T) {
            note(S, QStringLiteral("ReceiveData ") + T);
        };
        Client.OnGetRoster = [=](TJabberClient* S, const QString& T) {
            note(S, QStringLiteral("GetRoster ") + T);
        };
        Client.OnGetBookMarks = [=](TJabberClient* S, const QString& T) {
            note(S, QStringLiteral("GetBookMarks ") + T);
        };
        Client.OnMessage = [=](TJabberClient* S, const QString& T) {
            note(S, QStringLiteral("Message ") + T);
        };
        Client.OnIQ = [=](TJabberClient* S, const QString& T) {
            note(S, QStringLiteral("IQ ") + T);
        };
        Client.OnPresence = [=](TJabberClient* S, const QString& T) {
            note(S, QStringLiteral("Presence ") + T);
        };
        Client.OnSecurityError = [=](TJabberClient* S, const QString& T) {
            note(S, QStringLiteral("SecurityError ") + T);
        };
        Client.OnLoginError = [=](TJabberClient* S, const QString& T) {
            note(S, QStringLiteral("LoginError ") + T);
        };
    }

    // The entries without SendData and ReceiveData, which the wire checks cover.
    QStringList Owner() const {
        // Keeps the order of Events and drops only entries whose names begin with SendData or
        // ReceiveData.
        QStringList out;
        for (const QString& e : Events)
            if (!e.startsWith(u"SendData ") && !e.startsWith(u"ReceiveData "))
                out << e;
        return out;
    }
};
