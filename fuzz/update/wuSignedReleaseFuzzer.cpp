#include "wuSignedRelease.h"

#include <QByteArray>
#include <QRegularExpression>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sodium.h>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

// One publisher key for the whole run, from a fixed seed.
struct TKey {
    unsigned char Public[crypto_sign_PUBLICKEYBYTES]{};
    unsigned char Secret[crypto_sign_SECRETKEYBYTES]{};
    QByteArray Id = QByteArray(8, 'k');

    TKey() {
        Check(sodium_init() >= 0);
        const unsigned char seed[crypto_sign_SEEDBYTES]{};
        crypto_sign_seed_keypair(Public, Secret, seed);
    }
    QByteArray Text() const {
        return (QByteArray("Ed") + Id + Bytes(Public, sizeof Public)).toBase64();
    }
    QByteArray Detached(const QByteArray& message) const {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr,
                             reinterpret_cast<const unsigned char*>(message.constData()),
                             static_cast<unsigned long long>(message.size()), Secret);
        return Bytes(signature, sizeof signature);
    }
    // A prehashed signature file of an empty release with this trusted comment.
    QByteArray Sign(const QByteArray& comment) const {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, nullptr, 0, nullptr, 0);
        const QByteArray signature = Detached(Bytes(hash, sizeof hash));
        return "untrusted comment: fuzz\n" + (QByteArray("ED") + Id + signature).toBase64() +
               "\ntrusted comment: " + comment + "\n" + Detached(signature + comment).toBase64() +
               "\n";
    }
    static QByteArray Bytes(const unsigned char* data, std::size_t size) {
        return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    }
};

} // namespace

// Input: one byte choosing the version rule, then "installed\ncomment". The
// comment is signed with the fuzzer's key and checked as a release's signature.
// A comment that a signature file carries intact is never refused for
// its signature; what is accepted names a newer version at its start; a
// changed comment or a relabelled signature is never accepted.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TKey key;
    if (size == 0)
        return 0;
    const auto format = static_cast<TwuVersionFormat>(data[0] % 3);
    const QByteArray rest(reinterpret_cast<const char*>(data + 1),
                          static_cast<qsizetype>(size - 1));
    const qsizetype split = rest.indexOf('\n');
    const QString installed = QString::fromUtf8(split < 0 ? rest : rest.left(split));
    const QByteArray comment = split < 0 ? QByteArray() : rest.mid(split + 1);

    const std::optional<QString> version = wuReleaseVersion(comment);
    if (version) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
        Check(digits.match(*version).hasMatch());
        Check(QString::fromUtf8(comment).startsWith(QStringLiteral("Velora ") + *version));
    }

    const QByteArray signature = key.Sign(comment);
    const TwuSignedRelease release =
        TwuSignedRelease::Check(key.Text(), signature, installed, format);
    // A line break would end the comment's line; a final CR is taken for part of one.
    const bool intact = !comment.contains('\n') && !comment.endsWith('\r');
    if (intact) {
        Check(release.Refusal() != TwuReleaseRefusal::NoSignature &&
              release.Refusal() != TwuReleaseRefusal::BadSignature);
        Check(release.Comment() == QString::fromUtf8(comment));
    }
    Check(release.Accepted() ==
          (intact && version && wuIsNewerVersion(installed, *version, format)));
    if (release.Accepted() || release.Refusal() == TwuReleaseRefusal::NotNewer)
        Check(release.Version() == *version);
    Check(release.RefusalText().isEmpty() == release.Accepted());

    if (!comment.isEmpty()) {
        QByteArray changed = signature;
        const qsizetype at = changed.indexOf("\ntrusted comment: ") + 18;
        changed[at] = static_cast<char>(changed[at] ^ 1);
        Check(!TwuSignedRelease::Check(key.Text(), changed, installed, format).Accepted());
    }
    QList<QByteArray> lines = signature.split('\n');
    QByteArray relabelled = QByteArray::fromBase64(lines[1]);
    relabelled[1] = 'd';
    lines[1] = relabelled.toBase64();
    Check(!TwuSignedRelease::Check(key.Text(), lines.join('\n'), installed, format).Accepted());
    return 0;
}
