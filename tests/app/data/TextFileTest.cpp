/*
 * Tests the text-file layer from the bytes up: SplitLines on each mix of line ends, EncodeTextFile
 * and DecodeTextFile as a pair, then WriteTextFile and ReadTextFile in a real temporary folder.
 * Decoding picks the encoding from a leading mark, and where there is none it reads each line on
 * its own as UTF-8 or, failing that, as Windows-1250. Encoding the decoded lines again must give
 * the same bytes for each marked encoding, and UTF-8 where Windows-1250 was read. The file tests
 * check that a write replaces the file through a temporary one, that a failed write throws
 * std::runtime_error and leaves the old contents whole, and that a link owned by another user is
 * refused.
 */
#include "TextFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Text is the input and Lines the expected result; a final line end adds no empty last line, so
// "a\r\n" gives {"a"} and "\r\n" gives {""}.
struct SplitCase {
    const char* Text;
    QStringList Lines;
};

class LineSplit : public testing::TestWithParam<SplitCase> {};

// "a\n\rb" is LF and then CR, two ends, so an empty line sits between a and b; "a\r\r\nb" is CR
// and then the pair CR LF, also two ends.
TEST_P(LineSplit, CrLfAndCrLfEachEndALine) {
    EXPECT_EQ(SplitLines(QString::fromUtf8(GetParam().Text)), GetParam().Lines) << GetParam().Text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineSplit,
    testing::Values(SplitCase{"", {}}, SplitCase{"a", {"a"}}, SplitCase{"a\r\n", {"a"}},
                    SplitCase{"a\r\nb\r\n", {"a", "b"}}, SplitCase{"a\nb\rc", {"a", "b", "c"}},
                    SplitCase{"a\n\rb", {"a", "", "b"}}, SplitCase{"a\r\r\nb", {"a", "", "b"}},
                    SplitCase{"\r\n", {""}}, SplitCase{"x=1\r\n\r\ny=2", {"x=1", "", "y=2"}}));

// The last line is empty, so a round trip must keep a final empty entry apart from the trailing
// line end, and the non-ASCII name makes each encoding's bytes differ.
const QStringList kLines = {QStringLiteral("10.12.26 9:05:01_kdo=111"),
                            QStringLiteral("10.12.26 9:05:01_nazev=Účetní oddělení"),
                            QStringLiteral("")};

// Prefix is what the encoded bytes must begin with: the mark, if any, then the start of kLines[0].
struct EncodingCase {
    TTextEncoding Encoding;
    QByteArray Prefix;
};

class Encodings : public testing::TestWithParam<EncodingCase> {};

// The mark written must be the one recognized, the lines must come back equal, and encoding them
// again must give the very same bytes.
TEST_P(Encodings, MarkIsReadAndWrittenBack) {
    const EncodingCase& c = GetParam();
    const QByteArray bytes = EncodeTextFile(kLines, c.Encoding);
    EXPECT_TRUE(bytes.startsWith(c.Prefix));
    const TTextFile decoded = DecodeTextFile(bytes);
    EXPECT_EQ(decoded.Encoding, c.Encoding);
    EXPECT_EQ(decoded.Lines, kLines);
    EXPECT_EQ(EncodeTextFile(decoded.Lines, decoded.Encoding), bytes);
}

// The UTF-16 prefixes take an explicit length of 4 because they contain zero bytes; after the mark
// comes the first character of kLines[0] in each byte order.
INSTANTIATE_TEST_SUITE_P(
    Table, Encodings,
    testing::Values(EncodingCase{TTextEncoding::Locale, "10.12.26"},
                    EncodingCase{TTextEncoding::Utf8Bom, "\xEF\xBB\xBF"
                                                         "10.12.26"},
                    EncodingCase{TTextEncoding::Utf16LE, QByteArray("\xFF\xFE\x31\x00", 4)},
                    EncodingCase{TTextEncoding::Utf16BE, QByteArray("\xFE\xFF\x00\x31", 4)}));

