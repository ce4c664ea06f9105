// A release's signature checked on its own, before anything is downloaded.
#include "wuSignedRelease.h"

#include "MinisignTestKey.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace {

struct TVersionCase {
    const char* Comment;
    // nullopt when the comment names no usable version.
    std::optional<QString> Version;
};

class ReleaseVersionTest : public testing::TestWithParam<TVersionCase> {};

TEST_P(ReleaseVersionTest, IsReadOnlyFromTheStartOfTheComment) {
    EXPECT_EQ(wuReleaseVersion(GetParam().Comment), GetParam().Version) << GetParam().Comment;
}

// The version is the word after the product name and a single space, ending at a space or tab:
// digits in dot-separated groups, none of them empty. A nine-digit group passes and a ten-digit
// one does not. A suffix, a double space, lower case, any prefix before the name, or the name
// appearing later in the comment all give nothing.
INSTANTIATE_TEST_SUITE_P(
    Comments, ReleaseVersionTest,
    testing::Values(
        TVersionCase{"Velora 2.4.1 2026-12-20", "2.4.1"}, TVersionCase{"Velora 2.4.1", "2.4.1"},
        TVersionCase{"Velora 10\tbuild", "10"}, TVersionCase{"Velora 123456789.0", "123456789.0"},
        TVersionCase{"Velora 1234567890", std::nullopt},
        TVersionCase{"Velora 2.4.1-rc1", std::nullopt}, TVersionCase{"Velora 2..4", std::nullopt},
        TVersionCase{"Velora 2.", std::nullopt}, TVersionCase{"Velora .2", std::nullopt},
        TVersionCase{"Velora  2.4", std::nullopt}, TVersionCase{"velora 2.4", std::nullopt},
        TVersionCase{"Velora", std::nullopt}, TVersionCase{"Velora ", std::nullopt},
        TVersionCase{"XVelora 2.4", std::nullopt},
        TVersionCase{"timestamp:1 file:velora Velora 2.4", std::nullopt},
        TVersionCase{"", std::nullopt}));

class SignedReleaseTest : public testing::Test {
protected:
    TwuSignedRelease Check(const QByteArray& signature, const QString& installed = "1.0",
                           TwuVersionFormat format = vfStandard) const {
        return TwuSignedRelease::Check(Key.PublicKeyText(), signature, installed, format);
    }

    TMinisignTestKey Key;
    const QByteArray Release = QByteArray(20000, 'r');
};

TEST_F(SignedReleaseTest, CommentMustVerifyAndNameANewerVersion) {
    const TMinisignTestKey other;
    // Names version 2.0, newer than the installed 1.0 that the accepted case uses.
    const QByteArray good = Key.Sign(Release, "Velora 2.0 2026-12-20");
    // Refusals follow the order of the checks: no key; a signature that does not parse, the legacy
    // form included; one that does not verify; a comment without a version; then a version that is
    // not newer. 1.9 against 1.10 is older as numbers since 9 < 10, 1.0.0 equals 1.0, and as text
    // 1.10 sorts before 1.9.
    const struct {
        const char* Name;
        QByteArray PublicKey;
        QByteArray Signature;
        QString Installed;
        TwuVersionFormat Format;
        TwuReleaseRefusal Refusal;
        QString Version;
    } cases[] = {
        {"accepted", Key.PublicKeyText(), good, "1.0", vfStandard, TwuReleaseRefusal::None, "2.0"},
        {"no key", {}, good, "1.0", vfStandard, TwuReleaseRefusal::NoKey, {}},
        {"no signature",
         Key.PublicKeyText(),
         {},
         "1.0",
         vfStandard,
         TwuReleaseRefusal::NoSignature,
         {}},
        {"legacy signature",
         Key.PublicKeyText(),
         Key.Sign(Release, "Velora 2.0", true),
         "1.0",
         vfStandard,
         TwuReleaseRefusal::NoSignature,
         {}},
        {"another key",
         Key.PublicKeyText(),
         other.Sign(Release, "Velora 2.0"),
         "1.0",
         vfStandard,
         TwuReleaseRefusal::BadSignature,
         {}},
        {"comment changed",
         Key.PublicKeyText(),
         QByteArray(good).replace("2.0 ", "9.0 "),
         "1.0",
         vfStandard,
         TwuReleaseRefusal::BadSignature,
         {}},
        {"no version",
         Key.PublicKeyText(),
         Key.Sign(Release, "timestamp:1"),
         "1.0",
         vfStandard,
         TwuReleaseRefusal::NoVersion,
         {}},
        {"older", Key.PublicKeyText(), Key.Sign(Release, "Velora 1.9"), "1.10", vfStandard,
         TwuReleaseRefusal::NotNewer, "1.9"},
        {"the same", Key.PublicKeyText(), Key.Sign(Release, "Velora 1.0.0"), "1.0", vfStandard,
         TwuReleaseRefusal::NotNewer, "1.0.0"},
        // The installed program's own rule compares.
        {"newer as numbers", Key.PublicKeyText(), Key.Sign(Release, "Velora 1.10"), "1.9",
         vfStandard, TwuReleaseRefusal::None, "1.10"},
        {"older as text", Key.PublicKeyText(), Key.Sign(Release, "Velora 1.10"), "1.9", vfString,
         TwuReleaseRefusal::NotNewer, "1.10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TwuSignedRelease release =
            TwuSignedRelease::Check(c.PublicKey, c.Signature, c.Installed, c.Format);
        EXPECT_EQ(release.Refusal(), c.Refusal);
        EXPECT_EQ(release.Accepted(), c.Refusal == TwuReleaseRefusal::None);
        // Version is filled once the comment has verified and named one, even when that version is
        // refused as not newer.
        EXPECT_EQ(release.Version(), c.Version);
        // A refusal text exists exactly when the release is refused.
        EXPECT_EQ(release.RefusalText().isEmpty(), release.Accepted());
    }
    // Comment is known only after the signature verifies: a refused version still keeps its
    // comment, a changed comment does not.
    EXPECT_EQ(Check(good).Comment(), "Velora 2.0 2026-12-20");
    EXPECT_EQ(Check(Key.Sign(Release, "Velora 1.0")).Comment(), "Velora 1.0")
        << "a verified comment is known even when its version is refused";
    EXPECT_TRUE(Check(QByteArray(good).replace("2.0 ", "9.0 ")).Comment().isEmpty());
    // The refusal text names both the signed and the installed version.
    EXPECT_EQ(Check(Key.Sign(Release, "Velora 0.9"), "1.0").RefusalText(),
              "Aktualizace nebyla stažena: podepsaná verze 0.9 není novější než nainstalovaná "
              "verze 1.0.");
}

TEST_F(SignedReleaseTest, OnlyAnAcceptedReleaseVerifiesAFileAndOnlyItsOwn) {
    QTemporaryDir folder;
    // Returns the path written, so the checks below can name the files directly.
    const auto write = [&](const QString& name, const QByteArray& content) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    };
    const QString release = write("release", Release);
    const QString other = write("other", Release + "x");
    EXPECT_TRUE(Check(Key.Sign(Release, "Velora 2.0")).VerifiesFile(release));
    // A file one byte longer than the signed release fails.
    EXPECT_FALSE(Check(Key.Sign(Release, "Velora 2.0")).VerifiesFile(other));
    // A verified signature whose version was refused verifies no file, and a default-constructed
    // release verifies none at all.
    EXPECT_FALSE(Check(Key.Sign(Release, "Velora 1.0")).VerifiesFile(release));
    EXPECT_FALSE(TwuSignedRelease().VerifiesFile(release));
}

} // namespace
