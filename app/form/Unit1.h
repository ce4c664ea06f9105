#pragma once

#include "CallHistory.h"
#include "Deployment.h"
#include "FormFiles.h"
#include "IdHTTP.h"
#include "LateCalls.h"
#include "LineListener.h"
#include "OfflineNotice.h"
#include "RememberedPassword.h"
#include "SeenMessages.h"
#include "SessionKeeper.h"
#include "TextFile.h"
#include "UnseenCalls.h"
#include "UpdateInstaller.h"
#include "wuDesktop.h"
#include "wuWebUpdate.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

class TAutostart;
class TCallHistoryModel;
class TDesktopOperations;
class TJabberClient;
class TPasswordStore;

// What the window uses of the desktop session besides drawing. Each part is
// optional; without it the control that needs it is disabled.
struct TDesktopServices {
    TPasswordStore* Passwords = nullptr; // the secret store: "Zapamatovat heslo"
    QString AutostartFolder;             // "Spouštět po přihlášení" writes its entry here
    QString Program;                     // the executable that entry starts
};

// The main window's logic: start-up, settings, call history, call records
// from the local listener and from messages, the tray and shutdown.
// Everything it shows goes through the desktop operations it is given, so the
// same code runs in the program and, headless, in the tests. All of it runs on
// the GUI thread.
class TForm1 : public QObject {
public:
    // Sets the components up and runs FormCreate. An error in FormCreate ends
    // it at that step and goes to the default error report; the window is
    // still usable. The folders are those of the window's files (TFormFiles).
    // Once created, the window asks the secret store for a remembered password.
    TForm1(TDesktopOperations& desktop, QString dataFolder, QObject* parent = nullptr,
           QString userFolder = QString(), TDesktopServices services = {});
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    void FormCreate();

    // Closing. Both ways save the settings and the history each on its own
    // (SaveOnClose) and stop the listener, so that the program may end.
    //
    // The window is closed: the user is told in a message box of a file that
    // went to the per-user folder. When a file could not be saved anywhere the
    // user is asked whether to end anyway; No throws TCloseCancelled and the
    // window stays open with the listener running again.
    void FormClose();
    // The system asks the program to end (SIGTERM, SIGINT), possibly while a
    // dialog is open: the messages go to standard error and the process ends,
    // with exit status 1 when a file could not be saved anywhere.
    void FormTerminate();

    // Saves the window geometry, the listener port, the user's address and
    // history_list (TFormFiles::Save), then stops the listener. Shows nothing.
    TSaveOnClose SaveOnClose();

    // Session control. The login button hands address, password and resource
    // to JabberClient1 and restarts Timer1; later ticks connect or keep the
    // session alive and show it in status panel 0; the client's events switch
    // the login controls. Timer1Timer (below) is the tick: the first one lets the
    // remembered password log in and then runs the update check, whose dialogs
    // see ordinary ticks, so that no question of the check keeps the program
    // offline; it stops Timer1 after the check when there is no login to keep, so an
    // error the check throws leaves the timer running. Later ones call
    // Connect(1) when address and password are set, and on an open connection
    // show "online" and call it once more, otherwise show "offline".
    //
    // Hands jabber_jmeno, the password box's text and "<computer name> velora"
    // to the client. With both address and password set it starts Timer1 (a
    // running timer goes on unchanged), after dropping an open connection;
    // before the first tick the status says "připojuji…" until that tick.
    void Button1Click();
    // Asks for a new telephone number, showing the current one; the header shows it at once,
    // and it reaches the client with the next login click.
    void U6ivatel1Click();
    void JabberClient1Connect(TJabberClient* Sender);
    // Also shows "offline": the session is gone.
    void JabberClient1Disconnect(TJabberClient* Sender);
    void JabberClient1ConnectError(TJabberClient* Sender);
    void JabberClient1JabberOnline(TJabberClient* Sender);
    void JabberClient1Presence(TJabberClient* Sender, const QString& Presence);
    void JabberClient1IQ(TJabberClient* Sender, const QString& XMLMessage);
    // Stops Timer1, empties and enables the password box, shows "chyba prihlaseni".
    void JabberClient1LoginError(TJabberClient* Sender, const QString& Error);
    // Stops Timer1, enables the password box (keeping the password) and shows why the
    // login was not attempted (certificate, missing TLS, no usable mechanism).
    void JabberClient1SecurityError(TJabberClient* Sender, const QString& Reason);
    // Hands the keys "sifrovani", "otisk" and "ca" to the client.
    void SetUpEncryption();
    // Whether the stanza's sender has the exchange's bare address (data.ini
    // "ustredna", compared without regard to case). True for every stanza when
    // no address is configured; false for text that is not a stanza.
    bool IsFromExchange(const QString& XMLMessage) const;
    // The XMPP client, owned by the window: server and port from the
    // deployment, resource "velora" until the first login click.
    TJabberClient* const JabberClient1;

