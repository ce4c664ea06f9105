/*
 * Verifies Ed25519 signatures in the minisign format with libsodium. The public key and the
 * four-line signature file are parsed into fixed-size byte arrays. The global signature is checked
 * over the 64 signature bytes followed by the trusted comment. A file is checked by verifying the
 * signature over its streamed BLAKE2b hash. wuMinisignVerifyFile checks the comment first, so a
 * file never verifies under a signature whose trusted comment does not, and libsodium is
 * initialised once, on the first verification.
 */
#include "wuMinisign.h"

#include <QFile>
#include <QList>
#include <algorithm>
#include <sodium.h>

namespace {

// Two algorithm bytes, then the 8-byte key id, then the 32-byte key, at the offsets Parse copies
// them from (2 and 10).
constexpr qsizetype kKeySize = 2 + 8 + 32;
// Two algorithm bytes, the 8-byte key id and the 64-byte signature.
constexpr qsizetype kSignatureSize = 2 + 8 + 64;
const QByteArray kUntrusted = "untrusted comment:";
const QByteArray kTrusted = "trusted comment: ";

bool SodiumReady() {
    // A function-local static, so sodium_init runs once per process and its outcome is kept; a
    // negative result makes every later verification return false.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Trims the text, decodes it as strict base64 and demands an exact decoded length, so that Copy
// can always read its fixed count of bytes; a wrong size or a stray character gives nullopt.
std::optional<QByteArray> Base64(const QByteArray& text, qsizetype size) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        return std::nullopt;
    return decoded.decoded;
}

template <std::size_t N>
void Copy(std::array<std::uint8_t, N>& to, const QByteArray& from, qsizetype at) {
    // The caller passes an array whose size Base64 has already checked to hold at least at + N
    // bytes.
    std::copy_n(reinterpret_cast<const std::uint8_t*>(from.constData()) + at, N, to.begin());
}

// The lines of a small text file; a final CR of each is dropped.
QList<QByteArray> Lines(const QByteArray& text) {
    // Splitting on LF and then dropping a CR accepts both LF and CRLF files. Trailing empty lines
    // are removed, so a final newline adds no line, while empty lines in the middle stay and count
    // toward the expected number of lines.
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Reads the file in 1 MiB pieces, so memory stays flat for a large file, and produces the 64-byte
// BLAKE2b hash that a prehashed signature covers. A failed open or read returns false, and the
// hash must then not be used.
bool HashFile(const QString& path, unsigned char (&hash)[crypto_generichash_BYTES_MAX]) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    crypto_generichash_state state;
    // No key is given, so the hash is unkeyed; the output length is taken from the array.
    crypto_generichash_init(&state, nullptr, 0, sizeof hash);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read < 0)
            return false;
        if (read == 0)
            break;
        crypto_generichash_update(&state,
                                  reinterpret_cast<const unsigned char*>(buffer.constData()),
                                  static_cast<unsigned long long>(read));
    }
    crypto_generichash_final(&state, hash, sizeof hash);
    return true;
}

} // namespace

std::optional<TwuMinisignPublicKey> TwuMinisignPublicKey::Parse(const QByteArray& text) {
    // The untrusted comment line is optional, so both a .pub file and its bare key line parse; any
    // other extra line makes the count differ from one.
    QList<QByteArray> lines = Lines(text.trimmed());
    if (!lines.isEmpty() && lines.first().startsWith(kUntrusted))
        lines.removeFirst();
    if (lines.size() != 1)
        return std::nullopt;
    const std::optional<QByteArray> bytes = Base64(lines.first(), kKeySize);
    // A public key carries "Ed" in both signing modes; which mode is used is decided by the
    // signature.
    if (!bytes || !bytes->startsWith("Ed"))
        return std::nullopt;
    TwuMinisignPublicKey key;
    Copy(key.KeyId, *bytes, 2);
    Copy(key.Key, *bytes, 10);
    return key;
}

std::optional<TwuMinisignSignature> TwuMinisignSignature::Parse(const QByteArray& text) {
    const QList<QByteArray> lines = Lines(text);
    // The line order is fixed: untrusted comment, signature, trusted comment, global signature.
    if (lines.size() != 4 || !lines[0].startsWith(kUntrusted) || !lines[2].startsWith(kTrusted))
        return std::nullopt;
    const std::optional<QByteArray> bytes = Base64(lines[1], kSignatureSize);
    const std::optional<QByteArray> global = Base64(lines[3], 64);
    if (!bytes || !global)
        return std::nullopt;
    // Only the prehashed "ED" form passes, so the legacy form is refused at parsing rather than at
    // verification.
    if (!bytes->startsWith("ED"))
        return std::nullopt;
    TwuMinisignSignature signature;
    Copy(signature.KeyId, *bytes, 2);
    Copy(signature.Signature, *bytes, 10);
    // Kept as raw bytes, because the global signature covers exactly these bytes.
    signature.TrustedComment = lines[2].mid(kTrusted.size());
    Copy(signature.GlobalSignature, *global, 0);
    return signature;
}

bool wuMinisignVerifyComment(const TwuMinisignPublicKey& key,
                             const TwuMinisignSignature& signature) {
    if (!SodiumReady() || key.KeyId != signature.KeyId)
        return false;
    // The global message is the 64 signature bytes followed by the comment bytes, so changing
    // either of them invalidates the global signature.
    QByteArray global(reinterpret_cast<const char*>(signature.Signature.data()),
                      qsizetype(signature.Signature.size()));
    global += signature.TrustedComment;
    return crypto_sign_verify_detached(signature.GlobalSignature.data(),
                                       reinterpret_cast<const unsigned char*>(global.constData()),
                                       static_cast<unsigned long long>(global.size()),
                                       key.Key.data()) == 0;
}

bool wuMinisignVerifyFile(const TwuMinisignPublicKey& key, const TwuMinisignSignature& signature,
                          const QString& path) {
    // The comment is checked first, so a signature whose trusted comment was altered is refused
    // even when the file hash itself would verify.
    if (!wuMinisignVerifyComment(key, signature))
        return false;
    unsigned char hash[crypto_generichash_BYTES_MAX];
    // The detached signature covers the 64-byte hash, not the file; if HashFile fails, the hash is
    // never used.
    return HashFile(path, hash) && crypto_sign_verify_detached(signature.Signature.data(), hash,
                                                               sizeof hash, key.Key.data()) == 0;
}
