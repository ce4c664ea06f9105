#pragma once

// The server-first message of SCRAM (RFC 5802, section 7), read before the library
// derives anything from it: the iteration count decides how long the key derivation
// runs on the GUI thread, so it is judged here, as an unsigned number with an
// overflow check, and refused above a low cap.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

struct TScramServerFirst {
    QByteArray Nonce;          // the value of r=, never empty
    QByteArray Salt;           // the value of s= (Base64 as sent), never empty
    uint64_t Iterations;       // the value of i=, at least 1; 2^64-1 for any larger
    QByteArray IterationsText; // the value of i= as sent
};

// Reads "r=…,s=…,i=…" with optional extensions after i=. Nothing when the message has
// another form, a mandatory extension (m=) or an iteration count that is not a plain
// decimal number of at least 1 (digits only, no sign); Error then says why, in Czech.
std::optional<TScramServerFirst> ParseScramServerFirst(const QByteArray& Message,
                                                       QString* Error = nullptr);
