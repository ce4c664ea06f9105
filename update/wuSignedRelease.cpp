/*
 * Decides from a fetched signature file alone whether a release may be downloaded. Check runs
 * these steps in order and stops at the first one that fails: parse the key, parse the signature,
 * verify the global signature, read the version from the comment, compare it with the installed
 * version. The failing step's refusal stays in the result. RefusalText turns the refusal into a
 * message for the user, and VerifiesFile later holds the downloaded file to the same key and
 * signature.
 */
#include "wuSignedRelease.h"

#include <QRegularExpression>

std::optional<QString> wuReleaseVersion(const QByteArray& trustedComment) {
    // The match is anchored at the start: the program's name, one space, then numbers of 1 to 9
    // digits joined by single dots, then a blank or the end. The name followed by "2.4.1 final"
    // gives "2.4.1", while "2.4." fails because a dot must be followed by digits. With at most
    // nine digits, each component stays within int range.
    static const QRegularExpression named(
        QStringLiteral("^Velora ([0-9]{1,9}(?:\\.[0-9]{1,9})*)(?:[ \\t]|$)"));
    const QRegularExpressionMatch match = named.match(QString::fromUtf8(trustedComment));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

TwuSignedRelease TwuSignedRelease::Check(const QByteArray& publicKey,
                                         const QByteArray& signatureText,
                                         const QString& installedVersion, TwuVersionFormat format) {
    TwuSignedRelease release;
    release.FInstalledVersion = installedVersion;
    release.FKey = TwuMinisignPublicKey::Parse(publicKey);
    // Without a valid key nothing else is checked, so a build without a key refuses every release.
    if (!release.FKey) {
        release.FRefusal = TwuReleaseRefusal::NoKey;
        return release;
    }
    release.FSignature = TwuMinisignSignature::Parse(signatureText);
    // Empty or malformed signature text keeps the default refusal, NoSignature, so no assignment
    // is needed here.
    if (!release.FSignature)
        return release;
    if (!wuMinisignVerifyComment(*release.FKey, *release.FSignature)) {
        release.FRefusal = TwuReleaseRefusal::BadSignature;
        return release;
    }
    // The comment is stored only after the global signature has verified, so Comment() never
    // returns unverified text.
    release.FComment = QString::fromUtf8(release.FSignature->TrustedComment);
    const std::optional<QString> version = wuReleaseVersion(release.FSignature->TrustedComment);
    if (!version) {
        release.FRefusal = TwuReleaseRefusal::NoVersion;
        return release;
    }
    release.FVersion = *version;
    // The version is stored before the comparison, so the NotNewer message can name it.
    release.FRefusal = wuIsNewerVersion(installedVersion, *version, format)
                           ? TwuReleaseRefusal::None
                           : TwuReleaseRefusal::NotNewer;
    return release;
}

QString TwuSignedRelease::RefusalText() const {
    switch (FRefusal) {
    case TwuReleaseRefusal::None:
        return QString();
    case TwuReleaseRefusal::NoKey:
        return QStringLiteral("Tato sestava programu nemá klíč k ověření podpisu aktualizací, "
                              "aktualizaci proto nelze nainstalovat.");
    case TwuReleaseRefusal::NoSignature:
        return QStringLiteral("Aktualizace nebyla stažena: její podpis se nepodařilo načíst.");
    case TwuReleaseRefusal::BadSignature:
        return QStringLiteral("Aktualizace nebyla stažena: její podpis není platný.");
    case TwuReleaseRefusal::NoVersion:
        return QStringLiteral("Aktualizace nebyla stažena: její podpis neuvádí verzi programu.");
    case TwuReleaseRefusal::NotNewer:
        return QStringLiteral("Aktualizace nebyla stažena: podepsaná verze %1 není novější "
                              "než nainstalovaná verze %2.")
            .arg(FVersion, FInstalledVersion);
    }
    // Reached only for a value outside the enumerators.
    return QString();
}

bool TwuSignedRelease::VerifiesFile(const QString& path) const {
    // Accepted holds only after both FKey and FSignature have been set, so both optionals hold
    // values when they are dereferenced.
    return Accepted() && wuMinisignVerifyFile(*FKey, *FSignature, path);
}
