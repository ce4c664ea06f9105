// Session control of the main window: the login button, the timer tick and the XMPP
// client's events.
#include "DesktopOperations.h"
#include "Jabber.h"
#include "MachineName.h"
#include "SessionKeeper.h"
#include "Unit1.h"

namespace {

const QString kOnline = QStringLiteral("online");
const QString kOffline = QStringLiteral("offline");
const QString kConnecting = QStringLiteral("připojuji…");
const QString kTakenOver = QStringLiteral("Přihlášení bylo převzato jiným připojením");
// The stream error a server sends when the same resource logs in elsewhere.
const QString kConflict = QStringLiteral("conflict");

} // namespace

void TForm1::SetUpSession() {
    JabberClient1->SetJabberPort(FDeployment.ServerPort);
    JabberClient1->SetJabberServer(FDeployment.Server);
    JabberClient1->SetResources(QStringLiteral("velora"));
    JabberClient1->OnConnect = std::bind_front(&TForm1::JabberClient1Connect, this);
    JabberClient1->OnDisconnect = std::bind_front(&TForm1::JabberClient1Disconnect, this);
    JabberClient1->OnConnectError = std::bind_front(&TForm1::JabberClient1ConnectError, this);
    JabberClient1->OnJabberOnline = std::bind_front(&TForm1::JabberClient1JabberOnline, this);
    JabberClient1->OnPresence = std::bind_front(&TForm1::JabberClient1Presence, this);
    JabberClient1->OnIQ = std::bind_front(&TForm1::JabberClient1IQ, this);
    JabberClient1->OnLoginError = std::bind_front(&TForm1::JabberClient1LoginError, this);
    JabberClient1->OnMessage = std::bind_front(&TForm1::JabberClient1Message, this);
    JabberClient1->OnSecurityError = std::bind_front(&TForm1::JabberClient1SecurityError, this);
}

void TForm1::SessionWake() {
    Session.Wake();
}

void TForm1::SetUpEncryption() {
    const QString mode = FDeployment.Encryption.trimmed().toLower();
    // A value that is none of the three is taken as the strictest.
    JabberClient1->SetEncryption(mode == u"pokud-nabizi" ? TEncryption::IfOffered
                                 : mode == u"ne"         ? TEncryption::Never
                                                         : TEncryption::Required);
    JabberClient1->SetCaFile(FDeployment.CaFile);
    JabberClient1->SetCertificateFingerprint(FDeployment.Fingerprint);
}

void TForm1::Button1Click() {
    jabber_heslo = FDesktop.Caption(TControl::Edit1);
    JabberClient1->SetJID(jabber_jmeno);
    JabberClient1->SetPassword(jabber_heslo);
    JabberClient1->SetResources(LocalComputerName() + QStringLiteral(" velora"));
    if (JabberClient1->JID().isEmpty() || JabberClient1->Password().isEmpty())
        return;
    Session.Start();
    if (Session.Pending()) {
        Session.LogInNow();
        return;
    }
    if (JabberClient1->Connected()) {
        FDesktop.SetEnabled(TControl::Edit1, true);
        // Dropped on purpose: no retry, the tick below logs in afresh.
        FLoggingOut = true;
        JabberClient1->Disconnect();
        FLoggingOut = false;
        FDesktop.SetTimerEnabled(false);
    }
    // A stopped timer starts a fresh interval; a running one goes on, so a
    // click before the first tick logs in at that tick.
    if (first_tick)
        ShowSessionStatus(FDesktop, kConnecting);
    FDesktop.SetTimerEnabled(true);
}

bool TForm1::LoginAsked() const {
    return !JabberClient1->JID().isEmpty() && !JabberClient1->Password().isEmpty();
}

