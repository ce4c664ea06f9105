#include "SeenMessages.h"

#include <QCryptographicHash>

namespace {

// The sender's address with the part before its resource case-folded: the node and the
// domain of an address are case-insensitive, the resource is not.
QString Sender(const QString& from) {
    const qsizetype slash = from.indexOf(u'/');
    return slash < 0 ? from.toCaseFolded() : from.left(slash).toCaseFolded() + from.sliced(slash);
}

// A digest of what the message is known by, or an empty array when it cannot be known.
QByteArray Identity(const TMessageCall& message) {
    if (message.Id.isEmpty() && !message.Stamp.isValid())
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Each part is preceded by its length, so that no two different messages give the same
    // bytes.
    const auto add = [&hash](const QString& part) {
        const QByteArray utf8 = part.toUtf8();
        hash.addData(QByteArray::number(utf8.size()) + ':');
        hash.addData(utf8);
    };
    add(Sender(message.From));
    if (!message.Id.isEmpty()) {
        add(QStringLiteral("id"));
        add(message.Id);
    } else {
        add(QStringLiteral("delayed"));
        add(message.Record);
        add(QString::number(message.Stamp.toMSecsSinceEpoch()));
    }
    return hash.result();
}

} // namespace

TSeenMessages::TSeenMessages(TClock clock) : FClock(std::move(clock)) {}

bool TSeenMessages::WasSeen(const TMessageCall& message) const {
    const QByteArray identity = Identity(message);
    if (identity.isEmpty())
        return false;
    const auto found = FWhen.constFind(identity);
    return found != FWhen.cend() && found->secsTo(FClock()) < KeepSeconds;
}

void TSeenMessages::Remember(const TMessageCall& message) {
    const QDateTime now = FClock();
    Forget(now);
    const QByteArray identity = Identity(message);
    if (identity.isEmpty())
        return;
    // One still remembered keeps its first time, so that FOrder stays in the order of time.
    if (FWhen.contains(identity))
        return;
    if (FOrder.size() >= MaxRemembered) {
        FWhen.remove(FOrder.front());
        FOrder.pop_front();
    }
    FWhen.insert(identity, now);
    FOrder.push_back(identity);
}

void TSeenMessages::Forget(const QDateTime& now) {
    while (!FOrder.empty() && FWhen.value(FOrder.front()).secsTo(now) >= KeepSeconds) {
        FWhen.remove(FOrder.front());
        FOrder.pop_front();
    }
}
