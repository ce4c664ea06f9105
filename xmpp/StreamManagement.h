#pragma once

// The client's side of stream management (XEP-0198, urn:xmpp:sm:3): whether it is on
// for the stream, how many stanzas from the server the client has handled, and what
// it takes to resume the session on the next connection after a lost one. No I/O: the
// client asks it for the texts to send and tells it what happened.

#include <QDeadlineTimer>
#include <QString>
#include <cstdint>

class TStreamManagement {
public:
    // The server keeps a lost session this long when its <enabled/> names no max.
    static constexpr int DefaultResumeSeconds = 300;

    // <enable/> asking for resumption.
    static QString EnableRequest();
    // <r/>: asks the server to acknowledge; a cheap ping once stream management is on.
    static QString AckRequest();
    // <a h='…'/> with the number of stanzas handled so far.
    QString Ack() const;
    // <resume h='…' previd='…'/> for the session that can be resumed.
    QString ResumeRequest() const;

    // The server answered <enable/> with <enabled/>: counting starts at zero. Id,
    // ResumeAttribute and MaxAttribute are the attribute values as sent (Id as
    // written, entities and all); Account names the login (JID and resource) the
    // session belongs to.
    void Enabled(const QString& Id, const QString& ResumeAttribute, const QString& MaxAttribute,
                 const QString& Account);
    // Whether the stream counts stanzas (from <enabled/> or <resumed/> until the
    // connection ends).
    bool On() const { return FOn; }
    // One more stanza from the server has been handled; counts modulo 2^32.
    void Handled();
    uint32_t HandledCount() const { return FHandled; }

    // The connection was lost without the session being ended: it can be resumed
    // until the server's window has passed.
    void Lost();
    // The session is over for good (logged out, refused, a failed resume, a stream
    // error): nothing is resumed.
    void Ended();
    // Whether the next login for Account resumes instead of binding.
    bool CanResume(const QString& Account) const;
    // The server resumed the session: counting goes on where it stopped.
    void Resumed();

private:
    bool FOn = false;
    uint32_t FHandled = 0;
    QString FId; // empty when there is nothing to resume
    QString FAccount;
    int FMaxSeconds = DefaultResumeSeconds;
    QDeadlineTimer FWindow{QDeadlineTimer::Forever};
};
