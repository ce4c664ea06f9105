#include "DiskAppender.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace {

class DiskAppender : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        QFile file(Path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        Appender.OnDone = [this](quint64 done) {
            Done.push_back(done);
        };
    }

    QByteArray Contents() const {
        QFile file(Path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }

    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("historie.dat"));
    TDiskAppender Appender;
    std::vector<quint64> Done;
};

// Many appends asked for at once land in order, and each is told of, in order, once it is on
// the disk; while the thread is busy several of them share one telling.
TEST_F(DiskAppender, AppendsInOrderAndTellsWhenTheyAreOnTheDisk) {
    QByteArray expected;
    for (quint64 i = 1; i <= 200; ++i) {
        const QByteArray line = "line " + QByteArray::number(i) + "\r\n";
        expected += line;
        EXPECT_EQ(Appender.Append(Path, line), i);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Done.empty() && Done.back() == 200; }, 60000));
    EXPECT_EQ(Contents(), expected);
    EXPECT_TRUE(std::is_sorted(Done.begin(), Done.end()));
    EXPECT_EQ(Appender.LastFailed(), 0u);
}

// Wait returns with everything in the file; the tellings still come from the event loop.
TEST_F(DiskAppender, WaitReturnsOnceEveryAppendIsDone) {
    Appender.Append(Path, "a\r\n");
    Appender.Append(Path, "b\r\n");
    Appender.Wait();
    EXPECT_EQ(Contents(), "a\r\nb\r\n");
    EXPECT_TRUE(Done.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Done.empty() && Done.back() == 2; }, 60000));
}

// A failed append is told of and remembered; those after it still land.
TEST_F(DiskAppender, AFailureIsToldAndTheNextAppendsGoOn) {
    const quint64 failing = Appender.Append(Dir.filePath(QStringLiteral("gone/historie.dat")), "x");
    Appender.Wait();
    EXPECT_EQ(Appender.LastFailed(), failing);
    const quint64 next = Appender.Append(Path, "after\r\n");
    Appender.Wait();
    EXPECT_EQ(Contents(), "after\r\n");
    EXPECT_EQ(Appender.LastFailed(), failing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Done.empty() && Done.back() == next; }, 60000));
}

// Destroyed with appends still asked for, it finishes them first.
TEST(DiskAppenderEnd, DestroyingItFinishesTheAppends) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("historie.dat"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    {
        TDiskAppender appender;
        for (int i = 0; i < 100; ++i)
            appender.Append(path, "0123456789");
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.size(), 1000);
}

} // namespace
