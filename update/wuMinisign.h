#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

// Ed25519 signatures in the minisign format, as the publisher makes them with
// "minisign -S". Only verification lives here, on libsodium.

// A public key: the text of a minisign public-key file, or its key line alone.
struct TwuMinisignPublicKey {
    std::array<std::uint8_t, 8> KeyId{};
    std::array<std::uint8_t, 32> Key{};

    // nullopt for anything that is not exactly one well-formed Ed25519 key.
    static std::optional<TwuMinisignPublicKey> Parse(const QByteArray& text);
};

// The four lines of a ".minisig" file. Only prehashed signatures ("ED": the
// file's BLAKE2b-512 hash is signed) are taken. The legacy form ("Ed", the
// file itself signed) is refused: with it, a 64-byte file holding the hash of
// a signed release would verify under the release's own signature.
struct TwuMinisignSignature {
    std::array<std::uint8_t, 8> KeyId{};
    std::array<std::uint8_t, 64> Signature{};
    QByteArray TrustedComment; // the text after "trusted comment: ", UTF-8
    std::array<std::uint8_t, 64> GlobalSignature{};

    // nullopt for a malformed signature file and for the legacy form.
    static std::optional<TwuMinisignSignature> Parse(const QByteArray& text);

    bool operator==(const TwuMinisignSignature&) const = default;
};

// Whether the key signed this trusted comment together with this signature
// (minisign's global signature). Needs nothing of the signed file.
bool wuMinisignVerifyComment(const TwuMinisignPublicKey& key,
                             const TwuMinisignSignature& signature);

// Whether the file at path is signed by the key with this signature, and the
// trusted comment is the one the key signed with it. Reads the file in pieces.
bool wuMinisignVerifyFile(const TwuMinisignPublicKey& key, const TwuMinisignSignature& signature,
                          const QString& path);
