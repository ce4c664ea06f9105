#include "CallHistory.h"
#include "TextFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>

namespace {

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct FileCase {
    const char* name;
    QByteArray bytes;
};

void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

// Lines long enough that a file of them crosses the pieces the reader takes at a time, with
// a CR LF cut between two pieces somewhere.
QByteArray ManyLines(const char* ending) {
    QByteArray bytes;
    for (int i = 0; bytes.size() < 3 * 1024 * 1024; ++i)
        bytes +=
            "1.1.2026 8:00:" + QByteArray::number(i) + "_nazev=" + QByteArray(i % 97, 'x') + ending;
    return bytes;
}

// A CR LF whose CR ends one of the reader's pieces (a megabyte) and whose LF begins the next.
QByteArray CrLfAcrossPieces() {
    return "k=" + QByteArray((1 << 20) - 3, 'x') + "\r\nb=2\r\n";
}

class HistoryFile : public testing::TestWithParam<FileCase> {
protected:
    QTemporaryDir Dir;
    QString Path = Dir.filePath(QStringLiteral("historie.dat"));
};

// The compact reader and writer against the list ones: the same lines, encoding and verdict on
// the format, and the same bytes written back.
TEST_P(HistoryFile, ReadsAndWritesAsTheListDoes) {
    WriteBytes(Path, GetParam().bytes);
    const TTextFile list = DecodeTextFile(GetParam().bytes);
    const TTextLinesFile compact = ReadTextLines(Path);
    EXPECT_EQ(compact.Lines.size(), list.Lines.size());
    EXPECT_TRUE(compact.Lines == list.Lines);
    EXPECT_EQ(compact.Encoding, list.Encoding);
    EXPECT_EQ(compact.Canonical, list.Canonical);

    for (qsizetype i = 0; i < list.Lines.size(); ++i)
        ASSERT_EQ(compact.Lines.at(i), list.Lines[i]) << "line " << i;

    const QByteArray expected = EncodeTextFile(list.Lines, list.Encoding);
    EXPECT_EQ(EncodeTextFile(compact.Lines, compact.Encoding), expected);
    WriteTextFile(Path, compact.Lines, compact.Encoding);
    EXPECT_EQ(ReadBytes(Path), expected);
}

// Lines read from the file and then changed in every part (the first, one in the middle, the
// last; a line appended after them) hold what the list would, and write back as it would.
TEST_P(HistoryFile, ChangedAfterReadingAsTheListIs) {
    WriteBytes(Path, GetParam().bytes);
    QStringList list = DecodeTextFile(GetParam().bytes).Lines;
    TTextLines lines = ReadTextLines(Path).Lines;
    if (!list.isEmpty()) {
        const qsizetype middle = list.size() / 2;
        lines.replace(middle, QStringLiteral("střed=1"));
        list.replace(middle, QStringLiteral("střed=1"));
        lines.removeAt(0);
        list.removeAt(0);
    }
    if (!list.isEmpty()) {
        lines.replace(list.size() - 1, QStringLiteral("konec=Š"));
        list.replace(list.size() - 1, QStringLiteral("konec=Š"));
    }
    lines.append(QStringLiteral("nový=2"));
    list.append(QStringLiteral("nový=2"));
    EXPECT_TRUE(lines == list);
    // Appended to the file from the compact lines as from the list.
    const QString other = Dir.filePath(QStringLiteral("seznam.dat"));
    WriteBytes(other, GetParam().bytes);
    const qsizetype from = std::max<qsizetype>(0, list.size() - 2);
    AppendTextLines(other, list.mid(from), TTextEncoding::Locale);
    AppendTextLines(Path, lines, from, TTextEncoding::Locale);
    EXPECT_EQ(ReadBytes(Path), ReadBytes(other));
    for (qsizetype i = 0; i < list.size(); ++i)
        ASSERT_EQ(lines.at(i), list[i]) << "line " << i;
    WriteTextFile(Path, lines, TTextEncoding::Locale);
    EXPECT_EQ(ReadBytes(Path), EncodeTextFile(list, TTextEncoding::Locale));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HistoryFile,
    testing::Values(FileCase{"Empty", ""}, FileCase{"CrLf", "a=1\r\nb=2\r\n"},
                    FileCase{"LfAndCr", "a=1\nb=2\rc=3\r\n"},
                    FileCase{"NoEndingAtTheEnd", "a=1\r\nb=2"},
                    FileCase{"LoneCrAtTheEnd", "a=1\r\nb=2\nc=3\r"},
                    FileCase{"EmptyLines", "\r\n\r\n\n\ra\r\r\n"},
                    FileCase{"Windows1250Line", "a=\xC5\xA0imon\r\nb=\x8Aimon\r\n"},
                    FileCase{"Utf8Mark", "\xEF\xBB\xBFn=\xC4\x8D\r\n"},
                    FileCase{"MarkInsideTheText", "a\r\n\xEF\xBB\xBF"
                                                  "b\r\n"},
                    FileCase{"Utf16LE", QByteArray("\xFF\xFE"
                                                   "a\0=\0\r\0\n\0",
                                                   10)},
                    FileCase{"Utf16BELoneSurrogate", QByteArray("\xFE\xFF\xD8\x01\0=\0\r\0\n", 10)},
                    FileCase{"Nul", QByteArray("n=\0x\r\n", 6)},
                    FileCase{"ManyCrLfLines", ManyLines("\r\n")},
                    FileCase{"CrLfAcrossPieces", CrLfAcrossPieces()},
                    FileCase{"ManyLfLines", ManyLines("\n")}),
    [](const auto& info) { return std::string(info.param.name); });

// A line of its own beyond the reader's piece.
TEST(HistoryFileLines, LineLongerThanAPiece) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("historie.dat"));
    const QByteArray longLine = "k=" + QByteArray(5 * 1024 * 1024, 'v');
    WriteBytes(path, "a=1\r\n" + longLine + "\r\nb=2\r\n");
    const TTextLinesFile read = ReadTextLines(path);
    ASSERT_EQ(read.Lines.size(), 3);
    EXPECT_EQ(read.Lines.at(1), QString::fromLatin1(longLine));
    EXPECT_TRUE(read.Canonical);
}