// Name only labels the case in gtest output, through PrintTo.
struct LegacyCase {
    const char* Name;
    QByteArray Bytes;  // the file as found
    QStringList Lines; // as read
    QByteArray Saved;  // as written back
};

// Lets gtest print the case's name instead of the raw bytes of the struct.
void PrintTo(const LegacyCase& c, std::ostream* out) {
    *out << c.Name;
}

class LegacyLines : public testing::TestWithParam<LegacyCase> {};

// Saved shows that lines read as Windows-1250 are written back as UTF-8, not in their old
// single-byte form.
TEST_P(LegacyLines, LinesThatAreNotUtf8AreReadAsWindows1250) {
    const TTextFile file = DecodeTextFile(GetParam().Bytes);
    EXPECT_EQ(file.Lines, GetParam().Lines);
    EXPECT_EQ(EncodeTextFile(file.Lines, file.Encoding), GetParam().Saved);
}

// EachLineOnItsOwn mixes a UTF-8 line with Windows-1250 lines, so the choice is made per line; an
// overlong form and a sequence cut by the line end do not count as UTF-8; a mark after the first
// line stays a character; and a NUL byte is kept, which needs QByteArray's length of 6.
INSTANTIATE_TEST_SUITE_P(
    Table, LegacyLines,
    testing::Values(
        LegacyCase{"Windows1250Line",
                   "T_nazev=\xDA\xE8"
                   "etn\xED odd\xEClen\xED\r\n",
                   {"T_nazev=Účetní oddělení"},
                   "T_nazev=\xC3\x9A\xC4\x8D"
                   "etn\xC3\xAD "
                   "odd\xC4\x9Blen\xC3\xAD\r\n"},
        LegacyCase{"Utf8StaysByteForByte",
                   "a=\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD\r\n",
                   {"a=žluťoučký"},
                   "a=\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD\r\n"},
        LegacyCase{"EachLineOnItsOwn",
                   "a=\xC5\xA0imon\r\nb=\x8Aimon\r\nc=\x9A\x9E\r\n",
                   {"a=Šimon", "b=Šimon", "c=šž"},
                   "a=\xC5\xA0imon\r\nb=\xC5\xA0imon\r\nc=\xC5\xA1\xC5\xBE\r\n"},
        LegacyCase{"OverlongUtf8IsNoUtf8", "a=\xC0\xAF\r\n", {"a=ŔŻ"}, "a=\xC5\x94\xC5\xBB\r\n"},
        LegacyCase{"SequenceCutAtTheLineEnd",
                   "a=\xC5\r\nb=\xA0\n",
                   {"a=Ĺ", "b=\u00A0"},
                   "a=\xC4\xB9\r\nb=\xC2\xA0\r\n"},
        LegacyCase{"MarkInsideTheTextIsKept",
                   "a\r\n\xEF\xBB\xBF"
                   "b\r\n",
                   {"a", QChar(0xFEFF) + QString("b")},
                   "a\r\n\xEF\xBB\xBF"
                   "b\r\n"},
        LegacyCase{
            "MarkedUtf8FileToo", "\xEF\xBB\xBFn=\xE8\r\n", {"n=č"}, "\xEF\xBB\xBFn=\xC4\x8D\r\n"},
        LegacyCase{"NulIsACharacter",
                   QByteArray("n=\0x\r\n", 6),
                   {QString("n=") + QChar(0) + "x"},
                   QByteArray("n=\0x\r\n", 6)}));

// An empty list encodes to no bytes at all, not to a lone CR LF.
TEST(TextFile, LocaleEncodingIsUtf8WithCrLfAndNoMark) {
    EXPECT_EQ(EncodeTextFile({QStringLiteral("č=1"), QStringLiteral("b")}, TTextEncoding::Locale),
              QByteArray("\xC4\x8D=1\r\nb\r\n"));
    EXPECT_EQ(EncodeTextFile(QStringList(), TTextEncoding::Locale), QByteArray());
}

