// The signature check against files signed by the real minisign tool.
#include "wuMinisign.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each test has its own temporary folder with a new key pair and a 100003-byte file, so no test
// sees another's keys or signatures.
class MinisignTest : public testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("minisign")).isEmpty())
            GTEST_SKIP() << "minisign is installed by scripts/setup";
        // -W leaves the secret key without a password, so the signing calls below run unattended.
        ASSERT_TRUE(Minisign({"-G", "-W", "-p", Path("key.pub"), "-s", Path("key.sec")}));
        Write("file", QByteArray(100000, 'f') + "end");
    }

    QString Path(const QString& name) const { return QDir(Folder.path()).filePath(name); }
    QByteArray Read(const QString& name) const {
        QFile file(Path(name));
        // An unreadable file gives empty text, which each Parse is expected to refuse.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void Write(const QString& name, const QByteArray& content) const {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    bool Minisign(const QStringList& arguments) const {
        QProcess process;
        process.start(QStringLiteral("minisign"), arguments);
        // Waits up to 30 seconds; a timeout and a non-zero exit both count as failure.
        return process.waitForFinished(30000) && process.exitCode() == 0;
    }
    bool Verify(const QByteArray& signature, const QString& file = QStringLiteral("file")) const {
        const auto key = TwuMinisignPublicKey::Parse(Read("key.pub"));
        const auto parsed = TwuMinisignSignature::Parse(signature);
        // A text that does not parse gives a false result, never an error.
        return key && parsed && wuMinisignVerifyFile(*key, *parsed, Path(file));
    }

    QTemporaryDir Folder;
};

TEST_F(MinisignTest, PrehashedSignatureOfTheToolIsAcceptedAndItsCommentBoundToIt) {
    ASSERT_TRUE(Minisign({"-S", "-s", Path("key.sec"), "-m", Path("file"), "-t", "Velora 2.0"}));
    EXPECT_TRUE(Verify(Read("file.minisig")));
    // One byte changed in the file, or in the signed comment: refused.
    QByteArray tampered = Read("file");
    tampered[5] = 'x';
    Write("tampered", tampered);
    EXPECT_FALSE(Verify(Read("file.minisig"), QStringLiteral("tampered")));
    // Inserting one character into the signed comment breaks the global signature even though the
    // file itself is unchanged.
    EXPECT_FALSE(Verify(Read("file.minisig").replace("trusted comment: ", "trusted comment: X")));
    const auto signature = TwuMinisignSignature::Parse(Read("file.minisig"));
    EXPECT_EQ(signature->TrustedComment, "Velora 2.0");
    // The comment alone verifies without the file, and only as signed.
    const auto key = TwuMinisignPublicKey::Parse(Read("key.pub"));
    EXPECT_TRUE(wuMinisignVerifyComment(*key, *signature));
    TwuMinisignSignature changed = *signature;
    changed.TrustedComment = "Velora 9.0";
    EXPECT_FALSE(wuMinisignVerifyComment(*key, changed));
    // The key line alone is a key too.
    EXPECT_TRUE(TwuMinisignPublicKey::Parse(Read("key.pub").split('\n').value(1)));
}

TEST_F(MinisignTest, LegacySignatureIsRefusedSoAHashFileCannotPassForTheRelease) {
    ASSERT_TRUE(
        Minisign({"-S", "-l", "-s", Path("key.sec"), "-m", Path("file"), "-x", Path("legacy")}));
    EXPECT_FALSE(TwuMinisignSignature::Parse(Read("legacy")));
    EXPECT_FALSE(Verify(Read("legacy")));

    // The release's own prehashed signature relabelled as legacy: its global
    // signature still holds, and a file of the release's 64-byte hash is what
    // it would sign.
    ASSERT_TRUE(Minisign({"-S", "-s", Path("key.sec"), "-m", Path("file")}));
    QList<QByteArray> lines = Read("file.minisig").split('\n');
    // The signature line decodes to bytes beginning with the algorithm tag "ED". Lowering its
    // second letter marks it legacy and leaves the signature bytes intact.
    QByteArray bytes = QByteArray::fromBase64(lines[1]);
    ASSERT_TRUE(bytes.startsWith("ED"));
    bytes[1] = 'd';
    lines[1] = bytes.toBase64();
    // The hash file holds the 64-byte BLAKE2b-512 digest of the release, which is exactly what the
    // prehashed signature covered. Only the refusal of the legacy form keeps it from passing.
    Write("hash", QCryptographicHash::hash(Read("file"), QCryptographicHash::Blake2b_512));
    EXPECT_FALSE(Verify(lines.join('\n'), QStringLiteral("hash")));
}

TEST_F(MinisignTest, MalformedTextsAreNoSignatureAndNoKey) {
    ASSERT_TRUE(Minisign({"-S", "-s", Path("key.sec"), "-m", Path("file")}));
    const QByteArray good = Read("file.minisig");
    const QList<QByteArray> lines = good.split('\n');
    // Each of these lacks something a signature needs: any text at all, its second half, the
    // trusted comment lines, a whole signature line, the trusted-comment label, or any content
    // besides line breaks.
    for (const QByteArray& bad :
         {QByteArray(), good.left(good.size() / 2), lines[0] + "\n" + lines[1] + "\n",
          QByteArray(good).replace(lines[1], lines[1].left(20)),
          QByteArray(good).replace("trusted comment: ", "comment: "), QByteArray("\n\n\n\n")})
        EXPECT_FALSE(TwuMinisignSignature::Parse(bad)) << bad.toStdString();
    // A key must be refused when it is empty, a bare three-character fragment, a signature, or the
    // secret key file.
    for (const QByteArray& bad : {QByteArray(), QByteArray("RWQ"), good, Read("key.sec")})
        EXPECT_FALSE(TwuMinisignPublicKey::Parse(bad)) << bad.left(40).toStdString();
}

} // namespace