// The lines stay in the file: appending to it leaves them as read, and a file cut short under
// them is told, not read as other lines.
TEST(HistoryFileLines, FileChangedUnderTheLines) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("historie.dat"));
    WriteBytes(path, ManyLines("\r\n"));
    const TTextLines lines = ReadTextLines(path).Lines;
    const QStringList before = lines.ToStringList();
    AppendTextLines(path, {QStringLiteral("pozdeji=1")}, TTextEncoding::Locale);
    EXPECT_TRUE(lines == before);

    ASSERT_TRUE(QFile::resize(path, 1000));
    EXPECT_THROW(lines.at(lines.size() - 1), std::runtime_error);
    EXPECT_THROW(lines.ToStringList(), std::runtime_error);
}

TEST(HistoryFileLines, UnreadableFileThrowsWithThePath) {
    QTemporaryDir dir;
    try {
        ReadTextLines(dir.filePath(QStringLiteral("chybi.dat")));
        FAIL() << "a missing file was read";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf(dir.path()), -1) << e.what();
    }
}

// Appends, replacements and removals in random places, over lines that share prefixes and
// over enough of them that rewritten blocks pile up and the buffer is compacted, must leave
// the lines a list would hold.
TEST(TextLines, AgreesWithAListOverRandomChanges) {
    const QStringList texts = {"1.1.2026 8:00:00_kdo=111",
                               "1.1.2026 8:00:00_nazev=Účetní",
                               "1.1.2026 8:00:01_kdo=222",
                               "",
                               "x",
                               QString(300, u'y'),
                               QString(QChar(0xD800)) + "=lone",
                               "😀=pair"};
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::mt19937 random(seed);
        TTextLines lines;
        QStringList list;
        for (int step = 0; step < 20000; ++step) {
            const QString text = texts[random() % texts.size()] + QString::number(step % 7);
            const unsigned what = random() % 10;
            if (list.isEmpty() || what < 5) {
                lines.append(text);
                list.append(text);
            } else if (what < 8) {
                const qsizetype at = random() % list.size();
                lines.replace(at, text);
                list.replace(at, text);
            } else {
                const qsizetype at = random() % list.size();
                lines.removeAt(at);
                list.removeAt(at);
            }
            if (step % 997 == 0) {
                ASSERT_TRUE(lines == list) << "seed " << seed << " step " << step;
            }
        }
        ASSERT_TRUE(lines == list) << "seed " << seed;
        EXPECT_EQ(lines.mid(5, 3), list.mid(5, 3));
        EXPECT_EQ(lines.at(list.size() - 1), list.back());
    }
}

// The history read compactly keeps its key rules: the index built from the file's lines finds
// them, and a rewrite after changes gives what the list would.
TEST(HistoryFileLines, HistoryFromTheFileFindsItsKeys) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("historie.dat"));
    WriteBytes(path, "T_kdo=111\r\nt_KDO=222\r\nÚČET=1\r\nbez klice\r\n");
    CallHistory history(ReadTextLines(path).Lines);
    EXPECT_TRUE(history.HasKey(QStringLiteral("účet")));
    history.SetEntry(QStringLiteral("t_kdo"), QString());
    history.SetEntry(QStringLiteral("T_Kdo"), QStringLiteral("333"));
    history.SetEntry(QStringLiteral("novy"), QStringLiteral("1"));
    WriteTextFile(path, history.Lines(), TTextEncoding::Locale);
    EXPECT_EQ(ReadBytes(path), "T_Kdo=333\r\nÚČET=1\r\nbez klice\r\nnovy=1\r\n");
}

} // namespace
