/*
 * Reads the SCRAM server-first message into its nonce, salt and iteration count (with the count's
 * text as sent), refusing anything else with a reason written through the optional Error pointer.
 * The message is split on commas, and its first three fields must be r=, s= and i= in that order;
 * any fields after i= are ignored.
 */
#include "ScramServerFirst.h"

#include <QList>

namespace {

std::optional<TScramServerFirst> Refuse(QString* Error, const QString& Reason) {
    if (Error)
        *Error = Reason;
    return std::nullopt;
}

// The value of "<name>=value", or nothing when Attribute has another name.
std::optional<QByteArray> Value(const QByteArray& Attribute, char Name) {
    if (Attribute.size() < 2 || Attribute[0] != Name || Attribute[1] != '=')
        return std::nullopt;
    return Attribute.mid(2);
}

// Digits only, no sign, no blank; a value beyond 64 bits stays at the largest one.
std::optional<uint64_t> Unsigned(const QByteArray& Digits) {
    if (Digits.isEmpty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : Digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = uint64_t(c - '0');
        // Saturates instead of wrapping, so a 21-digit count becomes UINT64_MAX and any cap on the
        // count still refuses it.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<TScramServerFirst> ParseScramServerFirst(const QByteArray& Message, QString* Error) {
    const QList<QByteArray> attributes = Message.split(',');
    // Tested on the whole message before the field checks, so m= gets its own reason even when the
    // rest is malformed.
    if (Message.startsWith("m="))
        return Refuse(Error, QStringLiteral("server žádá povinné rozšíření SCRAM"));
    if (attributes.size() < 3)
        return Refuse(Error, QStringLiteral("neúplná první zpráva serveru"));
    const std::optional<QByteArray> nonce = Value(attributes[0], 'r');
    const std::optional<QByteArray> salt = Value(attributes[1], 's');
    const std::optional<QByteArray> count = Value(attributes[2], 'i');
    if (!nonce || nonce->isEmpty() || !salt || salt->isEmpty() || !count)
        return Refuse(Error, QStringLiteral("první zpráva serveru má nečekaný tvar"));
    const std::optional<uint64_t> iterations = Unsigned(*count);
    if (!iterations || *iterations == 0)
        return Refuse(
            Error,
            QStringLiteral("neplatný počet iterací: %1").arg(QString::fromLatin1(count->left(40))));
    return TScramServerFirst{*nonce, *salt, *iterations, *count};
}
