// SCRAM and PLAIN through GNU SASL, against the published test vectors.

#include "SaslClient.h"

#include "ScramServerFirst.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <cstring>
#include <gtest/gtest.h>

// The library draws the client nonce from here; tests set the bytes so that the
// published exchanges can be replayed exactly. Empty: the library's own kind of
// random bytes are not needed by any test, zeros do.
static QByteArray NextNonce;

// Stands in for the library's nonce source: it zero-fills the whole buffer, then copies as many
// bytes of NextNonce as fit, so a short NextNonce leaves trailing zeros and a long one is cut to
// datalen; returning 0 reports success.
extern "C" int gsasl_nonce(char* data, size_t datalen) {
    std::memset(data, 0, datalen);
    // std::min keeps the copy within both the library's buffer and NextNonce.
    std::memcpy(data, NextNonce.constData(), std::min(datalen, size_t(NextNonce.size())));
    return 0;
}

namespace {

// An independent SCRAM computation from Qt's primitives; checked against the
// published vectors below before it checks the client.
struct TScramReference {
    // Inputs of one exchange; the two bare messages and ServerFirst are exactly the texts that the
    // authentication message joins.
    QCryptographicHash::Algorithm Hash;
    QByteArray Password, Salt, ClientFirstBare, ServerFirst, ClientFinalBare;
    int Iterations;