    // Keeping the session alive from a login click with address and password until a
    // refused login, a "conflict" (the account logged in elsewhere) or a click that drops
    // the session. A login click while waiting tries at once.
    TSessionKeeper Session;
    // A lost session that is being restored is told as a notice after a while.
    TOfflineNotice OfflineNotice;
    // Calls the server kept while the user was offline, told as one notification; a click on
    // it opens the history.
    TLateCalls LateCalls;
    // Calls the user did not see: counted on the tray and in the title, marked in the history.
    TUnseenCalls Unseen;
    // The machine woke from suspend or the network came back: a waiting login
    // happens now, and a session that stood is checked with a ping.
    void SessionWake();

    void Npovda1Click();
    void Verze1Click();
    void Timer1Timer();

    // Handles one call record "kdo:kam:kod:typ:nazev:odkaz", a call happening now. Only
    // event code "1" is handled: four history entries under a key of the call's own (its
    // time stamp, or with " #2", " #3", … when a call of the same second is in
    // the history already), the last-call fields, the "Nova karta" link for
    // types "2" and "3", and a balloon.
    void nacti(const QString& record);
    // The record is the text of the message's body (ReadMessageCall), which
    // throws std::runtime_error for anything else, a parse error included;
    // nothing is handled then. With an exchange address configured, messages
    // from any other sender are ignored first (IsFromExchange). A call the
    // server stored while the user was offline carries its time (a delay
    // stamp) and is recorded with it; a message handled within the last day
    // (the same sender and id) is not recorded again. A call of now is handled as
    // the listener's lines are, from the event loop: with those that came with it,
    // and told once it is on the disk.
    void JabberClient1Message(QObject* Sender, const QString& XMLMessage);

    // A tray click, or a double click, shows and raises the window, keeping the page the
    // user has open (it may hold unsaved edits).
    void TrayIcon1Click();
    void TrayIcon1DblClick();
    // A click on a call's balloon: its page (last_odkaz) in the window, shown and raised.
    void TrayIcon1BalloonClick();
    // "Poslední hovor": the last call's page in the window, shown and raised.
    void Poslednihovor1Click();
    void Novakarta1Click();

    // "Historie hovorů": shows the history window over history_list.
    void Historiehovor1Click();
    // A call opened in the history window: its link goes to the web view (as a tray click's
    // does) and the main window comes forward, shown if it was hidden.
    void HistoryOpen(int row);

    // The history time stamp's clock; tests set it.
    std::function<QDateTime()> Now = [] {
        return QDateTime::currentDateTime();
    };

    // The deployment's hosts and pages, read in FormCreate.
    const TDeployment& Deployment() const { return FDeployment; }
    QString DataFilePath(const QString& name) const { return FFiles.DataFilePath(name); }

    // Fields of the window.
    QString last_kdo;
    QString last_kam;
    QString last_odkaz;
    QString last_typ;
    QString last_new;
    QString jabber_jmeno;
    QString jabber_heslo; // never stored on disk
    bool jabber_online = false;