// A line that begins with U+FEFF can become the first one when the lines before it are
// deleted; written first in a file without a mark it would be read as the mark.
TEST(TextFile, MarkOpeningAFileWithoutOneIsLeftOut) {
    const QStringList lines = {QChar(0xFEFF) + QStringLiteral("a=1"),
                               QChar(0xFEFF) + QStringLiteral("b")};
    // Only the mark that would open the file is dropped; the second line keeps its U+FEFF. Utf8Bom
    // writes its own mark first, so both lines come back whole.
    const QByteArray written = EncodeTextFile(lines, TTextEncoding::Locale);
    EXPECT_EQ(written, QByteArray("a=1\r\n\xEF\xBB\xBF"
                                  "b\r\n"));
    const TTextFile reread = DecodeTextFile(written);
    EXPECT_EQ(reread.Encoding, TTextEncoding::Locale);
    EXPECT_EQ(reread.Lines, (QStringList{QStringLiteral("a=1"), lines[1]}));
    EXPECT_EQ(DecodeTextFile(EncodeTextFile(lines, TTextEncoding::Utf8Bom)).Lines, lines);
}

TEST(TextFile, WritesThroughATemporaryFileAndLeavesNoneBehind) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("historie.dat"));
    // The first write creates the file, so the second replaces an existing one; the listing
    // includes hidden names, so a leftover temporary file would show.
    WriteTextFile(path, {QStringLiteral("old")}, TTextEncoding::Locale);
    WriteTextFile(path, kLines, TTextEncoding::Utf8Bom);
    EXPECT_EQ(ReadTextFile(path).Lines, kLines);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("historie.dat")});
}

// A full disk, simulated by a file size limit: the write fails, the error
// says so, and the old history is still there, whole.
TEST(TextFile, FailedWriteThrowsAndKeepsTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("historie.dat"));
    WriteTextFile(path, kLines, TTextEncoding::Locale);
    const QByteArray before = EncodeTextFile(kLines, TTextEncoding::Locale);

    // 2000 lines of about 26 bytes each come to far more than the 4096-byte limit, so the write
    // must fail partway.
    QStringList many;
    for (int i = 0; i < 2000; ++i)
        many << QStringLiteral("10.12.26 9:05:%1_kdo=111").arg(i);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Without this, crossing the limit raises SIGXFSZ and ends the test process; with it ignored,
    // the write returns an error.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    // Only the soft limit is lowered, so the saved limits can be restored right after.
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(WriteTextFile(path, many, TTextEncoding::Locale), std::runtime_error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // before is the encoding of kLines, exactly what the first write put there.
    EXPECT_EQ(file.readAll(), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("historie.dat")});
}

TEST(TextFile, UnreadableFileThrowsWithThePath) {
    QTemporaryDir dir;
    try {
        // A folder cannot be read as a file; the message must then contain the path.
        ReadTextFile(dir.path());
        FAIL() << "a folder was read as a file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf(dir.path()), -1) << e.what();
    }
}

} // namespace

namespace {

// A link planted by someone else would make the program overwrite whatever it points at.
TEST(TextFile, LinkOfAnotherUserIsNotWrittenThrough) {
    // Giving the link to another user with lchown needs root, so other users skip.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a link to another user needs root";
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral(".bashrc"));
    const QString link = dir.filePath(QStringLiteral("historie.dat"));
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("alias ls='ls -F'\n");
    }
    ASSERT_TRUE(QFile::link(target, link));
    // lchown changes the owner of the link itself, not its target, to uid and gid 65534, a user
    // other than root, who runs the test.
    ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), 65534, 65534), 0);
    EXPECT_THROW(WriteTextFile(link, {QStringLiteral("x=$(id)")}, TTextEncoding::Locale),
                 std::runtime_error);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The refused write must leave the target's contents unchanged.
    EXPECT_EQ(file.readAll(), "alias ls='ls -F'\n");
    // The user's own link is the user's choice.
    ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), 0, 0), 0);
    // Owned by root again, the same link is accepted.
    EXPECT_NO_THROW(WriteTextFile(link, {QStringLiteral("a=1")}, TTextEncoding::Locale));
}

} // namespace
