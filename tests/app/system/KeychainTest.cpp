// The password store against a real Secret Service: gnome-keyring on a
// private session bus, with a keyring unlocked for the test.
#include "KeychainPasswordStore.h"
#include "PrivateBus.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>
#include <optional>

namespace {

// One keyring daemon and one private bus serve every test in the suite. They are started once, and
// SetUp fails each test when they are not Ready.
class Keychain : public testing::Test {
protected:
    // The objects are allocated before the early return, so TearDownTestSuite can always delete
    // them. If the daemon is missing or the bus does not start, Ready stays false.
    static void SetUpTestSuite() {
        Bus = new TPrivateBus;
        Keyring = new QProcess;
        Home = new QTemporaryDir;
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty() ||
            Bus->Start().isEmpty())
            return;
        // D-Bus clients in this process, including the store under test, must reach the private
        // bus and not the user's session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", Bus->Address().toUtf8());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), Bus->Address());
        // HOME, the data folder and the runtime folder all point into the temporary directory, so
        // the daemon's keyring files stay out of the real home.
        env.insert(QStringLiteral("HOME"), Home->path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), Home->filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Home->path());
        Keyring->setProcessEnvironment(env);
        Keyring->start(QStringLiteral("gnome-keyring-daemon"),
                       {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                        QStringLiteral("--unlock")});
        // --unlock reads the keyring's password from standard input.
        Keyring->waitForStarted(10000);
        Keyring->write("heslo-klicenky");
        Keyring->waitForBytesWritten(10000);
        // Closing standard input ends the password the daemon reads.
        Keyring->closeWriteChannel();
        // The suite counts as ready only once the daemon owns the Secret Service name on the bus.
        Ready = Bus->WaitForName(QStringLiteral("org.freedesktop.secrets"));
    }
    static void TearDownTestSuite() {
        // The daemon gets five seconds to end on terminate before it is killed. The last wait lets
        // it be reaped before the QProcess is deleted.
        Keyring->terminate();
        if (!Keyring->waitForFinished(5000))
            Keyring->kill();
        Keyring->waitForFinished(5000);
        delete Keyring;
        delete Bus;
        delete Home;
    }
    void SetUp() override {
        ASSERT_TRUE(Ready) << "gnome-keyring did not come up on a private bus (scripts/setup "
                              "installs gnome-keyring, libsecret-1-0 and dbus): "
                           << Keyring->readAllStandardError().toStdString();
    }

    // Runs one operation to its end, within about thirty seconds.
    template <typename Start> TPasswordStore::TResult Run(Start start) {
        // The callback fills the optional. qWaitFor keeps the event loop running so that answers
        // can arrive.
        std::optional<TPasswordStore::TResult> result;
        start([&](const TPasswordStore::TResult& r) { result = r; });
        (void)QTest::qWaitFor([&] { return result.has_value(); }, 30000);
        // A missing answer turns into Failed with "no answer", so the test reports a failure
        // instead of hanging.
        return result.value_or(TPasswordStore::TResult{
            TPasswordStore::TStatus::Failed, {}, QStringLiteral("no answer")});
    }

    static inline TPrivateBus* Bus = nullptr;
    static inline QProcess* Keyring = nullptr;
    static inline QTemporaryDir* Home = nullptr;
    static inline bool Ready = false;
};

TEST_F(Keychain, StoresReadsAndRemovesAPasswordPerAddress) {
    using S = TPasswordStore::TStatus;
    TKeychainPasswordStore store;
    const QString me = QStringLiteral("420111222@velora.example");
    // The non-ASCII characters check that the password round-trips intact.
    const QString password = QStringLiteral("tajné heslo €");

    const auto write = Run([&](auto done) { store.Write(me, password, done); });
    ASSERT_EQ(write.Status, S::Done) << write.Error.toStdString();
    const auto read = Run([&](auto done) { store.Read(me, done); });
    EXPECT_EQ(read.Status, S::Done) << read.Error.toStdString();
    EXPECT_EQ(read.Password, password);
    EXPECT_EQ(
        Run([&](auto done) { store.Read(QStringLiteral("jiny@velora.example"), done); }).Status,
        S::NotFound);

    EXPECT_EQ(Run([&](auto done) { store.Remove(me, done); }).Status, S::Done);
    EXPECT_EQ(Run([&](auto done) { store.Read(me, done); }).Status, S::NotFound);
    // Removing an address that has no entry still reports Done, not NotFound.
    EXPECT_EQ(Run([&](auto done) { store.Remove(me, done); }).Status, S::Done);
}

} // namespace
