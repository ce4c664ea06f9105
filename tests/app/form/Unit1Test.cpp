/*
 * Exercises TForm1 against a recording desktop that keeps prompts, errors, balloons, navigations,
 * window calls and tray state instead of showing them, with a temporary folder holding data.ini
 * and historie.dat. The Form1 fixture writes files first and then builds the form, because the
 * constructor reads settings and history, starts the listener, may prompt and navigates. Tests
 * then drive the form through desktop callbacks (CloseWindow, OnTerminate, OnClick, OnTimer,
 * OnBalloonClick) or call nacti and JabberClient1Message directly. Closing adds a fallback user
 * folder for saves that fail, and Records adds a clock the test controls so history keys can be
 * predicted. Tests that use the listener or delayed messages spin the event loop, because those
 * records and their combined balloons arrive through it.
 */
#include "Unit1.h"

#include "CallHistory.h"
#include "CallHistoryModel.h"
#include "RecordingDesktop.h"
#include "VersionInfo.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <QtCore/qtestsupport_core.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Help page that start-up and the help menu open when data.ini has no web key; with web=host:port,
// that address is used as the host instead (see
// DeploymentKeysOverrideTheDefaultsAndAreNeverAdded).
const QString kHelp =
    QStringLiteral("http://www.velora.example/ustredna/help/index.php/Velora_help");
// Text the first-start prompt must show, compared character for character.
const QString kPrompt = QStringLiteral("Zadejte telefonni číslo včetně mezinárodní předvolby");