void TForm1::Timer1Timer() {
    if (first_tick) {
        first_tick = false;
        // The login comes first: a question of the update check that nobody answers (a
        // start at login) must not keep the program offline. Ticks that come while it is
        // open are ordinary ticks: they connect and keep the session.
        FPassword.AllowLogIn();
        // A login asked for by now (typed before this tick, or remembered) starts at once.
        if (LoginAsked())
            JabberClient1->Connect(1);
        RunUpdateCheck();
        // Stopped only once the check has returned, and only with no login to keep.
        if (!LoginAsked())
            FDesktop.SetTimerEnabled(false);
        return;
    }
    if (LoginAsked())
        JabberClient1->Connect(1);
    // Online means logged in: an open stream that is still logging in is not.
    if (JabberClient1->JabberOnline()) {
        ShowSessionStatus(FDesktop, kOnline);
        JabberClient1->Connect(1);
    } else if (!Session.Pending()) {
        ShowSessionStatus(FDesktop, kOffline);
    }
}

void TForm1::ShowLoggedIn(bool loggedIn) {
    FLoggedIn = loggedIn;
    FDesktop.SetCaption(TControl::Button1, loggedIn ? kLogout : kLogin);
}

void TForm1::JabberClient1Connect(TJabberClient*) {
    jabber_online = true;
    FDesktop.SetEnabled(TControl::Edit1, false);
    ShowLoggedIn(true);
}

void TForm1::JabberClient1Presence(TJabberClient*, const QString&) {
    FDesktop.SetEnabled(TControl::Edit1, false);
    ShowLoggedIn(true);
}

void TForm1::JabberClient1JabberOnline(TJabberClient*) {
    jabber_online = true;
    Session.Online();
    OfflineNotice.Clear();
    ShowSessionStatus(FDesktop, kOnline);
    // A session that came online proves its password: that one is remembered.
    FPassword.Remember(JabberClient1->JID(), JabberClient1->Password(), jabber_jmeno);
}

void TForm1::JabberClient1IQ(TJabberClient*, const QString&) {
    jabber_online = true;
}

void TForm1::JabberClient1Disconnect(TJabberClient*) {
    jabber_online = false;
    FDesktop.SetEnabled(TControl::Edit1, true);
    ShowLoggedIn(false);
    FDesktop.SetTimerEnabled(false);
    // "online" must not stay.
    ShowSessionStatus(FDesktop, kOffline);
    Session.Lost();
    if (FLoggingOut)
        return;
    if (JabberClient1->StreamError() == kConflict) {
        // Logging in again would only throw the other connection out in turn.
        Session.Stop();
        OfflineNotice.Clear();
        ShowSessionStatus(FDesktop, kTakenOver);
        return;
    }
    if (Session.StayOnline()) {
        OfflineNotice.Offline();
        Session.Retry();
    }
}

void TForm1::JabberClient1ConnectError(TJabberClient*) {
    jabber_online = false;
    ShowLoggedIn(false);
    FDesktop.SetTimerEnabled(false);
    if (Session.StayOnline()) {
        OfflineNotice.Offline();
        Session.Retry();
    } else {
        ShowSessionStatus(FDesktop, kOffline);
    }
}

void TForm1::JabberClient1LoginError(TJabberClient*, const QString&) {
    StopSession();
    FDesktop.SetCaption(TControl::Edit1, QString());
    FDesktop.MessageBox(QStringLiteral("chyba prihlaseni"));
    // Ready for the password to be typed again.
    FDesktop.SetFocus(TControl::Edit1);
}

void TForm1::JabberClient1SecurityError(TJabberClient*, const QString& Reason) {
    // Not a wrong password: the box keeps it for the next try. No retry by itself:
    // a refused certificate would only refuse again, with a box each time.
    StopSession();
    FDesktop.MessageBox(Reason);
}

void TForm1::StopSession() {
    Session.Stop();
    OfflineNotice.Clear();
    ShowSessionStatus(FDesktop, kOffline);
    jabber_online = false;
    FDesktop.SetEnabled(TControl::Edit1, true);
    ShowLoggedIn(false);
    FDesktop.SetTimerEnabled(false);
}
