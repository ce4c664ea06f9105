// The window's desktop integration, headless: the tray menu, the close
// button with and without a system tray, the remembered password, autostart
// and the built-in help, through the recording desktop and password store.
#include "Jabber.h"
#include "RecordingDesktop.h"
#include "RecordingPasswordStore.h"
#include "Unit1.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The account written as jmeno into data.ini; the password store is read and written under this
// name, and the client's JID must equal it once the login starts.
const QString kJid = QStringLiteral("420111222@velora.example");
// The help address the form navigates to on creation; it has the same host and port as the web
// setting written in SetUp, and only a failed load of exactly this address brings up the built-in
// page.
const QString kHelp = QStringLiteral("http://127.0.0.1:1/ustredna/help/index.php/Velora_help");

// Each test gets a fresh temporary data folder holding data.ini, a recording desktop, and a form
// that is built only when the test calls Create.
class Desktop : public testing::Test {
protected:
    void SetUp() override {
        QFile ini(QDir(Dir.path()).filePath(QStringLiteral("data.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The update check of the first tick finds a closed local port.
        ini.write("[pripojeni]\r\nport=0\r\nweb=127.0.0.1:1\r\njmeno=" + kJid.toUtf8() + "\r\n");
    }
    // With no password store the remember box has nothing to use, and an empty autostart folder
    // leaves the autostart entry disabled; a second call replaces the form held in Form.
    TForm1& Create(TPasswordStore* passwords = nullptr, const QString& autostart = {}) {
        Form = std::make_unique<TForm1>(
            Screen, Dir.path(), nullptr, QString(),
            TDesktopServices{passwords, autostart, QStringLiteral("/usr/bin/velora")});
        return *Form;
    }
    // Nothing writes historie.dat before the window really closes, so its presence tells whether
    // the form saved on closing.
    bool Saved() const {
        return QFile::exists(QDir(Dir.path()).filePath(QStringLiteral("historie.dat")));
    }
    // The first tick, which belongs to the update check; the test deployment's
    // web host does not exist, so the check ends at once.
    void FirstTick() { Form->Timer1Timer(); }
    // The login goes on: the ticks keep it, or, when the exchange could not be reached (none is
    // here), the session waits to try again.
    bool LoggingIn() const {
        // The password must have reached the client, and either the timer or a pending session
        // must still carry the login on.
        return Form->JabberClient1->Password() == QStringLiteral("tajne") &&
               (Screen.Timer || Form->Session.Pending());
    }

    QTemporaryDir Dir;
    TRecordingDesktop Screen;
    std::unique_ptr<TForm1> Form;
};

// With a tray the close query refuses, so the window only hides, nothing is saved, and two closes
// give one notice.
TEST_F(Desktop, WithATrayTheCloseButtonHidesAndOnlyTheFirstTimeSaysSo) {
    Create();
    EXPECT_FALSE(Screen.UserClose());
    EXPECT_FALSE(Screen.UserClose());
    EXPECT_FALSE(Screen.Shown);
    EXPECT_FALSE(Saved());
    EXPECT_EQ(Screen.Notices, QStringList{QStringLiteral("Velora běží dál v oznamovací oblasti.")});

    // A tray click brings the hidden window back, and "Konec" closes for good.
    Screen.OnTrayClick();
    EXPECT_TRUE(Screen.Shown);
    // The menu's Konec1 entry closes the window for real, which writes the history.
    Screen.OnClick(TControl::Konec1);
    EXPECT_TRUE(Saved());
}

TEST_F(Desktop, WithoutATrayTheCloseButtonCloses) {
    // With no tray the close query lets the window close, and it saves at once without any notice.
    Screen.Tray = false;
    Create();
    EXPECT_TRUE(Screen.UserClose());
    EXPECT_TRUE(Saved());
    EXPECT_TRUE(Screen.Notices.isEmpty());
}

// Started at login with --tray: hidden where a tray exists, and a tray click brings it.
TEST_F(Desktop, StartedInTheTrayTheWindowComesOnAClick) {
    Create();
    Screen.Shown = false;
    // With a tray the window starts hidden without the notice a close would give.
    EXPECT_TRUE(Form->StartInTray());
    EXPECT_TRUE(Screen.Notices.isEmpty());
    Screen.OnTrayClick();
    EXPECT_TRUE(Screen.Shown);

    // On the same form, StartInTray reports false once the desktop has no tray.
    Screen.Tray = false;
    EXPECT_FALSE(Form->StartInTray());
}

// A double click's first click shows the window already; the double click never hides it,
// and a later single click always shows it.
TEST_F(Desktop, ADoubleClickNeverLeavesTheWindowHidden) {
    Create();
    // Each round first hides the window, then checks that the clicks leave it shown, whatever
    // their order.
    Screen.UserClose();
    Screen.OnTrayClick();
    Screen.OnTrayDblClick();
    EXPECT_TRUE(Screen.Shown);
    Screen.UserClose();
    Screen.OnTrayDblClick();
    EXPECT_TRUE(Screen.Shown);
    Screen.UserClose();
    Screen.OnTrayClick();
    EXPECT_TRUE(Screen.Shown);
}

TEST_F(Desktop, ShowBringsTheWindowBackToTheFront) {
    Create();
    Screen.UserClose();
    // Cleared so that only the operations of the Zobrazit1 entry are compared, in the order show,
    // normal, front, top.
    Screen.Calls.clear();
    Screen.OnClick(TControl::Zobrazit1);
    EXPECT_EQ(Screen.Calls, QStringList({"show", "normal", "front", "top"}));
}

TEST_F(Desktop, TheTrayLoginEntryFollowsTheLoginButton) {
    Create();
    // The caption is set as the menu is about to open, so each OnTrayMenu reflects the connection
    // state at that moment.
    Screen.OnTrayMenu();
    EXPECT_EQ(Screen.Caption(TControl::Prihlasit1), QStringLiteral("Přihlásit se"));
    // Calling the client's connect and disconnect handlers directly changes the state without any
    // network.
    Form->JabberClient1Connect(Form->JabberClient1);
    Screen.OnTrayMenu();
    EXPECT_EQ(Screen.Caption(TControl::Prihlasit1), QStringLiteral("Odhlásit"));
    Form->JabberClient1Disconnect(Form->JabberClient1);
    Screen.OnTrayMenu();
    EXPECT_EQ(Screen.Caption(TControl::Prihlasit1), QStringLiteral("Přihlásit se"));
}

TEST_F(Desktop, TheTrayLoginEntryShowsTheWindowWhenThereIsNoPassword) {
    Create();
    // After the update check's tick, and with no password in Edit1, the login entry only brings
    // the window forward and leaves the timer stopped.
    FirstTick();
    Screen.UserClose();
    Screen.OnClick(TControl::Prihlasit1);
    EXPECT_TRUE(Screen.Shown);
    EXPECT_FALSE(Screen.Timer);

    // Once Edit1 holds a password, the same entry starts the login.
    Screen.Captions[TControl::Edit1] = QStringLiteral("tajne");
    Screen.OnClick(TControl::Prihlasit1);
    EXPECT_TRUE(LoggingIn());
}

TEST_F(Desktop, ARememberedPasswordLogsInRightAfterTheUpdateCheck) {
    TRecordingPasswordStore store;
    store.Stored[kJid] = QStringLiteral("tajne");
    Create(&store);
    // Building the form reads the store once for the account, fills Edit1 and ticks the box, but
    // the client gets the password only on the first tick.
    EXPECT_EQ(store.Asked, QStringList{QStringLiteral("read ") + kJid});
    EXPECT_EQ(Screen.Caption(TControl::Edit1), QStringLiteral("tajne"));
    EXPECT_TRUE(Screen.Checked(TControl::CheckBox1));
    EXPECT_TRUE(Screen.Enabled(TControl::CheckBox1));
    EXPECT_TRUE(Form->JabberClient1->Password().isEmpty()) << "no login before the first tick";

    FirstTick();
    EXPECT_TRUE(LoggingIn());
    EXPECT_EQ(Form->JabberClient1->JID(), kJid);
}

TEST_F(Desktop, APasswordThatArrivesAfterTheFirstTickLogsInThen) {
    TRecordingPasswordStore store;
    store.Stored[kJid] = QStringLiteral("tajne");
    // Hold keeps the read's answer queued past the first tick; Release then delivers it, and the
    // login starts right away.
    store.Hold = true;
    Create(&store);
    FirstTick();
    EXPECT_FALSE(LoggingIn());
    store.Release();
    EXPECT_TRUE(LoggingIn());
}

TEST_F(Desktop, WithoutARememberedPasswordNothingLogsIn) {
    TRecordingPasswordStore store;
    Create(&store);
    FirstTick();
    // A read that finds nothing leaves the box unticked, yet still enabled because the store is
    // available.
    EXPECT_FALSE(Screen.Checked(TControl::CheckBox1));
    EXPECT_TRUE(Screen.Enabled(TControl::CheckBox1));
    EXPECT_TRUE(Form->JabberClient1->Password().isEmpty());
    EXPECT_FALSE(Screen.Timer);
}

TEST_F(Desktop, WithoutASecretStoreTheBoxIsDisabledAndSaysWhy) {
    TRecordingPasswordStore store;
    store.Available = false;
    Create(&store);
    EXPECT_FALSE(Screen.Enabled(TControl::CheckBox1));
    // The hint ends with the store's own error text, here the "No backend" of an unavailable
    // store.
    EXPECT_EQ(Screen.Hints[TControl::CheckBox1],
              QStringLiteral("Heslo nelze zapamatovat, úložiště hesel systému (Secret Service) "
                             "není dostupné: No backend"));

    TRecordingDesktop other;
    // A form built from only the desktop and the folder has no store either, so the box is
    // disabled with a hint as well.
    TForm1 none(other, Dir.path());
    EXPECT_FALSE(other.Enabled(TControl::CheckBox1));
    EXPECT_FALSE(other.Hints[TControl::CheckBox1].isEmpty());
}

TEST_F(Desktop, TheTickedBoxStoresThePasswordOfASuccessfulLoginAndUntickingRemovesIt) {
    TRecordingPasswordStore store;
    Create(&store);
    FirstTick();
    // Ticking the box before any login writes nothing: Asked still holds only the read made at
    // construction.
    Screen.Toggle(TControl::CheckBox1);
    EXPECT_EQ(store.Asked.size(), 1) << "nothing is stored before a login succeeded";

    Screen.Captions[TControl::Edit1] = QStringLiteral("tajne");
    Screen.OnClick(TControl::Button1);
    // The online event of a login with the box ticked writes the typed password; a second online
    // event with the same password adds no write, leaving the read and one write.
    Form->JabberClient1->OnJabberOnline(Form->JabberClient1);
    EXPECT_EQ(store.Stored.value(kJid), QStringLiteral("tajne"));
    Form->JabberClient1->OnJabberOnline(Form->JabberClient1);
    EXPECT_EQ(store.Asked.size(), 2) << "the same password is not stored twice";

    // Unticking removes the account's entry, and the removal is the last request made to the
    // store.
    Screen.Toggle(TControl::CheckBox1);
    EXPECT_FALSE(store.Stored.contains(kJid));
    EXPECT_EQ(store.Asked.last(), QStringLiteral("remove ") + kJid);
}

TEST_F(Desktop, AFailedStoreUnticksTheBoxAndSaysWhyInCzech) {
    TRecordingPasswordStore store;
    // Every write fails with "Locked", so the write after going online fails; the form unticks the
    // box and shows the store's error after a Czech sentence.
    store.FailWrites = QStringLiteral("Locked");
    Create(&store);
    Screen.Toggle(TControl::CheckBox1);
    Screen.Captions[TControl::Edit1] = QStringLiteral("tajne");
    Screen.OnClick(TControl::Button1);
    Form->JabberClient1->OnJabberOnline(Form->JabberClient1);
    EXPECT_FALSE(Screen.Checked(TControl::CheckBox1));
    EXPECT_EQ(Screen.Messages,
              QStringList{QStringLiteral("Heslo se nepodařilo uložit do úložiště hesel: Locked")});
}

TEST_F(Desktop, AutostartEntryIsWrittenAndRemovedFromTheMenu) {
    QTemporaryDir config;
    // The autostart folder does not exist yet, so ticking the entry has to create it before
    // writing velora.desktop.
    const QString folder = QDir(config.path()).filePath(QStringLiteral("autostart"));
    const QString entry = QDir(folder).filePath(QStringLiteral("velora.desktop"));
    Create(nullptr, folder);
    EXPECT_TRUE(Screen.Enabled(TControl::Spoustet1));
    EXPECT_FALSE(Screen.Checked(TControl::Spoustet1));

    Screen.Toggle(TControl::Spoustet1);
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The Exec line joins the program path given in the services with --tray, the start that
    // StartInTray handles.
    EXPECT_TRUE(file.readAll().contains("\nExec=/usr/bin/velora --tray\n"));
    file.close();

    // A new start finds the entry ticked.
    TRecordingDesktop later;
    // A second form given the same folder finds the written entry and shows the item ticked.
    TForm1 again(later, Dir.path(), nullptr, QString(),
                 {nullptr, folder, QStringLiteral("/usr/bin/velora")});
    EXPECT_TRUE(later.Checked(TControl::Spoustet1));

    // Unticking on the first form deletes the entry file.
    Screen.Toggle(TControl::Spoustet1);
    EXPECT_FALSE(QFile::exists(entry));
}

TEST_F(Desktop, AnAutostartEntryThatCannotBeWrittenIsReportedAndStaysUnticked) {
    QTemporaryDir config;
    // A file where the folder should be.
    const QString folder = QDir(config.path()).filePath(QStringLiteral("autostart"));
    // A regular file at the folder's path makes creating the folder fail.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Create(nullptr, folder);
    Screen.Toggle(TControl::Spoustet1);
    // Toggle ticked the item first; after the failure the form unticks it again and shows exactly
    // one message.
    EXPECT_FALSE(Screen.Checked(TControl::Spoustet1));
    ASSERT_EQ(Screen.Messages.size(), 1);
    EXPECT_TRUE(Screen.Messages[0].startsWith(QStringLiteral("Nelze vytvořit složku ")));
}

TEST_F(Desktop, WithoutAnAutostartFolderTheEntryIsDisabled) {
    // Create passes an empty autostart folder, which leaves the item disabled.
    Create();
    EXPECT_FALSE(Screen.Enabled(TControl::Spoustet1));
}

TEST_F(Desktop, TheBuiltInHelpStandsInOnlyForTheHelpPage) {
    Create();
    // Creating the form navigates once, to the help address.
    ASSERT_EQ(Screen.Navigations, QStringList{kHelp});
    // A failed load of any other address shows no page of the program's own.
    Screen.OnLoadFailed(QStringLiteral("http://crm.example/x"));
    EXPECT_TRUE(Screen.Pages.isEmpty());
    Screen.OnLoadFailed(kHelp);
    ASSERT_EQ(Screen.Pages.size(), 1);
    // The built-in page names the data folder with native separators.
    EXPECT_TRUE(Screen.Pages[0].contains(QDir::toNativeSeparators(Dir.path())));
}

} // namespace
