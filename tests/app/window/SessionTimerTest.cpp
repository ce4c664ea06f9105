// The Qt timer behind Timer1, as the session relies on it.
#include "Application.h"
#include "ApplicationTestMain.h"
#include "LoopbackServer.h"
#include "QtDesktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(SessionTimer, EnablingARunningTimerKeepsItsInterval) {
    TQtDesktop desktop;
    auto* timer = desktop.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    timer->setTimerType(Qt::PreciseTimer); // so that remainingTime() is exact
    desktop.SetTimerInterval(10000);
    desktop.SetTimerEnabled(true);
    // Some of the interval has gone by.
    ASSERT_TRUE(QTest::qWaitFor([&] { return timer->remainingTime() <= 9800; }, 10000));
    desktop.SetTimerEnabled(true);
    EXPECT_LE(timer->remainingTime(), 9850);
    // Stopped and started, it counts a fresh interval from the start: at most the
    // time measured around it has gone, however slow the machine.
    desktop.SetTimerEnabled(false);
    QElapsedTimer restarted;
    restarted.start();
    desktop.SetTimerEnabled(true);
    const int remaining = timer->remainingTime();
    EXPECT_GE(remaining, 10000 - restarted.elapsed() - 1);
}

TEST(SessionTimer, TicksGoOnInModalBoxesAndAfterAnError) {
    TQtDesktop desktop;
    QStringList reported;
    gApp->OnException = [&](const QString& text) {
        reported << text;
    };
    int ticks = 0;
    desktop.OnTimer = [&] {
        if (++ticks == 1)
            throw std::runtime_error("update check failed");
    };
    int ticksInBox = -1;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box && ticks >= 4) {
            ticksInBox = ticks;
            box->close();
        }
    });
    closer.start();
    desktop.SetTimerInterval(10);
    desktop.SetTimerEnabled(true);
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 1; }, 5s));
    desktop.MessageBox(QStringLiteral("modal")); // returns once ticks came while it was open
    EXPECT_GE(ticksInBox, 4);
    EXPECT_TRUE(reported.contains(QStringLiteral("update check failed")));
    EXPECT_TRUE(desktop.TimerEnabled());
    gApp->OnException = nullptr;
}

// The first tick asks about the update inside its own handler; the ticks that
// fall due meanwhile are still handled, as ordinary ticks.
TEST(SessionTimer, TicksGoOnWhileATickHandlerWaitsInAModalBox) {
    TQtDesktop desktop;
    int ticks = 0;
    int ticksInBox = -1;
    desktop.OnTimer = [&] {
        if (++ticks == 1) {
            desktop.MessageBox(QStringLiteral("update?"));
            ticksInBox = ticks - 1;
        }
    };
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box && ticks >= 4)
            box->close();
    });
    closer.start();
    desktop.SetTimerInterval(10);
    desktop.SetTimerEnabled(true);
    ASSERT_TRUE(WaitUntil([&] { return ticksInBox >= 0; }, 5s));
    EXPECT_GE(ticksInBox, 3);
    desktop.SetTimerEnabled(false);
}

} // namespace
