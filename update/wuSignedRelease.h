#pragma once

#include "wuMinisign.h"
#include "wuVersion.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Why a release was refused before anything of it was downloaded.
enum class TwuReleaseRefusal {
    None,         // accepted
    NoKey,        // the program has no valid publisher key
    NoSignature,  // no well-formed prehashed signature file came
    BadSignature, // the trusted comment is not signed by the publisher's key
    NoVersion,    // the trusted comment does not begin with "Velora <version>"
    NotNewer,     // the signed version is not newer than the installed one
};

// The version a trusted comment names: "Velora 2.4.1 2026-12-20" gives
// "2.4.1". The comment must begin with "Velora", one space and the version,
// which is one or more numbers of at most 9 digits separated by single dots,
// followed by the end of the comment or a blank. nullopt otherwise.
std::optional<QString> wuReleaseVersion(const QByteArray& trustedComment);

// A release as its publisher signed it, checked from its ".minisig" file
// alone, before the release itself is fetched. minisign's global signature
// covers the trusted comment, so the comment can be trusted once it verifies
// under the publisher's key; it must name the release's version, and that
// version must be newer than the installed one. The file is then held to this
// same signature (VerifiesFile).
class TwuSignedRelease {
public:
    // Not checked: refused for want of a signature.
    TwuSignedRelease() = default;

    // publicKey: the publisher's minisign key (the .pub file or its key line);
    // signatureText: the .minisig file as fetched, empty when none came.
    static TwuSignedRelease Check(const QByteArray& publicKey, const QByteArray& signatureText,
                                  const QString& installedVersion,
                                  TwuVersionFormat format = vfStandard);

    bool Accepted() const { return FRefusal == TwuReleaseRefusal::None; }
    TwuReleaseRefusal Refusal() const { return FRefusal; }
    // The version the verified comment names; empty when the comment did not
    // verify or names none. Also set for NotNewer, to say which one it was.
    QString Version() const { return FVersion; }
    // The trusted comment once it verified under the key; empty before.
    QString Comment() const { return FComment; }
    // The checked signature; nullopt when none was read.
    const std::optional<TwuMinisignSignature>& Signature() const { return FSignature; }
    // Why the release was refused, for the user, in Czech; empty when accepted.
    QString RefusalText() const;

    // Whether the file at path is the release this signature signs. Only an
    // accepted release verifies a file. Reads the whole file: call it beside
    // the caller's events (wuRunBesideEvents) for a large one.
    bool VerifiesFile(const QString& path) const;

private:
    TwuReleaseRefusal FRefusal = TwuReleaseRefusal::NoSignature;
    QString FInstalledVersion;
    QString FVersion;
    QString FComment;
    std::optional<TwuMinisignPublicKey> FKey;
    std::optional<TwuMinisignSignature> FSignature;
};