    // The local line listener; started in FormCreate, stopped in FormClose.
    LineListener IdTCPServer1;

    // State kept for the whole run.
    CallHistory history_list;
    TTextEncoding history_encoding = TTextEncoding::Locale;
    int listen_port = 1024;
    QString running_version;
    bool first_tick = false;

    // Self-update. The first tick runs wuWebUpdate1's check; once it has read the page,
    // wuWebUpdate1AfterGetInfo checks the release's signature on its own and, when it names
    // a version newer than running_version, asks "Mate nainstalovanou verzi …" with the
    // signed comment; on Yes aktualizace installs it (TUpdateInstaller), and an error in the
    // download or in writing the files passes on to the tick.
    void wuWebUpdate1AfterGetInfo(TwuWebUpdate* Sender);
    // Once an update could not be installed in this run (no public key, a refused
    // signature, a program folder that cannot be written), none is offered again.
    bool update_refused = false;
    // Keeps the component's own dialog shut.
    void wuWebUpdate1BeforeShowInfo(TwuWebUpdate* Sender, bool& ShowInfo, bool& CheckForUpdate);
    // Installs the offered update with IdHTTP1, which is released when it leaves.
    void aktualizace();
    // ProgressBar1 follows IdHTTP1's download.
    void IdHTTP1WorkBegin(TIdHTTP* ASender, TWorkMode AWorkMode, std::int64_t AWorkCountMax);
    void IdHTTP1Work(TIdHTTP* ASender, TWorkMode AWorkMode, std::int64_t AWorkCount);
    void IdHTTP1WorkEnd(TIdHTTP* ASender, TWorkMode AWorkMode);
    // The close button: with a system tray the window hides there (the first time in a run
    // a notice says so); without one it closes as designed.
    void FormCloseQuery(bool& CanClose);
    // Started at login (--tray): where a system tray exists the window stays hidden there
    // until a click brings it; true then. Without a tray it is shown as usual.
    bool StartInTray();
    // Tray menu "Zobrazit", and a later start of the program: the window is
    // shown, restored and brought to the front.
    void Zobrazit1Click();
    // The tray menu is about to open: its login entry reads "Odhlásit" while
    // the login button does, else "Přihlásit se".
    void TrayIcon1Popup();
    // Does what the login button does; with an empty password box it shows
    // the window instead, so the password can be typed.
    void Prihlasit1Click();
    // Tray menu "Konec": closes the window with the designed close steps.
    void Konec1Click();
    // "Zapamatovat heslo": ticked, the password is stored once a login with it
    // succeeds (at once when online); unticked, the stored one is removed.
    void CheckBox1Click();
    // "Spouštět po přihlášení": writes or removes the autostart entry.
    void Spoustet1Click();
    // "Nerušit": calls come without balloon or sound and count as unseen. Kept in data.ini at
    // once, like "Zvuk při hovoru", the sound with each call's balloon.
    void Nerusit1Click();
    void Zvuk1Click();
    // The help page could not be loaded: the built-in help shows instead.
    void WebBrowser1LoadFailed(const QString& url);

