// The real program started as at login, velora --tray, on a private Xvfb with a system
// tray (trayer): it stays one process, without the web engine's helpers or its library,
// until a page is to be seen; a click on a call's balloon then shows the window and starts
// the browser.
#include "TrayProgram.h"

#include <QHash>
#include <QSet>
#include <QSize>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class TrayStart : public TrayProgramTest {
protected:
    void SetUp() override {
        RealProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Port = FreePort();
        // The help page points at a closed local port: nothing leaves the machine.
        Put(QStringLiteral("data.ini"),
            QStringLiteral("[pripojeni]\r\nport=%1\r\njmeno=420111@velora.example\r\n"
                           "web=127.0.0.1:%2\r\n")
                .arg(Port)
                .arg(FreePort())
                .toUtf8());
    }

    void StartInTray() {
        Velora.setProcessEnvironment(Environment);
        Velora.setWorkingDirectory(Folder.path());
        Velora.setProcessChannelMode(QProcess::ForwardedChannels);
        Velora.start(Exe, {QStringLiteral("--tray")});
        ASSERT_TRUE(Velora.waitForStarted(10000));
    }

    // The program's visible windows.
    QSet<QString> Windows() {
        const QStringList ids = Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--class"), QStringLiteral("velora")})
                                    .split(u'\n', Qt::SkipEmptyParts);
        return {ids.begin(), ids.end()};
    }
    QSize Size(const QString& window) {
        const QString geometry = Xdotool({QStringLiteral("getwindowgeometry"), window});
        const qsizetype at = geometry.indexOf(QStringLiteral("Geometry: "));
        if (at < 0)
            return {};
        const QString size = geometry.mid(at + 10).section(u'\n', 0, 0);
        return {size.section(u'x', 0, 0).toInt(), size.section(u'x', 1, 1).toInt()};
    }
    // The main window is wide, the tray icon small.
    QString MainWindow() {
        for (const QString& id : Windows())
            if (Size(id).width() >= 300)
                return id;
        return {};
    }

    // The processes the program started, directly or further down, as "pid name".
    QStringList Descendants() {
        QHash<qint64, qint64> parents;
        QHash<qint64, QString> names;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue; // ended meanwhile
            // "pid (name) state ppid …"; the name may hold spaces and parentheses.
            const QByteArray line = stat.readAll();
            const qsizetype open = line.indexOf('(');
            const qsizetype close = line.lastIndexOf(')');
            if (open < 0 || close < open)
                continue;
            names[pid] = QString::fromUtf8(line.mid(open + 1, close - open - 1));
            parents[pid] = line.mid(close + 2).split(' ').value(1).toLongLong();
        }
        QStringList found;
        for (auto it = names.cbegin(); it != names.cend(); ++it) {
            qint64 up = parents.value(it.key());
            for (int depth = 0; depth < 64 && up > 1; ++depth) {
                if (up == Velora.processId()) {
                    found << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
                    break;
                }
                up = parents.value(up);
            }
        }
        return found;
    }

    // What the program has mapped into its memory: /proc/<pid>/maps.
    QByteArray Maps() {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(Velora.processId()));
        return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
    }

    quint16 Port = 0;
};

TEST_F(TrayStart, NoBrowserUntilABalloonIsClicked) {
    StartTray();
    StartInTray();
    // The tray icon comes after the window's logic is set up and the window would have shown.
    ASSERT_TRUE(PollDisplay([&] { return !Windows().isEmpty(); })) << "no tray icon";
    const QSet<QString> icon = Windows();
    EXPECT_TRUE(MainWindow().isEmpty()) << "the window showed despite --tray";

    SendLines(Port, "111:2:1:1:Jana:http://127.0.0.1/1\n");
    QString balloon;
    ASSERT_TRUE(PollDisplay([&] {
        const QSet<QString> added = Windows() - icon;
        balloon = added.isEmpty() ? QString() : *added.begin();
        return !balloon.isEmpty();
    })) << "no balloon for the call";
    EXPECT_TRUE(MainWindow().isEmpty());
    EXPECT_EQ(Descendants(), QStringList()) << "helper processes while hidden in the tray";
    const QByteArray maps = Maps();
    EXPECT_TRUE(maps.contains("libQt6Widgets")) << "the maps were not read";
    EXPECT_FALSE(maps.contains("libQt6WebEngineCore"))
        << "the web engine's library is mapped while hidden in the tray";

    // Below the title, away from the balloon's close button.
    const QSize size = Size(balloon);
    Xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), balloon,
             QString::number(size.width() / 3), QString::number(size.height() - 12),
             QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(PollDisplay([&] { return !MainWindow().isEmpty(); }, 90000))
        << "the click did not show the window";
    EXPECT_TRUE(PollDisplay(
        [&] { return Descendants().join(u'\n').contains(QStringLiteral("QtWebEngineProc")); },
        90000))
        << "no browser after the click: " << Descendants().join(u',').toStdString();
    Terminate();
}

} // namespace
