// Arbitrary bytes as SCRAM's server-first message: the client's own reading of it
// (the iteration count above all) and then the SCRAM client, which must refuse what
// that reading refuses and never start a derivation above the cap.

#include "SaslClient.h"
#include "ScramServerFirst.h"

#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>

// The client nonce is all zeros ("AAAA…" in Base64), so that inputs can continue it
// and reach the library's own checks.
extern "C" int gsasl_nonce(char* data, size_t datalen) {
    std::fill_n(data, datalen, '\0');
    return 0;
}

namespace {

// The count the digits stand for, saturated at 2^64-1, computed another way.
uint64_t Saturated(QByteArray Digits) {
    while (Digits.size() > 1 && Digits.startsWith('0'))
        Digits.remove(0, 1);
    const QByteArray max = "18446744073709551615";
    if (Digits.size() > max.size() || (Digits.size() == max.size() && Digits > max))
        return UINT64_MAX;
    return Digits.toULongLong();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray message(reinterpret_cast<const char*>(Data), qsizetype(Size));
    QString error;
    const std::optional<TScramServerFirst> first = ParseScramServerFirst(message, &error);
    if (first) {
        const bool digits = std::all_of(first->IterationsText.begin(), first->IterationsText.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
        if (!message.startsWith("r=") || first->Nonce.isEmpty() || first->Salt.isEmpty() ||
            first->Iterations == 0 || first->IterationsText.isEmpty() || !digits ||
            first->Iterations != Saturated(first->IterationsText))
            __builtin_trap();
    } else if (error.isEmpty()) {
        __builtin_trap();
    }

    // Derivations of thousands of rounds would only slow the search down.
    if (first && first->Iterations > 64 && first->Iterations <= TSaslClient::MaxScramIterations)
        return 0;
    TSaslClient scram(QStringLiteral("SCRAM-SHA-256"), QStringLiteral("user"),
                      QStringLiteral("pencil"));
    if (!scram.Start())
        __builtin_trap();
    const std::optional<QByteArray> final = scram.Step(message);
    const bool tooCostly = first && first->Iterations > TSaslClient::MaxScramIterations;
    if (scram.TooCostly() != tooCostly || (final && (!first || tooCostly)))
        __builtin_trap();
    return 0;
}
