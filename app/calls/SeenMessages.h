#pragma once

#include "MessageRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <deque>
#include <functional>

// The call messages handled within the last 24 hours, so that a message delivered again (resent
// after a resumed stream, replayed from the server's offline storage) is known as one already
// handled.
//
// A message is known by its sender and id; one without an id by its sender, record and delay
// stamp. A message with neither an id nor a delay stamp cannot be told from a new call with the
// same text, so it is never taken for one seen before. The sender's address is compared
// without regard to case before its resource. Each message costs a small fixed amount of memory
// (a digest of what it is known by, not its text), and at most MaxRemembered are kept: beyond
// that the oldest are forgotten first.
//
// Use from one thread.
class TSeenMessages {
public:
    using TClock = std::function<QDateTime()>;

    static constexpr qint64 KeepSeconds = 24 * 60 * 60;
    static constexpr qsizetype MaxRemembered = 20000;

    // `clock` gives the current time; tests pass a clock of their own.
    explicit TSeenMessages(TClock clock = &QDateTime::currentDateTimeUtc);

    // Whether the same message was remembered less than KeepSeconds ago.
    bool WasSeen(const TMessageCall& message) const;
    // Remembers the message as handled now; a message still remembered keeps its first time.
    // Call it once the call is in the history, so that a message whose handling failed is
    // handled when it comes again.
    void Remember(const TMessageCall& message);
    // Messages remembered and not yet forgotten.
    qsizetype Count() const { return FWhen.size(); }

private:
    void Forget(const QDateTime& now);

    TClock FClock;
    // Digest of a message -> when it was remembered; FOrder holds the same in that order.
    QHash<QByteArray, QDateTime> FWhen;
    std::deque<QByteArray> FOrder;
};