    // Qt's hash takes the message first and the key second, so the arguments are swapped here to
    // read as HMAC(key, data).
    QByteArray Hmac(const QByteArray& Key, const QByteArray& Data) const {
        return QMessageAuthenticationCode::hash(Data, Key, Hash);
    }
    // PBKDF2 with an output as long as one digest of the chosen hash, so the keys derived from it
    // have digest length too.
    QByteArray Salted() const {
        return QPasswordDigestor::deriveKeyPbkdf2(Hash, Password, Salt, Iterations,
                                                  QCryptographicHash::hashLength(Hash));
    }
    QByteArray AuthMessage() const {
        return ClientFirstBare + ',' + ServerFirst + ',' + ClientFinalBare;
    }
    // ClientKey is HMAC(salted, "Client Key"); the signature is HMAC keyed by the hash of
    // ClientKey over the authentication message; both are one digest long, so the byte-wise XOR
    // covers every byte before base64 encoding.
    QByteArray Proof() const {
        const QByteArray clientKey = Hmac(Salted(), "Client Key");
        const QByteArray signature = Hmac(QCryptographicHash::hash(clientKey, Hash), AuthMessage());
        QByteArray proof = clientKey;
        for (int i = 0; i < proof.size(); ++i)
            proof[i] = char(proof[i] ^ signature[i]);
        return proof.toBase64();
    }
    // Server key is HMAC(salted, "Server Key"), and the base64 of its HMAC over the authentication
    // message is what the client must find after "v=".
    QByteArray ServerSignature() const {
        return Hmac(Hmac(Salted(), "Server Key"), AuthMessage()).toBase64();
    }
};

// ClientNonce is the nonce text as sent in the first message, and Salt is the base64 text as it
// appears after "s=".
struct TVector {
    const char* Mechanism;
    QCryptographicHash::Algorithm Hash;
    QByteArray ClientNonce, ServerFirst, ClientFinal, ServerFinal, Salt;
};

// RFC 5802 section 5 and RFC 7677 section 3; user "user", password "pencil".
const TVector Rfc5802{
    "SCRAM-SHA-1",
    QCryptographicHash::Sha1,
    "fyko+d2lbbFgONRv9qkxdawL",
    "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096",
    "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=",
    "v=rmF9pqV8S7suAoZWja4dJRkFsKQ=",
    "QSXCR+Q6sek8bf92"};
const TVector Rfc7677{
    "SCRAM-SHA-256",
    QCryptographicHash::Sha256,
    "rOprNGfwEbeRWgbNEkqO",
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096",
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+"
    "Ute9ytag9zjfMHgsqmmiz7AndVQ=",
    "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=",
    "W22ZaJ0SNY7soEsUEjb6gQ=="};

// The combined nonce runs from offset 2, just past "r=", up to the first comma; with the SHA-1
// vector that yields the client nonce followed by the server's part. Password and count are fixed
// here and the count in ServerFirst is not read, so callers with other logins overwrite the
// fields.
TScramReference ReferenceFor(const TVector& V, const QByteArray& ClientNonce,
                             const QByteArray& ServerFirst) {
    const QByteArray nonce = ServerFirst.mid(2, ServerFirst.indexOf(',') - 2);
    return {V.Hash,
            "pencil",
            QByteArray::fromBase64(V.Salt),
            "n=user,r=" + ClientNonce,
            ServerFirst,
            "c=biws,r=" + nonce,
            4096};
}

// The reference is checked against both published exchanges first, so a later mismatch with the
// client cannot come from the reference itself.
TEST(ScramReference, ReproducesThePublishedVectors) {
    for (const TVector* v : {&Rfc5802, &Rfc7677}) {
        SCOPED_TRACE(v->Mechanism);
        const TScramReference ref = ReferenceFor(*v, v->ClientNonce, v->ServerFirst);
        EXPECT_EQ(ref.ClientFinalBare + ",p=" + ref.Proof(), v->ClientFinal);
        EXPECT_EQ("v=" + ref.ServerSignature(), v->ServerFinal);
    }
}

// The vector's 24-character nonce decodes to 18 bytes; the expected first message shows the client
// base64-encodes the drawn bytes, which gives back the vector's text.
TEST(SaslClient, ReplaysTheScramSha1Vector) {
    NextNonce = QByteArray::fromBase64(Rfc5802.ClientNonce);
    TSaslClient client(QStringLiteral("SCRAM-SHA-1"), QStringLiteral("user"),
                       QStringLiteral("pencil"));
    // value_or turns a missing response into the text "none", so a failure shows up as an ordinary
    // mismatch.
    EXPECT_EQ(client.Start().value_or("none"), "n,,n=user,r=" + Rfc5802.ClientNonce);
    EXPECT_EQ(client.Step(Rfc5802.ServerFirst).value_or("none"), Rfc5802.ClientFinal);
    EXPECT_TRUE(client.Finish(Rfc5802.ServerFinal));
}

// The SHA-256 vector's nonce is shorter than the ones the library draws, so the
// exchange runs with a drawn nonce and the vector's salt, count and password, and is
// checked by the reference computation.
TEST(SaslClient, ScramSha256MatchesTheReference) {
    // 18 bytes encode to 24 base64 characters, matching the length of the nonce the SHA-1 vector
    // uses.
    NextNonce = QByteArray(18, '\x5a');
    const QByteArray clientNonce = NextNonce.toBase64();
    TSaslClient client(QStringLiteral("SCRAM-SHA-256"), QStringLiteral("user"),
                       QStringLiteral("pencil"));
    EXPECT_EQ(client.Start().value_or("none"), "n,,n=user,r=" + clientNonce);
    // The server's message must continue the client nonce with its own characters and carries the
    // vector's salt and count.
    const QByteArray serverFirst = "r=" + clientNonce + "%hvYDpWUa2,s=" + Rfc7677.Salt + ",i=4096";
    const TScramReference ref = ReferenceFor(Rfc7677, clientNonce, serverFirst);
    EXPECT_EQ(client.Step(serverFirst).value_or("none"), ref.ClientFinalBare + ",p=" + ref.Proof());
    EXPECT_TRUE(client.Finish("v=" + ref.ServerSignature()));
}

// A login again with the same password, salt and count may reuse the salted password
// of the last one; any change of the three must derive it anew.
TEST(SaslClient, KeptSaltedPasswordServesOnlyTheSameLogin) {
    // Consecutive rows change the password, go back to the first login, then change the salt, then
    // the count; the reference derives afresh every time, so a reused salted password would show
    // up as a wrong proof.
    const struct {
        QByteArray Password, Salt;
        int Iterations;
    } logins[] = {
        {"pencil", Rfc5802.Salt, 4096},   {"pencil2", Rfc5802.Salt, 4096},
        {"pencil", Rfc5802.Salt, 4096},   {"pencil", "c2FsdHNhbHQ=", 4096},
        {"pencil", "c2FsdHNhbHQ=", 4097},
    };
    for (const auto& login : logins) {
        SCOPED_TRACE(
            (login.Password + ' ' + login.Salt + ' ' + QByteArray::number(login.Iterations))
                .toStdString());
        // Each client draws its own nonce, so NextNonce is set again before every construction.
        NextNonce = QByteArray::fromBase64(Rfc5802.ClientNonce);
        TSaslClient client(QStringLiteral("SCRAM-SHA-1"), QStringLiteral("user"),
                           QString::fromUtf8(login.Password));
        ASSERT_TRUE(client.Start());
        const QByteArray serverFirst = "r=" + Rfc5802.ClientNonce +
                                       "3rfcNHYJY1ZVvWVs7j,s=" + login.Salt +
                                       ",i=" + QByteArray::number(login.Iterations);
        // ReferenceFor fixes the password, the salt and the count of 4096, so all three are
        // replaced with this login's values.
        TScramReference ref = ReferenceFor(Rfc5802, Rfc5802.ClientNonce, serverFirst);
        ref.Password = login.Password;
        ref.Salt = QByteArray::fromBase64(login.Salt);
        ref.Iterations = login.Iterations;
        EXPECT_EQ(client.Step(serverFirst).value_or("none"),
                  ref.ClientFinalBare + ",p=" + ref.Proof());
        EXPECT_TRUE(client.Finish("v=" + ref.ServerSignature()));
    }
}

// Each case has to make Finish fail after a correct first round: a signature that does not match,
// no server proof at all, and an error reply.
TEST(SaslClient, ServerProofIsRequired) {
    struct TCase {
        const char* Name;
        QByteArray Final; // given to Finish; empty = bare success
    } cases[] = {
        {"wrong signature", "v=AAAAAAAAAAAAAAAAAAAAAAAAAAA="},
        {"bare success", ""},
        {"server error", "e=other-error"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        NextNonce = QByteArray::fromBase64(Rfc5802.ClientNonce);
        TSaslClient client(QStringLiteral("SCRAM-SHA-1"), QStringLiteral("user"),
                           QStringLiteral("pencil"));
        ASSERT_TRUE(client.Start());
        ASSERT_TRUE(client.Step(Rfc5802.ServerFirst));
        EXPECT_FALSE(client.Finish(c.Final));
    }
}

// The server's final message may come as a challenge: Step then answers with an empty response,
// and Finish with no data succeeds because the signature was already accepted in that step.
TEST(SaslClient, ServerFinalAsChallengeThenBareSuccess) {
    NextNonce = QByteArray::fromBase64(Rfc5802.ClientNonce);
    TSaslClient client(QStringLiteral("SCRAM-SHA-1"), QStringLiteral("user"),
                       QStringLiteral("pencil"));
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(client.Step(Rfc5802.ServerFirst));
    EXPECT_EQ(client.Step(Rfc5802.ServerFinal).value_or("none"), QByteArray());
    EXPECT_TRUE(client.Finish({}));
}

// 18 bytes of this value give a client nonce that the vector's "r=" does not start with, so Step
// must refuse; a message that does not parse is refused too.
TEST(SaslClient, ServerFirstThatDoesNotContinueOurNonceIsRefused) {
    NextNonce = QByteArray(18, '\x01');
    TSaslClient client(QStringLiteral("SCRAM-SHA-1"), QStringLiteral("user"),
                       QStringLiteral("pencil"));
    ASSERT_TRUE(client.Start());
    EXPECT_FALSE(client.Step(Rfc5802.ServerFirst));
    EXPECT_FALSE(client.Step("garbage"));
}

// Only the count differs from the published message, so the refusal comes from the count alone.
TEST(SaslClient, ServerFirstAskingForEndlessRoundsIsRefused) {
    NextNonce = QByteArray::fromBase64(Rfc5802.ClientNonce);
    TSaslClient client(QStringLiteral("SCRAM-SHA-1"), QStringLiteral("user"),
                       QStringLiteral("pencil"));
    ASSERT_TRUE(client.Start());
    QByteArray greedy = Rfc5802.ServerFirst;
    greedy.replace("i=4096", "i=2000000000");
    EXPECT_FALSE(client.Step(greedy));
}

// Only plain decimal digits are accepted, with r= first and non-empty, s= next and i= after it;
// values past 64 bits saturate to UINT64_MAX instead of wrapping, and zero, signs, spaces,
// trailing characters and an empty count are refused.
TEST(ScramServerFirst, ReadsTheCountAsAnUnsignedNumber) {
    const struct {
        QByteArray Message;
        std::optional<uint64_t> Iterations; // nothing: refused
    } cases[] = {
        {"r=abc,s=c2FsdA==,i=4096", 4096},
        {"r=abc,s=c2FsdA==,i=4096,x=extension", 4096},
        {"r=abc,s=c2FsdA==,i=9223372036854775808", 9223372036854775808ull},
        // Beyond 64 bits it stays at the largest count: above any cap, not wrapped.
        {"r=abc,s=c2FsdA==,i=18446744073709551616", UINT64_MAX},
        {"r=abc,s=c2FsdA==,i=36893488147419103232", UINT64_MAX},
        {"r=abc,s=c2FsdA==,i=0", {}},
        {"r=abc,s=c2FsdA==,i=-1", {}},
        {"r=abc,s=c2FsdA==,i=+4096", {}},
        {"r=abc,s=c2FsdA==,i= 4096", {}},
        {"r=abc,s=c2FsdA==,i=4096x", {}},
        {"r=abc,s=c2FsdA==,i=", {}},
        {"m=ext,r=abc,s=c2FsdA==,i=4096", {}},
        {"s=c2FsdA==,r=abc,i=4096", {}},
        {"r=,s=c2FsdA==,i=4096", {}},
        {"r=abc,i=4096", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        QString error;
        const std::optional<TScramServerFirst> first = ParseScramServerFirst(c.Message, &error);
        // ASSERT stops the test on a mismatch, so *c.Iterations below is only read when a count
        // was expected.
        ASSERT_EQ(first.has_value(), c.Iterations.has_value()) << c.Message.constData();
        if (first)
            EXPECT_EQ(first->Iterations, *c.Iterations) << c.Message.constData();
        else
            EXPECT_FALSE(error.isEmpty()) << c.Message.constData();
    }
}

// Both cap plus one and 2^63 must fail with TooCostly set, which tells cost refusals apart from
// malformed messages; a count exactly at the cap is accepted and leaves TooCostly false.
TEST(SaslClient, CountAboveTheCapIsTooCostlyAndTheCapItselfIsNot) {
    for (const uint64_t count : {TSaslClient::MaxScramIterations + 1, uint64_t(1) << 63}) {
        NextNonce = QByteArray::fromBase64(Rfc5802.ClientNonce);
        TSaslClient client(QStringLiteral("SCRAM-SHA-1"), QStringLiteral("user"),
                           QStringLiteral("pencil"));
        ASSERT_TRUE(client.Start());
        QByteArray greedy = Rfc5802.ServerFirst;
        greedy.replace("i=4096", "i=" + QByteArray::number(qulonglong(count)));
        EXPECT_FALSE(client.Step(greedy));
        EXPECT_TRUE(client.TooCostly()) << count;
    }
    NextNonce = QByteArray::fromBase64(Rfc5802.ClientNonce);
    TSaslClient client(QStringLiteral("SCRAM-SHA-1"), QStringLiteral("user"),
                       QStringLiteral("pencil"));
    ASSERT_TRUE(client.Start());
    QByteArray atCap = Rfc5802.ServerFirst;
    atCap.replace("i=4096", "i=" + QByteArray::number(qulonglong(TSaslClient::MaxScramIterations)));
    EXPECT_TRUE(client.Step(atCap));
    EXPECT_FALSE(client.TooCostly());
}

// The PLAIN response is an empty authorization identity, NUL, the user, NUL, then the password
// after SASLprep: 1 + 12 + 1 + 2 = 16 bytes, with the soft hyphen removed.
TEST(SaslClient, PlainIsOneInitialResponseWithSaslprep) {
    TSaslClient client(QStringLiteral("PLAIN"), QStringLiteral("420111111111"),
                       QStringLiteral("I\u00ADX")); // soft hyphen is mapped to nothing
    EXPECT_EQ(client.Start().value_or("none"), QByteArray("\0"
                                                          "420111111111\0"
                                                          "IX",
                                                          16));
    // PLAIN has no server proof to check, so Finish with no data succeeds.
    EXPECT_TRUE(client.Finish({}));
}

// A control character in the password is refused by SASLprep, so Start fails and Error explains
// why.
TEST(SaslClient, PasswordThatSaslprepRefusesDoesNotStart) {
    TSaslClient client(QStringLiteral("SCRAM-SHA-256"), QStringLiteral("user"),
                       QStringLiteral("bell\u0007"));
    EXPECT_FALSE(client.Start());
    EXPECT_FALSE(client.Error().isEmpty());
}

// In the SCRAM user name a comma becomes "=2C" and an equals sign "=3D", so "a,b=c" is sent as
// "a=2Cb=3Dc".
TEST(SaslClient, ScramEscapesTheUserName) {
    NextNonce = QByteArray(18, '\0');
    TSaslClient client(QStringLiteral("SCRAM-SHA-256"), QStringLiteral("a,b=c"),
                       QStringLiteral("x"));
    EXPECT_TRUE(client.Start().value_or("none").startsWith("n,,n=a=2Cb=3Dc,r="));
}

// SCRAM-SHA-256 wins over SHA-1, lower-case offers are matched and returned in upper case,
// DIGEST-MD5 is taken over PLAIN, PLAIN only on an encrypted link, and an offer of only -PLUS and
// EXTERNAL gives an empty choice.
TEST(ChooseSaslMechanism, StrongestOfferedAndPlainOnlyEncrypted) {
    const struct {
        QStringList Offered;
        bool Encrypted;
        const char* Chosen;
    } cases[] = {
        {{"PLAIN", "DIGEST-MD5", "SCRAM-SHA-1", "SCRAM-SHA-256"}, false, "SCRAM-SHA-256"},
        {{"plain", "scram-sha-1"}, false, "SCRAM-SHA-1"},
        {{"PLAIN", "DIGEST-MD5"}, true, "DIGEST-MD5"},
        {{"PLAIN", "X-OAUTH2"}, true, "PLAIN"},
        {{"PLAIN", "X-OAUTH2"}, false, ""},
        {{"SCRAM-SHA-1-PLUS", "EXTERNAL"}, true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseSaslMechanism(c.Offered, c.Encrypted), QString::fromLatin1(c.Chosen))
            << c.Offered.join(u' ').toStdString();
}

} // namespace