    // Its information page is set from the deployment just before the check.
    std::unique_ptr<TwuWebUpdate> wuWebUpdate1;
    // The running executable, which an update replaces; tests set another.
    QString ProgramFile = QCoreApplication::applicationFilePath();
    // Null once the self-update has used it.
    std::unique_ptr<TIdHTTP> IdHTTP1;

private:
    // Only http and https links reach the web view; anything else, and the
    // empty link, shows a blank page.
    void NavigateToLink(const QString& link);
    // Restores, raises and activates the window.
    void BringWindowForward();
    // How a call is told: a balloon of its own, with the burst of listener lines it came in
    // (HandleQueuedRecords), or as a late call (LateCalls).
    enum class TCallNews { Now, Burst, Late };
    // nacti for a call that happened at `when`; false when the record is no call.
    bool HandleCall(const QString& record, const QDateTime& when, TCallNews news);
    bool HandleCall(const CallRecord& r, const QDateTime& when, TCallNews news);
    // The newest call's fields (last_kdo …), and the page "Nový záznam" opens (last_new) from
    // the newest call that has one: a call of type 2 or 3 with a link.
    void TakeLastCall(const CallRecord& r);
    static bool HasNewRecordPage(const CallRecord& r);
    void TakeNewRecordPage(const CallRecord& r);
    // Shows the balloon of the waiting bursts whose appends up to `done` are on the disk;
    // kEverything: all of them.
    void ShowBalloonsOnDisk(quint64 done);
    static constexpr quint64 kEverything = std::numeric_limits<quint64>::max();
    // Listener lines that come together are handled together: one flush to the disk and one
    // balloon, the newest call's with "a N dalších" for the others. The listener splits them
    // on its own threads.
    void QueueLine(const QString& line);
    void QueueRecord(CallRecord record);
    void HandleQueuedRecords();
    // The balloon of the newest call, with this title and text, telling of `told`, and the
    // call sound; quietly, neither, and the calls told are unseen.
    void ShowCallBalloon(const QString& title, const QString& text,
                         const std::vector<TToldCall>& told);
    // What data.ini keeps of the window now.
    TFormSettings CurrentSettings() const;
    // The switches of "Nerušit" and "Zvuk při hovoru" shown and kept.
    void ShowAlertSwitches();
    void SaveAlertSwitches();
    // Asks for the telephone number, showing `current`; a number without a domain gets the
    // deployment's. Cancel, or no number beyond the country prefix, gives `current`.
    QString AskPhoneNumber(const QString& current) const;

    // Wiring of the client's, the update component's and the desktop's events.
    void SetUpSession();
    void SetUpUpdate();
    void SetUpDesktop();
    // The first tick's update check.
    void RunUpdateCheck();
    // Address and password have been handed to the client.
    bool LoginAsked() const;
    // The login button shows whether a click logs out.
    void ShowLoggedIn(bool loggedIn);
    // A refused login ends the session for good: no retry, the controls offline.
    void StopSession();

    static constexpr int kBalloonTimeout = 10000; // ms
    inline static const QString kLogin = QStringLiteral("Přihlásit");
    inline static const QString kLogout = QStringLiteral("Odhlásit");

    TDesktopOperations& FDesktop;
    TFormFiles FFiles;
    TDeployment FDeployment;
    TDesktopServices FServices;
    TRememberedPassword FPassword;
    std::unique_ptr<TwuDesktop> FUpdateDesktop; // what wuWebUpdate1 asks of the desktop
    // Made when the history window is first shown; told of every change of history_list.
    std::unique_ptr<TCallHistoryModel> FHistoryModel;
    std::unique_ptr<TAutostart> FAutostart; // null without an autostart folder
    TSeenMessages FSeen;                    // messages handled within the last day
    std::vector<CallRecord> FQueuedRecords; // listener lines not handled yet
    QString FNewestTitle;                   // the newest call's balloon
    std::vector<TToldCall> FToldCalls;      // the calls the next balloon tells of
    // A burst of listener calls whose balloon waits for their append to reach the disk.
    struct TWaitingBalloon {
        quint64 Append; // TFormFiles::AppendHistoryLater's number
        int Calls;
        QString Title, Text; // the newest call's
        std::vector<TToldCall> Told;
    };
    std::deque<TWaitingBalloon> FBalloonsWaiting; // oldest first
    bool FQuiet = false;                          // "Nerušit"
    bool FCallSound = true;                       // "Zvuk při hovoru"
    QSet<QString> FMarksShown;                    // marked in the history when it was last opened
    QString FNewestText;
    bool FLoggedIn = false;   // the login button reads "Odhlásit"
    bool FLoggingOut = false; // a click drops the session: no retry
    bool FToldAboutTray = false;
};