// Each test gets its own temporary folder, which the form uses as its data folder. Form sits in a
// unique_ptr so a test can reset it and build it again, which acts as a restart against the same
// files and the same recording desktop.
class Form1 : public testing::Test {
protected:
    // Writes the bytes exactly as given, with no line-end conversion, so each test decides between
    // CRLF, LF and lone CR. If the open fails, ASSERT records a fatal failure and returns from Put
    // only; the test itself goes on.
    void Put(const QString& name, const QByteArray& bytes) {
        QFile file(Dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Gives an empty array when the file is missing or cannot be opened, for example when a folder
    // stands in its place, so tests can assert that nothing was written there.
    QByteArray Get(const QString& name) {
        QFile file(Dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Without a data.ini of the test's own, the listener takes a free port so
    // that tests can run side by side.
    TForm1& Create(bool withoutIni = false) {
        // withoutIni skips this, so the form finds no data.ini at all and must fall back on every
        // default, including port 1024.
        if (!withoutIni && !QFile::exists(Dir.filePath(QStringLiteral("data.ini"))))
            Put(QStringLiteral("data.ini"), "[pripojeni]\r\nport=0\r\n");
        // make_unique builds the new form before the assignment destroys the old one, so tests
        // that restart call Form.reset() first and the two forms never exist at once.
        Form = std::make_unique<TForm1>(Desktop, Dir.path());
        return *Form;
    }

    QTemporaryDir Dir;
    TRecordingDesktop Desktop;
    // Declared last, so it is destroyed first, while the desktop it was given and the folder it
    // writes to still exist.
    std::unique_ptr<TForm1> Form;
};

TEST_F(Form1, FirstStartTakesDefaultsAndAsksForTheNumber) {
    Desktop.InputAnswers = {QStringLiteral("420777123456")};
    TForm1& form = Create(true);
    // Without a data.ini the port is fixed at 1024, so a host that already uses it gets a skip
    // rather than a failure.
    if (!Desktop.Errors.isEmpty() && Desktop.Errors[0].contains(QStringLiteral("1024")))
        GTEST_SKIP() << "port 1024 is taken: " << Desktop.Errors[0].toStdString();

    // Without a [Rozmisteni] section the window gets the 50,50,500,500 default.
    EXPECT_EQ(Desktop.Geometry, QRect(50, 50, 500, 500));
    EXPECT_EQ(form.listen_port, 1024);
    ASSERT_EQ(Desktop.Prompts.size(), 1u);
    EXPECT_EQ(Desktop.Prompts[0].Title, QStringLiteral("Telefonni cislo"));
    EXPECT_EQ(Desktop.Prompts[0].Text, kPrompt);
    EXPECT_EQ(Desktop.Prompts[0].Default, QStringLiteral("00420"));
    EXPECT_EQ(form.jabber_jmeno, QStringLiteral("420777123456@velora.example"));
    EXPECT_EQ(Desktop.Caption(TControl::Label2), form.jabber_jmeno);
    EXPECT_EQ(Desktop.Navigations, QStringList{kHelp});
    EXPECT_EQ(form.history_list.Count(), 0);
    EXPECT_TRUE(form.IdTCPServer1.IsListening());
    EXPECT_EQ(form.IdTCPServer1.Port(), 1024);
    // Stays true until the first timer tick clears it (see FirstTickConsumesFirstTick).
    EXPECT_TRUE(form.first_tick);
    EXPECT_EQ(form.running_version, FileVersionText());
    EXPECT_TRUE(form.last_new.isEmpty());
    EXPECT_TRUE(Desktop.Errors.isEmpty());
}

TEST_F(Form1, ComponentsStartAsDesigned) {
    Create();
    // Offline before the first login, in the status bar and in the tray.
    EXPECT_EQ(Desktop.Status[0], QStringLiteral("offline"));
    EXPECT_EQ(Desktop.TrayHint, QStringLiteral("Velora – offline"));
    EXPECT_EQ(Desktop.TrayIcon, TTrayIcon::Offline);
    // Nova karta stays disabled until a record brings a link it can use.
    EXPECT_FALSE(Desktop.Enabled(TControl::Novakarta1));
    // The tick interval is 5000 ms, and the timer runs from start-up on.
    EXPECT_EQ(Desktop.TimerInterval, 5000);
    EXPECT_TRUE(Desktop.TimerEnabled());
}

// Cancel, or the prefix alone, makes no account "00420@…": the next start asks again.
TEST_F(Form1, CancelledPromptMakesNoAccount) {
    // Two answers: an empty optional, which stands for Cancel, and one that trims down to the bare
    // prefix. Both must leave jabber_jmeno empty.
    for (const std::optional<QString>& answer :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral(" 00420 "))}) {
        Desktop.InputAnswers = {answer};
        EXPECT_EQ(Create().jabber_jmeno, QString());
        // Nothing was saved, so each start prompts again with the same 00420 default.
        EXPECT_EQ(Desktop.Prompts.back().Default, QStringLiteral("00420"));
        // Reset before the next Create so the next pass starts without the old form.
        Form.reset();
    }
}

// Numbers come in several notations. "$258" and "0x401" are hexadecimal: 0x258 = 512+80+8 = 600
// and 0x401 = 1025. "0x10" gives 16, and the negative top edge -4 is kept as it is.
TEST_F(Form1, StoredSettingsAreRestoredAndNoPromptIsShown) {
    Put(QStringLiteral("data.ini"), "[Rozmisteni]\r\nsirka=800\r\nvyska=$258\r\nzleva=0x10\r\n"
                                    "zhora=-4\r\n[pripojeni]\r\nport=0x401\r\njmeno=1@x.test\r\n");
    TForm1& form = Create();
    EXPECT_EQ(Desktop.Geometry, QRect(16, -4, 800, 600));
    EXPECT_EQ(form.listen_port, 1025);
    EXPECT_EQ(form.jabber_jmeno, QStringLiteral("1@x.test"));
    EXPECT_TRUE(Desktop.Prompts.empty());
}

// The default domain must be appended only once. After a save and a restart, the stored name
// already has a domain and comes back unchanged.
TEST_F(Form1, NumberWithoutDomainGetsItOnceAcrossRestarts) {
    Put(QStringLiteral("data.ini"), "[pripojeni]\r\nport=0\r\njmeno=420111\r\n");
    Create();
    EXPECT_EQ(Form->jabber_jmeno, QStringLiteral("420111@velora.example"));
    // FormClose writes data.ini, so the second Create reads the completed name rather than the
    // bare number.
    Form->FormClose();
    Form.reset();
    Create();
    EXPECT_EQ(Form->jabber_jmeno, QStringLiteral("420111@velora.example"));
}

TEST_F(Form1, PortThatIsNotANumberGivesTheDefault) {
    Put(QStringLiteral("data.ini"), "[pripojeni]\r\nport=tisic\r\njmeno=a@b\r\n");
    // Only listen_port is checked, so the test holds whether or not port 1024 could really be
    // taken.
    EXPECT_EQ(Create().listen_port, 1024);
}

TEST_F(Form1, DeploymentKeysOverrideTheDefaultsAndAreNeverAdded) {
    Put(QStringLiteral("data.ini"), "[pripojeni]\r\nport=0\r\njmeno=777\r\nServer=xmpp.test\r\n"
                                    "domena=pbx.test\r\nweb=127.0.0.1:8080\r\n"
                                    "webmail=http://mail.test/new\r\n");
    TForm1& form = Create();
    EXPECT_EQ(form.Deployment().Server, QStringLiteral("xmpp.test"));
    EXPECT_EQ(form.Deployment().Webmail, QStringLiteral("http://mail.test/new"));
    EXPECT_EQ(form.jabber_jmeno, QStringLiteral("777@pbx.test"));
    EXPECT_EQ(
        Desktop.Navigations,
        QStringList{QStringLiteral("http://127.0.0.1:8080/ustredna/help/index.php/Velora_help")});

    // A second form with its own folder and desktop checks what a plain file gains on close. Its
    // port=0 keeps its listener from clashing with the fixture's form, which is still running.
    QTemporaryDir other;
    TRecordingDesktop desktop;
    QFile ini(QDir(other.path()).filePath(QStringLiteral("data.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[pripojeni]\r\nport=0\r\n");
    ini.close();
    TForm1 plain(desktop, other.path());
    plain.FormClose();
    QFile written(QDir(other.path()).filePath(QStringLiteral("data.ini")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    for (const char* key : {"server", "domena", "web", "webmail"})
        EXPECT_FALSE(text.contains(QByteArray("\n") + key + "=")) << key;
}

TEST_F(Form1, HistoryIsLoadedAndSavedInItsEncoding) {
    // Lines end in CRLF, then LF alone, then CR alone, and each is read as its own line. The three
    // leading bytes do not become part of the first key.
    Put(QStringLiteral("historie.dat"), "\xEF\xBB\xBF"
                                        "a_kdo=111\r\nb_nazev=\xC5\xA0imon\nc=3\r");
    Put(QStringLiteral("data.ini"), "[pripojeni]\r\nport=0\r\njmeno=a@b\r\n");
    TForm1& form = Create();
    EXPECT_EQ(form.history_list.Lines(),
              (QStringList{QStringLiteral("a_kdo=111"), QStringLiteral("b_nazev=Šimon"),
                           QStringLiteral("c=3")}));
    form.FormClose();
    // On save every line ends in CRLF, including the last, and the leading bytes read at start-up
    // are written back in front.
    EXPECT_EQ(Get(QStringLiteral("historie.dat")), "\xEF\xBB\xBF"
                                                   "a_kdo=111\r\nb_nazev=\xC5\xA0imon\r\nc=3\r\n");
}

TEST_F(Form1, HistoryLoadErrorEndsStartUpAtThatStep) {
    Put(QStringLiteral("data.ini"), "[pripojeni]\r\nport=1500\r\n");
    // A folder in the file's place makes the history read fail at start-up.
    QDir(Dir.path()).mkdir(QStringLiteral("historie.dat")); // exists but cannot be read
    TForm1& form = Create();
    // Exactly one error, naming the file. Start-up then stops: no help navigation, no prompt and
    // no Label2 caption, while the port and timer steps have already run.
    ASSERT_EQ(Desktop.Errors.size(), 1);
    EXPECT_TRUE(Desktop.Errors[0].contains(QStringLiteral("historie.dat")))
        << Desktop.Errors[0].toStdString();
    EXPECT_EQ(form.listen_port, 1500); // step 5 ran
    EXPECT_TRUE(Desktop.Navigations.isEmpty());
    EXPECT_TRUE(Desktop.Prompts.empty());
    EXPECT_FALSE(Desktop.Captions.contains(TControl::Label2));
    EXPECT_TRUE(Desktop.TimerEnabled());
}

TEST_F(Form1, CloseWritesSettingsInOrderAndKeepsOtherKeys) {
    Put(QStringLiteral("data.ini"), "[jine]\r\nklic=hodnota\r\n[pripojeni]\r\nport=1500\r\n"
                                    "jmeno=9@x.test\r\nweb=127.0.0.1:1\r\n");
    TForm1& form = Create();
    // The geometry changes after start-up, so the saved values must come from the window at close
    // and not from the data.ini read earlier.
    Desktop.Geometry = QRect(10, 20, 640, 480);
    form.history_list = CallHistory({QStringLiteral("k=v")});
    // CloseWindow runs the form's close handling as a user close would, writing both files.
    Desktop.CloseWindow();
    // The [jine] section and the unknown web key keep their places; [Rozmisteni] is added after
    // one blank line, in the order sirka, vyska, zleva, zhora.
    EXPECT_EQ(Get(QStringLiteral("data.ini")), "[jine]\r\nklic=hodnota\r\n[pripojeni]\r\n"
                                               "port=1500\r\njmeno=9@x.test\r\nweb=127.0.0.1:1\r\n"
                                               "\r\n[Rozmisteni]\r\nsirka=640\r\nvyska=480\r\n"
                                               "zleva=10\r\nzhora=20\r\n");
    EXPECT_EQ(Get(QStringLiteral("historie.dat")), "k=v\r\n");
}

TEST_F(Form1, PasswordIsNeverWritten) {
    Put(QStringLiteral("data.ini"), "[pripojeni]\r\nport=0\r\njmeno=9@x.test\r\n");
    TForm1& form = Create();
    form.jabber_heslo = QStringLiteral("tajne-heslo");
    // The password was set after start-up, and closing must still not write it out.
    form.FormClose();
    EXPECT_FALSE(Get(QStringLiteral("data.ini")).contains("tajne-heslo"));
}

// Closing with files that cannot be written where they belong.
class Closing : public Form1 {
protected:
    // The form gets a fourth argument, the user folder, as the place for files that cannot be
    // written to the data folder. The fixture does not create that folder.
    void SetUp() override {
        Put(QStringLiteral("data.ini"), "[jine]\r\nklic=1\r\n[pripojeni]\r\nport=0\r\n"
                                        "jmeno=9@x.test\r\n");
        Form = std::make_unique<TForm1>(Desktop, Dir.path(), nullptr, UserFolder());
        // Known history contents, so each test can look for exactly "k=v" wherever it ends up.
        Form->history_list = CallHistory({QStringLiteral("k=v")});
    }
    // A subfolder of a separate temporary folder, so anything written there is apart from Dir.
    QString UserFolder() const { return User.filePath(QStringLiteral("velora")); }
    QByteArray UserFile(const QString& name) const {
        QFile file(QDir(UserFolder()).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A folder where the file should be makes it impossible to write, also for root.
    void Block(const QString& name) {
        // Remove the file first, since mkdir fails on an existing name and the ASSERT would then
        // stop the helper.
        QFile::remove(Dir.filePath(name));
        ASSERT_TRUE(QDir(Dir.path()).mkdir(name));
    }

    QTemporaryDir User;
};

TEST_F(Closing, EachFileThatCannotBeWrittenGoesToTheUserFolderAndTheUserIsTold) {
    for (const char* blocked : {"data.ini", "historie.dat"}) {
        SCOPED_TRACE(blocked);
        // Each pass starts clean: no earlier message, no fallback folder, and neither name
        // blocked. rmdir removes only empty folders, so real files written in the first pass stay.
        Desktop.Messages.clear();
        QDir(UserFolder()).removeRecursively();
        QDir(Dir.path()).rmdir(QStringLiteral("data.ini"));
        QDir(Dir.path()).rmdir(QStringLiteral("historie.dat"));
        // Block exactly one of the two files in this pass.
        Block(QString::fromLatin1(blocked));
        Desktop.CloseWindow();
        const bool settings = QByteArray(blocked) == "data.ini";
        // The other file was written where it belongs.
        EXPECT_EQ(Get(QStringLiteral("historie.dat")), settings ? "k=v\r\n" : "");
        // sirka= appears in the data folder's data.ini only when that file could be written in
        // place.
        EXPECT_EQ(Get(QStringLiteral("data.ini")).contains("sirka="), !settings);
        if (settings)
            EXPECT_TRUE(UserFile(QStringLiteral("data.ini")).contains("jmeno=9@x.test\r\n"));
        else
            EXPECT_EQ(UserFile(QStringLiteral("historie.dat")), "k=v\r\n");
        // A single message, naming the fallback path. No confirmation is asked, since every file
        // ended up somewhere.
        ASSERT_EQ(Desktop.Messages.size(), 1);
        const QString message = Desktop.Messages[0];
        EXPECT_TRUE(message.startsWith(settings ? QStringLiteral("Nastavení se nepodařilo uložit")
                                                : QStringLiteral("Historii hovorů se nepodařilo")))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QDir(UserFolder()).filePath(QString::fromLatin1(blocked))))
            << message.toStdString();
        EXPECT_TRUE(Desktop.Confirmations.isEmpty());
        // The close went ahead, so the listener is stopped.
        EXPECT_FALSE(Form->IdTCPServer1.IsListening());
    }
}

TEST_F(Closing, WhatWentToTheUserFolderIsReadAtTheNextStartAndNotLost) {
    // History cannot be written in place, so the close sends it to the user folder.
    Block(QStringLiteral("historie.dat"));
    Form->history_list = CallHistory({QStringLiteral("prvni=1")});
    Desktop.CloseWindow();
    ASSERT_EQ(UserFile(QStringLiteral("historie.dat")), "prvni=1\r\n");

    // The next run reads the newer copy, adds to it and, still blocked, writes it there.
    Form.reset();
    // Built again with the same user folder. The copy there is newer, so it is the one read.
    Form = std::make_unique<TForm1>(Desktop, Dir.path(), nullptr, UserFolder());
    EXPECT_EQ(Form->history_list.Lines(), QStringList{"prvni=1"});
    Form->history_list.SetEntry(QStringLiteral("druhy"), QStringLiteral("2"));
    Desktop.CloseWindow();
    EXPECT_EQ(UserFile(QStringLiteral("historie.dat")), "prvni=1\r\ndruhy=2\r\n");

    // Once the data folder can be written again, everything goes there and is read from there.
    QDir(Dir.path()).rmdir(QStringLiteral("historie.dat"));
    Form.reset();
    // The data folder is writable again, so this close writes there.
    Form = std::make_unique<TForm1>(Desktop, Dir.path(), nullptr, UserFolder());
    Desktop.CloseWindow();
    EXPECT_EQ(Get(QStringLiteral("historie.dat")), "prvni=1\r\ndruhy=2\r\n");
    Form.reset();
    Form = std::make_unique<TForm1>(Desktop, Dir.path(), nullptr, UserFolder());
    // Read back from the data folder: two lines.
    EXPECT_EQ(Form->history_list.Count(), 2);
}

TEST_F(Closing, WhenNothingCanBeSavedTheUserDecidesWhetherToEnd) {
    Block(QStringLiteral("data.ini"));
    Block(QStringLiteral("historie.dat"));
    // A file where the user folder should be makes the fallback fail as well, so neither file can
    // be saved anywhere.
    QFile user(UserFolder()); // a file where the user folder should be
    ASSERT_TRUE(user.open(QIODevice::WriteOnly));
    user.close();

    // The user refuses to end: CloseWindow throws TCloseCancelled and the form keeps running.
    Desktop.ConfirmAnswers = {false};
    EXPECT_THROW(Desktop.CloseWindow(), TCloseCancelled);
    // One confirmation names both failed files and ends with the question.
    ASSERT_EQ(Desktop.Confirmations.size(), 1);
    EXPECT_TRUE(Desktop.Confirmations[0].contains(QStringLiteral("Nastavení se nepodařilo")));
    EXPECT_TRUE(Desktop.Confirmations[0].contains(QStringLiteral("Historii hovorů se")));
    EXPECT_TRUE(Desktop.Confirmations[0].endsWith(
        QStringLiteral("Ukončit program i tak? Neuložené údaje se ztratí.")));
    EXPECT_TRUE(Form->IdTCPServer1.IsListening()); // the window stays open and working

    // Agreeing the second time lets the close finish, and the listener stops.
    Desktop.ConfirmAnswers = {true};
    EXPECT_NO_THROW(Desktop.CloseWindow());
    EXPECT_FALSE(Form->IdTCPServer1.IsListening());
}

TEST_F(Closing, TerminationNeverWaitsOnADialog) {
    Block(QStringLiteral("data.ini"));
    // Termination saves without any dialog. A file that falls back is reported on standard error
    // and the exit status stays 0.
    Desktop.OnTerminate();
    EXPECT_TRUE(Desktop.ProcessEnded);
    EXPECT_EQ(Desktop.ExitStatus, 0);
    EXPECT_EQ(Get(QStringLiteral("historie.dat")), "k=v\r\n");
    EXPECT_TRUE(UserFile(QStringLiteral("data.ini")).contains("jmeno=9@x.test\r\n"));
    ASSERT_EQ(Desktop.StandardError.size(), 1);
    // The line on standard error names the user folder the file went to.
    EXPECT_TRUE(Desktop.StandardError[0].contains(UserFolder()));
    EXPECT_TRUE(Desktop.Messages.isEmpty());
    EXPECT_TRUE(Desktop.Confirmations.isEmpty());

    Form.reset();
    Desktop = TRecordingDesktop();
    // No user folder this time, so a file that cannot be written in place has nowhere else to go.
    Form = std::make_unique<TForm1>(Desktop, Dir.path()); // no user folder to fall back to
    // Blocked after the form was built, so start-up read the history and only the save fails.
    Block(QStringLiteral("historie.dat"));
    Desktop.OnTerminate();
    // Status 1 when a file could not be saved anywhere.
    EXPECT_EQ(Desktop.ExitStatus, 1);
    ASSERT_EQ(Desktop.StandardError.size(), 2);
    EXPECT_TRUE(Desktop.StandardError[1].startsWith(
        QStringLiteral("Historii hovorů se nepodařilo uložit do souboru %1 ani nikam jinam.\n")
            .arg(Dir.filePath(QStringLiteral("historie.dat")))))
        << Desktop.StandardError[1].toStdString();
}

TEST_F(Form1, TerminationDuringTheFirstStartPromptEndsTheProgram) {
    Put(QStringLiteral("data.ini"), "[pripojeni]\r\nport=0\r\n");
    Put(QStringLiteral("historie.dat"), "a=1\r\n");
    // Runs while the first-start input box waits, so termination must already be wired before the
    // prompt, and it must end the process from inside it.
    Desktop.WhileInputBoxOpen = [this] {
        ASSERT_TRUE(Desktop.OnTerminate);
        Desktop.OnTerminate();
    };
    Create();
    EXPECT_TRUE(Desktop.ProcessEnded);
    EXPECT_EQ(Desktop.ExitStatus, 0);
    // The window's default size was still saved on the way out.
    EXPECT_TRUE(Get(QStringLiteral("data.ini")).contains("sirka=500"));
}

TEST_F(Form1, MenuShowsTheHelpPageAndTheVersion) {
    Put(QStringLiteral("data.ini"), "[pripojeni]\r\nport=0\r\njmeno=9@x.test\r\n");
    Create();
    Desktop.OnClick(TControl::Npovda1);
    // The start-up navigation plus one from the menu click.
    EXPECT_EQ(Desktop.Navigations, (QStringList{kHelp, kHelp}));
    // The version message uses the same text as FileVersionText.
    Desktop.OnClick(TControl::Verze1);
    EXPECT_EQ(Desktop.Messages, QStringList{QStringLiteral("Verze ") + FileVersionText()});
}

TEST_F(Form1, FirstTickConsumesFirstTick) {
    Put(QStringLiteral("data.ini"), "[pripojeni]\r\nport=0\r\njmeno=9@x.test\r\n");
    TForm1& form = Create();
    // One tick is enough to clear first_tick.
    Desktop.OnTimer();
    EXPECT_FALSE(form.first_tick);
}

// Call records, through a form that has started with a user and a free port.
class Records : public Form1 {
protected:
    void SetUp() override {
        Put(QStringLiteral("data.ini"), "[pripojeni]\r\nport=0\r\njmeno=9@x.test\r\n");
        Create();
        // Records get their time from Now, here replaced by the fixture's Clock, so tests can move
        // time forward and predict each history key.
        Form->Now = [this] {
            return Clock;
        };
        // Drops the start-up help navigation, so tests see only the navigations they cause.
        Desktop.Navigations.clear();
    }
    // History lines as a plain QStringList, in file order.
    QStringList History() const { return Form->history_list.Lines().ToStringList(); }

    // Declared before T, so Clock is already set when T's initializer reads it.
    QDateTime Clock{QDate(2026, 12, 10), QTime(9, 5, 1)};
    // Formatted with the system locale, so the expected keys match whatever the host formats.
    const QString T = CallTimeStamp(Clock, QLocale::system());
};

TEST_F(Records, TypeThreeRecordIsHandledWhole) {
    // Fields are separated by colons: caller, callee, event code, type, name and link. The link is
    // the rest of the text after the fifth colon, so its own colons survive.
    Form->nacti(QStringLiteral(
        "111:222:1:3:Účetní oddělení:http://server/index.php?action=DetailView&record=15"));
    const QString link = QStringLiteral("http://server/index.php?action=DetailView&record=15");
    // Each call adds up to four lines keyed by its time stamp, in the order kdo, nazev, odkaz,
    // cas.
    EXPECT_EQ(History(), (QStringList{T + "_kdo=111", T + "_nazev=Účetní oddělení",
                                      T + "_odkaz=" + link, T + "_cas=" + T}));
    EXPECT_EQ(Form->last_kdo, QStringLiteral("111"));
    EXPECT_EQ(Form->last_kam, QStringLiteral("222"));
    EXPECT_EQ(Form->last_typ, QStringLiteral("3"));
    EXPECT_EQ(Form->last_odkaz, link);
    // The new-card link is the call's link cut before "&record=", with DetailView replaced by
    // EditView.
    EXPECT_EQ(Form->last_new, QStringLiteral("http://server/index.php?action=EditView"));
    EXPECT_TRUE(Desktop.Enabled(TControl::Novakarta1));
    ASSERT_EQ(Desktop.Balloons.size(), 1u);
    EXPECT_EQ(Desktop.Balloons[0].Title, QStringLiteral("111"));
    EXPECT_EQ(Desktop.Balloons[0].Text, QStringLiteral("Účetní oddělení"));
    // The balloon has the caller as its title and the name as its text, and shows for 10000 ms.
    EXPECT_EQ(Desktop.Balloons[0].Timeout, 10000);
}

TEST_F(Records, OnlyEventCodeOneIsHandled) {
    // The event code must be exactly "1". "2", empty, "01" and " 1" are all ignored, as are an
    // empty record and one with too few fields.
    for (const char* record : {"111:222:2:3:Jana:http://server/x&record=1", "111:222::3:Jana:",
                               "111:222:01:3:Jana:", "111:222: 1:3:Jana:", "", "111"}) {
        Form->nacti(QString::fromUtf8(record));
        EXPECT_EQ(History(), QStringList()) << record;
        EXPECT_TRUE(Form->last_kdo.isEmpty()) << record;
        EXPECT_TRUE(Desktop.Balloons.empty()) << record;
        EXPECT_FALSE(Desktop.Enabled(TControl::Novakarta1)) << record;
    }
}

TEST_F(Records, LinkWithAPortIsKeptWhole) {
    Form->nacti(QStringLiteral(
        "111:222:1:3:Jana:http://crm.example:8080/index.php?action=DetailView&record=15"));
    EXPECT_EQ(Form->last_odkaz,
              QStringLiteral("http://crm.example:8080/index.php?action=DetailView&record=15"));
    // The colon before the port is inside the link field and is not taken as a separator.
    EXPECT_EQ(Form->last_new, QStringLiteral("http://crm.example:8080/index.php?action=EditView"));
}

// One row of the table: a record, the last_new it must give, and whether Nova karta ends up
// enabled.
struct NewCardCase {
    const char* Record;
    const char* LastNew;
    bool Enabled;
};

class NewCard : public Records, public testing::WithParamInterface<NewCardCase> {};

TEST_P(NewCard, TypeDecidesTheNewCardLink) {
    Form->nacti(QString::fromUtf8(GetParam().Record));
    EXPECT_EQ(Form->last_new, QString::fromUtf8(GetParam().LastNew));
    EXPECT_EQ(Desktop.Enabled(TControl::Novakarta1), GetParam().Enabled);
}

// A type-3 link with no "&record=" leaves last_new empty yet enables Nova karta. A lowercase
// detailview is not replaced. Every DetailView is replaced and the cut is at the first "&record=".
// Type 2 gives the fixed contacts page without enabling the item. An empty link, or type 4, gives
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, NewCard,
    testing::Values(NewCardCase{"1:2:1:3:N:http://s/i.php?a=1", "", true},
                    NewCardCase{"1:2:1:3:N:http://s/i.php?action=detailview&record=2",
                                "http://s/i.php?action=detailview", true},
                    NewCardCase{"1:2:1:3:N:http://s/DetailView/DetailView&record=2&record=3",
                                "http://s/EditView/EditView", true},
                    NewCardCase{"1:2:1:2:N:http://s/i.php?record=2",
                                "http://mail.velora.example/contacts/new", false},
                    NewCardCase{"1:2:1:3:N:", "", false}, NewCardCase{"1:2:1:2:N:", "", false},
                    NewCardCase{"1:2:1:4:N:http://s/x&record=1", "", false}));

TEST_F(Records, TypeTwoKeepsAnEarlierEnabledEntryAndEmptyLinkKeepsTheOldOne) {
    Form->nacti(QStringLiteral("1:2:1:3:N:http://s/DetailView&record=1"));
    // A type-2 record after a type-3 one sets the contacts page and leaves the item enabled.
    Form->nacti(QStringLiteral("1:2:1:2:N:http://s/x"));
    EXPECT_EQ(Form->last_new, QStringLiteral("http://mail.velora.example/contacts/new"));
    EXPECT_TRUE(Desktop.Enabled(TControl::Novakarta1));
    // An empty link clears last_odkaz but keeps the earlier last_new.
    Form->nacti(QStringLiteral("1:2:1:3:N:"));
    EXPECT_EQ(Form->last_new, QStringLiteral("http://mail.velora.example/contacts/new"));
    EXPECT_TRUE(Form->last_odkaz.isEmpty());
}

struct BalloonCase {
    const char* Record;
    const char* Title;
    const char* Text;
};

class Balloons : public Records, public testing::WithParamInterface<BalloonCase> {};

TEST_P(Balloons, TitleAndTextFollowTheTildeAndTrimRules) {
    Form->nacti(QString::fromUtf8(GetParam().Record));
    ASSERT_EQ(Desktop.Balloons.size(), 1u);
    EXPECT_EQ(Desktop.Balloons[0].Title, QString::fromUtf8(GetParam().Title));
    EXPECT_EQ(Desktop.Balloons[0].Text, QString::fromUtf8(GetParam().Text));
}

// Leading and trailing whitespace, including tab and CR, is trimmed from the name, and an empty or
// blank name shows "Neznámý volající". With a tilde in the caller, the part before it is the title
// and the rest comes before the name: "a~b" with " Jana" gives title "a" and text "b~Jana".
INSTANTIATE_TEST_SUITE_P(
    Table, Balloons,
    testing::Values(BalloonCase{"111:2:1:1:Jana Nová:http://s", "111", "Jana Nová"},
                    BalloonCase{"111:2:1:1:\t Jana \r:http://s", "111", "Jana"},
                    BalloonCase{"111:2:1:1::http://s", "111", "Neznámý volající"},
                    BalloonCase{"111:2:1:1:   :http://s", "111", "Neznámý volající"},
                    BalloonCase{"a~b:2:1:1: Jana:", "a", "b~Jana"},
                    BalloonCase{":2:1:1:Jana:", "", "Jana"}));

TEST_F(Records, EmptyValuesWriteNoEntry) {
    Form->nacti(QStringLiteral("111:2:1:1::"));
    // An empty name and an empty link write no lines, so only kdo and cas remain.
    EXPECT_EQ(History(), (QStringList{T + "_kdo=111", T + "_cas=" + T}));
    Form->history_list = CallHistory();
    // Trimming applies to the balloon only: a name of three blanks is written unchanged.
    Form->nacti(QStringLiteral("111:2:1:1:   :"));
    EXPECT_EQ(History(), (QStringList{T + "_kdo=111", T + "_nazev=   ", T + "_cas=" + T}));
}

TEST_F(Records, EveryCallOfTheSameSecondKeepsItsFourLines) {
    Form->history_list = CallHistory({QStringLiteral("older=1")});
    Form->nacti(QStringLiteral("111:2:1:1:Jana:http://s/1"));
    Form->nacti(QStringLiteral("222:2:1:1::http://s/2"));
    // An identical record is not merged; it becomes a third call.
    Form->nacti(QStringLiteral("222:2:1:1::http://s/2")); // the same record again
    // Calls in the same second get " #2", " #3" added to their keys, while the _cas value stays
    // the plain stamp T.
    const QString t2 = T + " #2", t3 = T + " #3";
    EXPECT_EQ(History(), (QStringList{"older=1", T + "_kdo=111", T + "_nazev=Jana",
                                      T + "_odkaz=http://s/1", T + "_cas=" + T, t2 + "_kdo=222",
                                      t2 + "_odkaz=http://s/2", t2 + "_cas=" + T, t3 + "_kdo=222",
                                      t3 + "_odkaz=http://s/2", t3 + "_cas=" + T}));
    // One second later the stamp differs, so no suffix is needed.
    Clock = Clock.addSecs(1);
    const QString later = CallTimeStamp(Clock, QLocale::system());
    ASSERT_NE(later, T);
    Form->nacti(QStringLiteral("333:2:1:1:Petr:"));
    // mid(11) skips the earlier lines: 1 older + 4 + 3 + 3 = 11.
    EXPECT_EQ(History().mid(11),
              (QStringList{later + "_kdo=333", later + "_nazev=Petr", later + "_cas=" + later}));
}

TEST_F(Records, ControlCharactersInValuesBecomeBlanks) {
    Form->nacti(QStringLiteral("1\r\n11:2:1:1:Jana\rT_kdo=666\n\x01:http://s/1\t"));
    // Each CR, LF or other control character becomes one blank, so "1\r\n11" gives "1  11" and the
    // text "T_kdo=666" can never start a history line of its own.
    EXPECT_EQ(History(), (QStringList{T + "_kdo=1  11", T + "_nazev=Jana T_kdo=666  ",
                                      T + "_odkaz=http://s/1 ", T + "_cas=" + T}));
}

// A tray click brings the window forward and keeps the page the user has open (a record
// opened from the history, unsaved edits); the call's own page comes from its balloon or from
// "Poslední hovor", and always with the window shown.
TEST_F(Records, TrayClickKeepsThePageAndTheBalloonOpensTheCall) {
    Form->nacti(QStringLiteral("111:2:1:1:Jana:http://s/1"));
    Desktop.SetVisible(false);
    Desktop.Calls.clear();
    // A tray click shows the window without navigating, so the page already open stays.
    Desktop.OnTrayClick();
    EXPECT_TRUE(Desktop.Navigations.isEmpty());
    EXPECT_TRUE(Desktop.Visible());
    // The window calls come in this order: show, normal, front, top.
    EXPECT_EQ(Desktop.Calls, (QStringList{"show", "normal", "front", "top"}));

    Desktop.SetVisible(false);
    // The balloon click navigates to the call's link and shows the window.
    Desktop.OnBalloonClick();
    EXPECT_EQ(Desktop.Navigations, QStringList{QStringLiteral("http://s/1")});
    EXPECT_TRUE(Desktop.Visible());

    Desktop.SetVisible(false);
    // "Poslední hovor" opens the same link again, also with the window shown.
    Desktop.OnClick(TControl::Poslednihovor1);
    EXPECT_EQ(Desktop.Navigations.size(), 2);
    EXPECT_EQ(Desktop.Navigations.last(), QStringLiteral("http://s/1"));
    EXPECT_TRUE(Desktop.Visible());
}

TEST_F(Records, HistoryWindowListsCallsAndOpensTheChosenLink) {
    Form->nacti(QStringLiteral("111:2:1:3:Účetní oddělení:http://crm/1"));
    Clock = Clock.addSecs(1);
    // The link keeps its own colon, so this record stores "javascript:alert(1)" as its link.
    Form->nacti(QStringLiteral("222:2:1:1:Petr:javascript:alert(1)"));
    Desktop.OnClick(TControl::Historiehovor1);
    ASSERT_NE(Desktop.HistoryShown, nullptr);
    TCallHistoryModel& model = *Desktop.HistoryShown;
    EXPECT_EQ(model.rowCount(), 2);
    // Newest first: the later call is row 0.
    EXPECT_EQ(model.Caller(0), QStringLiteral("222"));

    // The filter "ucetni" matches "Účetní oddělení", so the match ignores case and diacritics.
    model.SetFilter(QStringLiteral("ucetni"));
    ASSERT_EQ(model.rowCount(), 1);
    Desktop.SetVisible(false); // the main window hides in the tray
    Desktop.Calls.clear();
    // Opening a row navigates to its link and brings the hidden main window forward with the same
    // four calls.
    Desktop.OnHistoryOpen(0);
    EXPECT_EQ(Desktop.Navigations, QStringList{QStringLiteral("http://crm/1")});
    EXPECT_EQ(Desktop.Calls, (QStringList{"show", "normal", "front", "top"}));

    // Only http and https links reach the web view, as from the tray.
    model.SetFilter(QString());
    // Row 0 is now the javascript link, which is replaced by about:blank.
    Desktop.OnHistoryOpen(0);
    EXPECT_EQ(Desktop.Navigations.last(), QStringLiteral("about:blank"));

    // A call that comes while the window is open is at the top at once.
    Clock = Clock.addSecs(1);
    Form->nacti(QStringLiteral("333:2:1:1:Jana:http://crm/3"));
    // The open model takes in a new call at once, as row 0.
    EXPECT_EQ(model.Caller(0), QStringLiteral("333"));
    Desktop.OnClick(TControl::Historiehovor1);
    // A second menu click shows the same model again rather than a new one.
    EXPECT_EQ(Desktop.HistoryShown, &model);
}

struct LinkCase {
    const char* Link;
    bool Opened;
};

class Links : public Records, public testing::WithParamInterface<LinkCase> {};

// The scheme check ignores case. A leading blank, a relative "//" link and any other scheme end at
// about:blank.
TEST_P(Links, OnlyHttpAndHttpsReachTheWebView) {
    const QString link = QString::fromUtf8(GetParam().Link);
    Form->nacti(QStringLiteral("1:2:1:3:N:") + link);
    Desktop.OnBalloonClick();
    Desktop.OnClick(TControl::Novakarta1);
    const QString blank = QStringLiteral("about:blank");
    const QString expected = GetParam().Opened ? link : blank;
    // A rejected link still makes a navigation, to about:blank, so both clicks always add one
    // entry each.
    ASSERT_EQ(Desktop.Navigations.size(), 2);
    EXPECT_EQ(Desktop.Navigations[0], expected);
    // The "Nova karta" link is cut at "&record=", so it is checked alike.
    EXPECT_EQ(Desktop.Navigations[1] == blank, !GetParam().Opened || Form->last_new.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, Links,
                         testing::Values(LinkCase{"http://s/DetailView&record=1", true},
                                         LinkCase{"HTTPS://s/DetailView&record=1", true},
                                         LinkCase{"Http://s:8080/a", true}, LinkCase{"", false},
                                         LinkCase{"javascript:alert(1)//&record=1", false},
                                         LinkCase{"JavaScript:alert(1)", false},
                                         LinkCase{"file:///etc/passwd&record=1", false},
                                         LinkCase{"data:text/html,<script>alert(1)</script>",
                                                  false},
                                         LinkCase{"ftp://s/x", false}, LinkCase{"//s/x", false},
                                         LinkCase{" javascript:alert(1)", false}));

// The body of one message, and the caller expected from it.
struct MessageCase {
    const char* Xml;
    const char* Kdo; // caller recorded, or nullptr when the message fails
};

class Messages : public Records, public testing::WithParamInterface<MessageCase> {};

TEST_P(Messages, RecordIsTheTextOfTheBodyOrElseTheRootsFirstChild) {
    const QString xml = QString::fromUtf8(GetParam().Xml);
    // A message that cannot be used throws std::runtime_error before anything is recorded or
    // shown.
    if (!GetParam().Kdo) {
        EXPECT_THROW(Form->JabberClient1Message(nullptr, xml), std::runtime_error)
            << GetParam().Xml;
        EXPECT_TRUE(Desktop.Balloons.empty());
        EXPECT_EQ(Form->history_list.Count(), 0);
        return;
    }
    // The record is posted rather than handled at once; sendPostedEvents runs it.
    Form->JabberClient1Message(nullptr, xml);
    // Handled from the event loop, as the listener's lines.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Form->last_kdo, QString::fromUtf8(GetParam().Kdo)) << GetParam().Xml;
}

// Entities and CDATA are decoded, and a body wins over a subject or a delay. Root text is used
// only when there is no body. An empty first body, or a body with one field, gives no call.
// Elements inside the body, broken or empty XML, and a comment before root text all fail, while a
// comment before a body is skipped.
INSTANTIATE_TEST_SUITE_P(
    Table, Messages,
    testing::Values(
        MessageCase{"<message from=\"a@b\" to=\"c@d\" "
                    "type=\"chat\">\r\n<body>111:2:1:1:Jana:</body>\r\n</message>\r\n",
                    "111"},
        MessageCase{"<message>\n  <body>A&amp;B&#x10D;:2:1:1:&lt;Jana&gt;:</body></message>",
                    "A&Bč"},
        MessageCase{"<message><body><![CDATA[<111>:2:1:1:Jana:]]></body></message>", "<111>"},
        MessageCase{"<message><subject>555:2:1:1:S:</subject><body>111:2:1:1:B:</body></message>",
                    "111"},
        // Offline storage puts its delay before the body.
        MessageCase{"<message><delay xmlns='urn:xmpp:delay' stamp='2026-12-10T08:00:00Z'>Offline "
                    "storage</delay><body>222:2:1:1:B:</body></message>",
                    "222"},
        MessageCase{"<message>777:2:1:1:Jana:<body>x</body></message>", ""},
        MessageCase{"<message>777:2:1:1:Jana:</message>", "777"},
        MessageCase{"<message><body/><body>111:2:1:1:B:</body></message>", ""},
        MessageCase{"<message><body>111:2:1:1:B:", nullptr},
        MessageCase{"<message></message>", nullptr}, MessageCase{"<message>  </message>", nullptr},
        MessageCase{"<message><body><b>111</b></body></message>", nullptr},
        MessageCase{"<message><body>111<b/>:2:1:1:B:</body></message>", nullptr},
        MessageCase{"<message><!-- c --><body>111:2:1:1:B:</body></message>", "111"},
        MessageCase{"<message><!-- c -->111:2:1:1:B:</message>", nullptr},
        MessageCase{"not xml", nullptr}, MessageCase{"", nullptr}));

// A call the server kept while the user was offline is recorded at the time it happened,
// and a message delivered again is recorded once.
TEST_F(Records, DelayedCallKeepsItsTimeAndARepeatIsRecordedOnce) {
    // The delay stamp is in UTC; the history key uses it converted to local time, not the
    // fixture's clock.
    const QString xml =
        QStringLiteral("<message from='ustredna@x.test/pbx' id='c1'><delay xmlns='urn:xmpp:delay' "
                       "stamp='2026-12-10T06:10:00Z'>Offline "
                       "storage</delay><body>222:2:1:1:B:http://crm/2</body></message>");
    Form->JabberClient1Message(nullptr, xml);
    // The same id delivered twice is recorded once.
    Form->JabberClient1Message(nullptr, xml);
    const QDateTime happened(QDate(2026, 12, 10), QTime(6, 10), Qt::UTC);
    const QString t = CallTimeStamp(happened.toLocalTime(), QLocale::system());
    EXPECT_EQ(History(), (QStringList{t + "_kdo=222", t + "_nazev=B", t + "_odkaz=http://crm/2",
                                      t + "_cas=" + t}));
    // The same text with another id is another call.
    Form->JabberClient1Message(nullptr,
                               QString(xml).replace(QStringLiteral("c1"), QStringLiteral("c2")));
    // Another id makes another call: two calls of four lines each gives 8.
    EXPECT_EQ(Form->history_list.Count(), 8);
}

// After a login, the calls kept while the user was offline come in a burst: one notification
// tells them all, newest first, and a click on it opens the history.
TEST_F(Records, LateCallsAreToldInOneNotification) {
    // Builds a delayed message with a self-closing delay element, so only the stamp attribute
    // matters.
    const auto late = [](int id, const char* caller, const char* at) {
        return QStringLiteral("<message from='u@x.test' id='%1'><delay xmlns='urn:xmpp:delay' "
                              "stamp='2026-12-10T%3Z'/><body>%2:2:1:1:Jana:</body></message>")
            .arg(id)
            .arg(QLatin1String(caller), QLatin1String(at));
    };
    Form->JabberClient1Message(nullptr, late(1, "111", "06:10:00"));
    Form->JabberClient1Message(nullptr, late(2, "222", "07:20:00"));
    Form->JabberClient1Message(nullptr, late(3, "333", "06:40:00"));
    // Delayed calls give no balloon of their own; they are gathered into one summary.
    EXPECT_TRUE(Desktop.Balloons.empty()) << "no balloon per call";
    QByteArray onDisk;
    // Called when the balloon appears, so onDisk shows what historie.dat held at that moment.
    Desktop.OnBalloonShown = [&] {
        onDisk = Get(QStringLiteral("historie.dat"));
    };
    // qWaitFor runs the event loop for up to 5 s until the summary balloon appears.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Desktop.Balloons.empty(); }, 5000));
    EXPECT_EQ(onDisk.count("_kdo="), 3) << "told once on the disk";
    Desktop.OnBalloonShown = nullptr;
    ASSERT_EQ(Desktop.Balloons.size(), 1u);
    // The title gives the count of calls gathered.
    EXPECT_EQ(Desktop.Balloons[0].Title, QStringLiteral("3 zmeškané hovory"));
    // One line per call, sorted by stamp with the newest first: 07:20 (222), 06:40 (333), 06:10
    // (111).
    const QStringList lines = Desktop.Balloons[0].Text.split(u'\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("222")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("333")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("111")));
    // Three calls without a link, three lines each: 9.
    EXPECT_EQ(Form->history_list.Count(), 9);

    // A click on the summary opens the history window rather than a page.
    Desktop.OnBalloonClick();
    EXPECT_NE(Desktop.HistoryShown, nullptr);

    // A call of now is a balloon of its own again, and its click opens its page.
    Form->nacti(QStringLiteral("444:2:1:1:Eva:http://crm/4"));
    Desktop.HistoryShown = nullptr;
    Desktop.OnBalloonClick();
    EXPECT_EQ(Desktop.HistoryShown, nullptr);
    EXPECT_EQ(Desktop.Navigations.last(), QStringLiteral("http://crm/4"));
}

// Twenty calls in one burst from the listener: all recorded, one balloon with the newest
// and how many more came, shown once they are in historie.dat.
TEST_F(Records, ABurstOfListenerLinesShowsOneBalloon) {
    // OnLine is called directly, as the listener would for each line, twenty times in a row.
    for (int i = 1; i <= 20; ++i)
        Form->IdTCPServer1.OnLine(QStringLiteral("%1:2:1:1:Volající %1:").arg(100 + i));
    EXPECT_TRUE(Desktop.Balloons.empty());
    QByteArray onDisk;
    Desktop.OnBalloonShown = [&] {
        onDisk = Get(QStringLiteral("historie.dat"));
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Desktop.Balloons.empty(); }, 5000));
    // Every call of the burst was saved before the balloon showed.
    EXPECT_EQ(onDisk.count("_kdo="), 20);
    ASSERT_EQ(Desktop.Balloons.size(), 1u);
    // The title is the newest caller, 100 + 20 = 120.
    EXPECT_EQ(Desktop.Balloons[0].Title, QStringLiteral("120"));
    // The text is the newest name followed by how many others came: 20 - 1 = 19.
    EXPECT_EQ(Desktop.Balloons[0].Text, QStringLiteral("Volající 120\na 19 dalších"));
    // No links, so each call writes kdo, nazev and cas: 20 × 3 = 60.
    EXPECT_EQ(Form->history_list.Count(), 20 * 3);
}

TEST_F(Records, ListenerLinesReachTheRecordHandler) {
    ASSERT_TRUE(Form->IdTCPServer1.IsListening());
    // A real TCP connection on loopback to the port the listener was given.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(Form->IdTCPServer1.Port());
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The leading empty line gives no call, and the last line ends in LF alone. The name is sent
    // as UTF-8 bytes.
    const QByteArray lines =
        "\r\n111:2:1:3:\xC3\x9A\xC4\x8Dtn\xC3\xAD:http://s/DetailView&record=5\r\n"
        "222:2:1:1:Petr:\n";
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process.
    ASSERT_EQ(::send(s, lines.constData(), lines.size(), MSG_NOSIGNAL), lines.size());
    // The first call has a link (4 lines) and the second none (3), so 7 means both arrived. The
    // wait allows up to 30 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->history_list.Count() == 7; }, 30000));
    ::close(s);
    // The two lines came as one burst (one balloon) or one by one (two): either way the
    // newest is on top and none is lost.
    ASSERT_FALSE(Desktop.Balloons.empty());
    EXPECT_EQ(Desktop.Balloons.back().Title, QStringLiteral("222"));
    if (Desktop.Balloons.size() == 1)
        EXPECT_EQ(Desktop.Balloons[0].Text, QStringLiteral("Petr\na 1 dalších"));
    else
        EXPECT_EQ(Desktop.Balloons[0].Text, QStringLiteral("Účtní"));
    EXPECT_TRUE(Desktop.Enabled(TControl::Novakarta1));
    // As one by one: the newest call's fields, the page of the newest call that had one.
    EXPECT_EQ(Form->last_kdo, QStringLiteral("222"));
    EXPECT_TRUE(Form->last_odkaz.isEmpty());
    // last_new still comes from the first call, since the newest had no link.
    EXPECT_EQ(Form->last_new, QStringLiteral("http://s/EditView"));

    // Closing stops the listener.
    Form->FormClose();
    EXPECT_FALSE(Form->IdTCPServer1.IsListening());
}

TEST_F(Form1, ListenerThatCannotStartEndsStartUpAtThatStep) {
    for (const char* port : {"70000", "-1"}) {
        // A fresh desktop for each port, so Errors and Status hold this pass only.
        Desktop = TRecordingDesktop();
        // 70000 is above the highest TCP port, and -1 is below zero; neither can be listened on.
        Put(QStringLiteral("data.ini"), QByteArray("[pripojeni]\r\nport=") + port + "\r\n");
        TForm1& form = Create();
        EXPECT_EQ(Desktop.Errors.size(), 1) << port;
        EXPECT_FALSE(form.IdTCPServer1.IsListening());
        EXPECT_TRUE(Desktop.Navigations.isEmpty()) << port;
        EXPECT_TRUE(Desktop.Prompts.empty()) << port;
        // Index 1 of the status bar keeps the listener error after the message box.
        EXPECT_EQ(Desktop.Status[1], QStringLiteral("Port %1 nepřijímá hovory").arg(port))
            << "the window keeps saying it after the message";
    }
}

// A call's balloon goes by without a click: unseen when the user was away then.
struct AwayCase {
    // Used as the test's name suffix by the generator below.
    const char* Name;
    bool Locked;
    int IdleSeconds;
    bool Shown;
    bool Unseen;
};

class Away : public Records, public testing::WithParamInterface<AwayCase> {};

// A call counts as unseen only when its balloon goes by without a click, and then only when the
// desktop is locked, has been idle for at least 120 s, or the window is not shown. 119 s counts as
// present.
TEST_P(Away, ABalloonGoneByUnclickedCountsOnlyWhileTheUserIsAway) {
    const AwayCase& away = GetParam();
    Desktop.Locked = away.Locked;
    Desktop.IdleSeconds = away.IdleSeconds;
    Desktop.Shown = away.Shown;
    Form->nacti(QStringLiteral("111:2:1:1:Jana:http://crm/1"));
    ASSERT_EQ(Desktop.Balloons.size(), 1u);
    EXPECT_EQ(Form->Unseen.Count(), 0) << "not before the balloon has gone by";
    // BalloonGone is where counting happens; before it, the count stays 0.
    Form->Unseen.BalloonGone();
    EXPECT_EQ(Form->Unseen.Count(), away.Unseen ? 1 : 0);
    EXPECT_EQ(Desktop.TrayBadge, away.Unseen ? 1 : 0);
    // The caption is left unset when nothing is unseen, and gets a "(n) " prefix when something
    // is.
    EXPECT_EQ(Desktop.Caption(TControl::Form1),
              away.Unseen ? QStringLiteral("(1) Velora") : QString());
}

INSTANTIATE_TEST_SUITE_P(Presence, Away,
                         testing::Values(AwayCase{"present", false, 119, true, false},
                                         AwayCase{"locked", true, 0, true, true},
                                         AwayCase{"idle", false, 120, true, true},
                                         AwayCase{"hidden", false, 0, false, true}),
                         [](const testing::TestParamInfo<AwayCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST_F(Records, UnseenCallsShowOnTheTrayUntilTheUserLooks) {
    Desktop.Locked = true;
    // Locked for all four calls, so each balloon that goes by adds one.
    for (int i = 1; i <= 4; ++i) {
        Form->nacti(QStringLiteral("10%1:2:1:1:Volající %1:").arg(i));
        Form->Unseen.BalloonGone();
    }
    // Badge and caption both show 4.
    EXPECT_EQ(Desktop.TrayBadge, 4);
    EXPECT_EQ(Desktop.Caption(TControl::Form1), QStringLiteral("(4) Velora"));
    // The last three callers, the newest first.
    EXPECT_EQ(Desktop.TrayUnseen, QStringLiteral("4 nezobrazené hovory:\nVolající 4 – 104\n"
                                                 "Volající 3 – 103\nVolající 2 – 102"));

    // A clicked balloon was seen, away or not.
    Form->nacti(QStringLiteral("105:2:1:1:Volající 5:"));
    // A clicked balloon counts as seen, even while locked, so the badge stays 4.
    Desktop.OnBalloonClick();
    Form->Unseen.BalloonGone();
    EXPECT_EQ(Desktop.TrayBadge, 4);

    // A tray click clears the count; the history still marks the calls once.
    Desktop.Locked = false;
    // A tray click clears the count and puts the plain caption back.
    Desktop.OnTrayClick();
    EXPECT_EQ(Desktop.TrayBadge, 0);
    EXPECT_EQ(Desktop.Caption(TControl::Form1), QStringLiteral("Velora"));
    // The history window still marks the four unseen calls, newest first.
    Form->Historiehovor1Click();
    TCallHistoryModel& model = *Desktop.HistoryShown;
    QStringList marked;
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.data(model.index(row, 0), TCallHistoryModel::UnseenRole).toBool())
            marked << model.Caller(row);
    EXPECT_EQ(marked, (QStringList{"104", "103", "102", "101"}));

    // A call unseen while the history is open is marked at once, beside the others.
    Desktop.Locked = true;
    Form->nacti(QStringLiteral("106:2:1:1:Volající 6:"));
    Form->Unseen.BalloonGone();
    // The new unseen call 106 is row 0 and is marked at once. Row 1 is the clicked 105, and row 2
    // is 104, still marked.
    EXPECT_TRUE(model.data(model.index(0, 0), TCallHistoryModel::UnseenRole).toBool());
    EXPECT_TRUE(model.data(model.index(2, 0), TCallHistoryModel::UnseenRole).toBool());
}

TEST_F(Records, QuietCallsAreRecordedAndUnseenWithoutBalloonOrSound) {
    Form->nacti(QStringLiteral("111:2:1:1:Jana:"));
    // One sound comes with a balloon unless the sound is switched off.
    EXPECT_EQ(Desktop.Sounds, 1) << "a sound with the balloon by default";
    EXPECT_FALSE(Desktop.TrayQuiet);

    // The quiet switch is written to data.ini as soon as it changes.
    Desktop.Toggle(TControl::Nerusit1);
    EXPECT_TRUE(Desktop.TrayQuiet);
    EXPECT_TRUE(Get(QStringLiteral("data.ini")).contains("nerusit=1")) << "kept at once";
    // Three calls while quiet: recorded and counted unseen at once, with no balloon and no sound.
    for (int i = 1; i <= 3; ++i)
        Form->IdTCPServer1.OnLine(QStringLiteral("20%1:2:1:1:Volající %1:").arg(i));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->Unseen.Count() == 3; }, 5000));
    EXPECT_EQ(Desktop.Balloons.size(), 1u);
    EXPECT_EQ(Desktop.Sounds, 1);
    // 3 lines from the first call plus 3 calls × 3 lines.
    EXPECT_EQ(Form->history_list.Count(), 3 + 3 * 3);

    // Kept across a restart, beside the sound switched off.
    Desktop.Toggle(TControl::Zvuk1);
    Form.reset();
    Desktop = TRecordingDesktop();
    // A fresh desktop, so the Sounds count starts at 0.
    Create();
    EXPECT_TRUE(Desktop.Checked(TControl::Nerusit1));
    EXPECT_FALSE(Desktop.Checked(TControl::Zvuk1));
    EXPECT_TRUE(Desktop.TrayQuiet);
    // Quiet is off again, so the balloon returns, but the sound stays off.
    Desktop.Toggle(TControl::Nerusit1);
    Form->nacti(QStringLiteral("111:2:1:1:Jana:"));
    EXPECT_EQ(Desktop.Balloons.size(), 1u);
    EXPECT_EQ(Desktop.Sounds, 0);
}

TEST_F(Form1, AFileWithoutTheAlertKeysGetsNoneUntilASwitchChanges) {
    Create();
    Form->FormClose();
    // Neither alert switch was touched, so close writes no upozorneni key.
    EXPECT_FALSE(Get(QStringLiteral("data.ini")).contains("upozorneni"));
}

TEST_F(Records, ARefusedLoginLeavesTheFocusInTheEmptyPasswordBox) {
    Desktop.SetCaption(TControl::Edit1, QStringLiteral("spatne"));
    // A refused login shows the login-error message.
    Form->JabberClient1LoginError(Form->JabberClient1, QStringLiteral("not-authorized"));
    EXPECT_EQ(Desktop.Messages.last(), QStringLiteral("chyba prihlaseni"));
    // The password box is emptied and gets the focus, ready for a new try.
    EXPECT_EQ(Desktop.Caption(TControl::Edit1), QString());
    EXPECT_EQ(Desktop.Focus, TControl::Edit1);
}

} // namespace
