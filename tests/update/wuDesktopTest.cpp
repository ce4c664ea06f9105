/*
 * Runs TwuQtDesktop against the real system and event loop. It starts a shell script and an
 * executable with quoted parameters, ends a running loop with Terminate, and shows a modal message
 * that a polling timer accepts. Started processes run detached, so their results are read back
 * from a file they write.
 */
#include "wuDesktop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The script renames its output into place once written, so the file is
// whole as soon as it exists.
QByteArray WaitForFile(const QString& path) {
    QElapsedTimer timer;
    timer.start();
    // Polls every 20 ms for up to 30 s. On timeout the open fails and the result is empty, which
    // the caller's EXPECT_EQ reports.
    while (!QFile::exists(path) && timer.elapsed() < 30000)
        QThread::msleep(20);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

TEST(WebUpdateDesktopTest, StartsScriptsAndExecutablesDetachedWithTheirParameters) {
    QTemporaryDir dir;
    TwuQtDesktop desktop;

    const QString script = dir.filePath("update.sh");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Writes the first two arguments to script.tmp, then renames it. An output of "two words"
    // without quotes, as the second word, shows the quoted pair arrived as one argument.
    file.write("out=\"$(dirname \"$0\")/script\"\n"
               "echo \"$1 $2\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out.txt\"\n");
    file.close();
    EXPECT_TRUE(desktop.StartFile(script, "--update \"two words\""));
    EXPECT_EQ(WaitForFile(dir.filePath("script.txt")), "--update two words");

    const QString program = dir.filePath("velora_new");
    ASSERT_TRUE(QFile::copy(script, program));
    QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner);
    // The old result is removed so that WaitForFile waits for this second run.
    QFile::remove(dir.filePath("script.txt"));
    QFile header(program);
    ASSERT_TRUE(header.open(QIODevice::ReadWrite));
    const QByteArray body = header.readAll();
    header.seek(0);
    // Writing from offset 0 replaces the whole file because the new content is the old body plus a
    // shebang line, longer than before. With the owner execute bit, the copy is started as a
    // program.
    header.write("#!/bin/sh\n" + body);
    header.close();
    EXPECT_TRUE(desktop.StartFile(program, "a b"));
    EXPECT_EQ(WaitForFile(dir.filePath("script.txt")), "a b");

    EXPECT_FALSE(desktop.StartFile(dir.filePath("missing"), QString()));
    EXPECT_FALSE(desktop.StartFile(dir.path(), QString())) << "a folder is not a file to run";
}

TEST(WebUpdateDesktopTest, TerminateEndsTheRunningEventLoop) {
    TwuQtDesktop desktop;
    bool carriedOn = false;
    // Terminate runs inside exec(). carriedOn shows it returns to its caller instead of ending the
    // process. An exit code of 0, rather than the guard's 1, shows the loop ended through it.
    QTimer::singleShot(0, [&] {
        desktop.Terminate();
        carriedOn = true;
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(carriedOn);
}

TEST(WebUpdateDesktopTest, MessageIsShownModallyUntilTheUserClosesIt) {
    TwuQtDesktop desktop;
    QString shown;
    // Looks for the box while it runs its own loop; the guard closes anything.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    poll.start();
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    guard.start(10000);
    // Blocks in the box's own loop. The poll timer records its text and accepts it, and the guard
    // closes any modal box left open after 10 s.
    desktop.ShowMessage(QStringLiteral("Aktualizace nebyla stažena."));
    EXPECT_EQ(shown, QStringLiteral("Aktualizace nebyla stažena."));
}

} // namespace
