// A start with nobody at the desk, as at login: the real program takes its password from
// the secret store (gnome-keyring on a private session bus), the update page offers a newer
// version, and the box that brings stays open because nobody answers it. The session must
// reach the server all the same; the server's own list of sessions says whether it did.
#include "HttpFixture.h"
#include "KeychainPasswordStore.h"
#include "MachineName.h"
#include "PrivateBus.h"
#include "PrivateEjabberd.h"
#include "RealProgram.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QtCore/qtestsupport_core.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>

namespace {

class UnattendedStartEndToEnd : public RealProgramTest {
protected:
    void SetUp() override {
        RealProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
            GTEST_SKIP() << "gnome-keyring is installed by scripts/setup";
        ASSERT_TRUE(Server.Start()) << Server.Log().toStdString();
        ASSERT_FALSE(Bus.Start().isEmpty()) << "no private session bus";
        StartKeyring();
        // The store is reached over the session bus, this process's and the program's.
        qputenv("DBUS_SESSION_BUS_ADDRESS", Bus.Address().toUtf8());
        Environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), Bus.Address());
    }
    void TearDown() override {
        RealProgramTest::TearDown();
        if (Keyring.state() != QProcess::NotRunning) {
            Keyring.terminate();
            if (!Keyring.waitForFinished(5000))
                Keyring.kill();
            Keyring.waitForFinished(5000);
        }
    }

    // gnome-keyring with only its secrets part, its keyring unlocked by a password on
    // standard input, everything it keeps in a folder of the test's own.
    void StartKeyring() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), Bus.Address());
        env.insert(QStringLiteral("HOME"), KeyringHome.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), KeyringHome.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), KeyringHome.path());
        Keyring.setProcessEnvironment(env);
        Keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                       QStringLiteral("--unlock")});
        ASSERT_TRUE(Keyring.waitForStarted(10000));
        Keyring.write("heslo-klicenky");
        Keyring.waitForBytesWritten(10000);
        Keyring.closeWriteChannel();
        ASSERT_TRUE(Bus.WaitForName(QStringLiteral("org.freedesktop.secrets")))
            << Keyring.readAllStandardError().toStdString();
    }

    // Stores the password as "Zapamatovat heslo" does after a login, through the program's
    // own store.
    void RememberPassword(const QString& account, const QString& password) {
        TKeychainPasswordStore store;
        std::optional<TPasswordStore::TResult> written;
        store.Write(account, password, [&](const TPasswordStore::TResult& r) { written = r; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return written.has_value(); }, 30000));
        ASSERT_EQ(written->Status, TPasswordStore::TStatus::Done) << written->Error.toStdString();
    }

    // The visible windows titled "Velora": the main window, and the program's boxes, which
    // carry its title.
    int VeloraWindows() {
        return int(Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                            QStringLiteral("--name"), QStringLiteral("^Velora$")})
                       .split(u'\n', Qt::SkipEmptyParts)
                       .size());
    }

    TPrivateEjabberd Server;
    TPrivateBus Bus;
    QTemporaryDir KeyringHome;
    QProcess Keyring;
    THttpFixture Http;
};

TEST_F(UnattendedStartEndToEnd, SessionReachesTheServerWhileTheUpdateBoxWaits) {
    RememberPassword(Server.Jid(1), Server.Password(1));
    // No password in the files: only the store has it.
    Put(QStringLiteral("data.ini"),
        QStringLiteral("[pripojeni]\r\nport=%1\r\njmeno=%2\r\nserver=127.0.0.1\r\n"
                       "serverport=%3\r\ndomena=%4\r\nweb=127.0.0.1:%5\r\n")
            .arg(FreePort())
            .arg(Server.Jid(1))
            .arg(Server.Port())
            .arg(Server.Domain())
            .arg(Http.Port())
            .toUtf8());
    // A newer version, unsigned: whether this build holds a key to check it or not, the
    // user is told in a box, and nobody is there to close it.
    ASSERT_TRUE(QDir(Http.Root()).mkpath(QStringLiteral("ustredna/velora")));
    Http.Put(QStringLiteral("ustredna/velora/index.php"),
             "<html><head>\r\n<META NAME=\"wuProduct\" CONTENT=\"Velora\">\r\n"
             "<META NAME=\"wuVersion\" CONTENT=\"99.1\">\r\n"
             "<META NAME=\"wuClientSideName\" CONTENT=\"setup.bin\">\r\n"
             "<META NAME=\"wuDownload\" CONTENT=\"127.0.0.1:" +
                 QByteArray::number(Http.Port()) + "/velora.bin\">\r\n</head></html>\r\n");

    QElapsedTimer sinceStart;
    sinceStart.start();
    Start();
    ASSERT_FALSE(WaitForWindow().isEmpty()) << "the window did not appear";
    // The main window and the box.
    const int withBox = 2;
    ASSERT_TRUE(PollDisplay(
        [&] {
            return Http.RequestLines().contains(
                       QStringLiteral("GET /ustredna/velora/index.php HTTP/1.0")) &&
                   VeloraWindows() >= withBox;
        },
        60000))
        << "no update box after the check: " << Http.RequestLines().join(u' ').toStdString();
    const qint64 boxAt = sinceStart.elapsed();

    // The session comes while the box stays open. How soon is a figure, not a verdict: a busy
    // machine may take longer than a quiet one (about 5 s after the start here).
    const QString session = Server.Jid(1) + u'/' + LocalComputerName() + QStringLiteral(" velora");
    const QDeadlineTimer deadline(60000);
    bool listed = false;
    while (!listed && !deadline.hasExpired())
        listed = Server.ConnectedUsers().contains(session);
    ASSERT_TRUE(listed) << "no session with the box open: "
                        << Server.ConnectedUsers().join(u' ').toStdString();
    const qint64 onlineAt = sinceStart.elapsed();
    EXPECT_GE(VeloraWindows(), withBox) << "the box was closed: someone answered it";
    std::printf("[ figure ] update box %lld ms after start, session on the server %lld ms "
                "after the start\n",
                static_cast<long long>(boxAt), static_cast<long long>(onlineAt));

    // SIGTERM ends the program with the box still open.
    Terminate();
    EXPECT_FALSE(Get(QStringLiteral("data.ini")).contains(Server.Password(1).toUtf8()));
}

} // namespace
