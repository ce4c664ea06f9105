// The window's files: calls appended to historie.dat as they come leave the file exactly as
// writing the whole history would, whatever format it was in.
#include "FormFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// A missing file reads as an empty array, which compares equal to the encoding of no lines.
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Gives 0 when stat fails; comparing inodes shows whether saving replaced the file with a new one.
ino_t Inode(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

struct HistoryCase {
    const char* Name;
    QByteArray Bytes; // historie.dat as it stands; null: no file yet
};

class HistoryAppends : public testing::TestWithParam<HistoryCase> {};

TEST_P(HistoryAppends, FileReadsAndIsAsIfWrittenWhole) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("historie.dat"));
    if (!GetParam().Bytes.isNull())
        Write(path, GetParam().Bytes);
    // The encoding found by ReadHistory is passed to every append and to Save, so the expected
    // bytes use the file's own format.
    TFormFiles files(dir.path(), QString());
    const TTextLinesFile read = files.ReadHistory();
    CallHistory history(read.Lines);
    // Two stamps, so that a second append follows a first; each adds three entries keyed by the
    // stamp and a suffix.
    for (const char* stamp : {"13.12.2026 8:00:00", "13.12.2026 8:00:05"}) {
        // The count before the three new entries, given to AppendHistory as where the new part
        // starts.
        const qsizetype before = history.Count();
        const QString t = QString::fromUtf8(stamp);
        history.SetEntry(t + QStringLiteral("_kdo"), QStringLiteral("+420 777 111"));
        history.SetEntry(t + QStringLiteral("_nazev"), QStringLiteral("Dvořák"));
        history.SetEntry(t + QStringLiteral("_cas"), t);
        ASSERT_TRUE(files.AppendHistory(history, before, read.Encoding));
        // After each append the file must equal the whole history encoded at once, including line
        // endings and any byte-order mark.
        EXPECT_EQ(Read(path), EncodeTextFile(history.Lines(), read.Encoding));
    }
    EXPECT_EQ(ReadTextFile(path).Lines, history.Lines());

    // Closing finds the file whole and leaves it alone (a rewrite would be a new file).
    const ino_t written = Inode(path);
    TFormSettings settings;
    settings.Geometry = QRect(1, 2, 3, 4);
    settings.Jmeno = QStringLiteral("1@x");
    const TSaveOnClose saved = files.Save(settings, history, read.Encoding);
    EXPECT_TRUE(saved.History.Saved());
    EXPECT_FALSE(saved.Lost());
    // An unchanged inode shows that Save found the appended file whole and did not rewrite it.
    EXPECT_EQ(Inode(path), written);
    EXPECT_EQ(Read(path), EncodeTextFile(history.Lines(), read.Encoding));
}

// The UTF-16 cases give explicit lengths because their bytes contain NULs that would otherwise end
// the literal.
INSTANTIATE_TEST_SUITE_P(
    Formats, HistoryAppends,
    testing::Values(HistoryCase{"missing", QByteArray()}, HistoryCase{"empty", QByteArray("")},
                    HistoryCase{"crlf", "a=1\r\nb=2\r\n"}, HistoryCase{"lf", "a=1\nb=2\n"},
                    HistoryCase{"no last ending", "a=1\r\nb=2"},
                    HistoryCase{"windows-1250 line", "a=Dvo\xF8\xE1k\r\nb=2\r\n"},
                    HistoryCase{"utf-8 mark", "\xEF\xBB\xBF"
                                              "a=\xC4\x8D\r\n"},
                    HistoryCase{"utf-16le mark", QByteArray("\xFF\xFE"
                                                            "a\0=\0"
                                                            "1\0\r\0\n\0",
                                                            12)},
                    HistoryCase{"utf-16be mark no ending", QByteArray("\xFE\xFF\0a\0=\0"
                                                                      "1",
                                                                      8)}),
    [](const testing::TestParamInfo<HistoryCase>& info) {
        QString name = QString::fromUtf8(info.param.Name);
        // Test names may hold only letters, digits and underscores, so spaces and hyphens become
        // underscores.
        name.replace(u' ', u'_').replace(u'-', u'_');
        return name.toStdString();
    });

// Something else changed the file after the last call: closing writes the history whole.
TEST(FormFiles, AFileChangedFromOutsideIsWrittenWholeOnClosing) {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("historie.dat"));
    TFormFiles files(dir.path(), QString());
    files.ReadHistory();
    CallHistory history;
    history.SetEntry(QStringLiteral("t_kdo"), QStringLiteral("111"));
    // With no file yet, the append starts from entry 0 in the locale encoding.
    ASSERT_TRUE(files.AppendHistory(history, 0, TTextEncoding::Locale));
    // This write comes after the last append, so Save has to write the history whole, which drops
    // "cizi".
    Write(path, "cizi\r\n");
    files.Save(TFormSettings(), history, TTextEncoding::Locale);
    EXPECT_EQ(Read(path), "t_kdo=111\r\n");
}

} // namespace
