#pragma once

// The real program on a private display that has a system tray (trayer), started before the
// program so that the program finds it.

#include "RealProgram.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <gtest/gtest.h>

class TrayProgramTest : public RealProgramTest {
protected:
    void TearDown() override {
        if (Trayer.state() != QProcess::NotRunning) {
            Trayer.kill();
            Trayer.waitForFinished(5000);
        }
        RealProgramTest::TearDown();
    }

    // A system tray on the display, ready before the program starts.
    void StartTray() {
        if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
            GTEST_SKIP() << "trayer is installed by scripts/setup";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), Display);
        Trayer.setProcessEnvironment(env);
        Trayer.start(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                      QStringLiteral("right"), QStringLiteral("--widthtype"),
                      QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("200"),
                      QStringLiteral("--height"), QStringLiteral("24")});
        ASSERT_TRUE(Trayer.waitForStarted(10000));
        ASSERT_TRUE(PollDisplay([&] {
            return !Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--class"), QStringLiteral("trayer")})
                        .isEmpty();
        }));
    }

    QProcess Trayer;
};
