#pragma once

#include <QDateTime>
#include <QString>

// What the window needs of one XMPP message stanza: the call record it carries, when the
// call happened if the message was delayed, and the sender and id that tell a message
// delivered twice.
struct TMessageCall {
    // The text of the root's first `body` child, wherever it stands among the root's
    // children. A message without `body` gives the text of the root's first child: an element
    // with no content or exactly one text or CDATA node, or a text node.
    QString Record;
    // The stamp of the root's first `delay` child (XEP-0203, namespace urn:xmpp:delay) whose
    // stamp is a valid date and time, in UTC; invalid when the message carries none.
    QDateTime Stamp;
    // The root's `from` and `id` attributes as written; empty when absent.
    QString From;
    QString Id;
};

// Reads one message stanza with a streaming parser, so that any stanza costs time in
// proportion to its length and a fixed amount of stack, however it is nested.
//
// Entities and character references are decoded; white space between elements is ignored,
// comments and processing instructions count as nodes. A `body` counts when it has no prefix
// and declares no namespace other than jabber:client. Prefixes need no declaration.
//
// Throws std::runtime_error, and gives no record, when the text is not well-formed XML, holds
// a DTD (XMPP allows none), goes beyond one of the limits below, when the element taken holds
// anything but one text or CDATA node, or when the message has no `body` and its root's first
// child is neither an element nor text (a comment, or no child at all).
TMessageCall ReadMessageCall(const QString& stanza);

// Whether the stanza's sender (its root's `from`) has this bare address, compared without
// regard to case; false for text that is not a stanza. Reads only as far as the root.
bool IsFromAddress(const QString& stanza, const QString& bareAddress);

// Limits that no call message comes near; a message beyond one is refused before it costs
// more than the few milliseconds of reading it.
inline constexpr int MaxMessageDepth = 32;      // elements open at once, the root included
inline constexpr int MaxMessageElements = 1024; // elements in the whole message
inline constexpr int MaxElementAttributes = 32; // attributes of one element
