// Desktop integration of the main window: the tray menu, the close button with a system
// tray, the remembered password, autostart and the built-in help.
#include "Autostart.h"
#include "BuiltInHelp.h"
#include "DesktopOperations.h"
#include "Jabber.h"
#include "Unit1.h"

#include <exception>

// Wires the close query, the tray menu and failed page loads to this window. The autostart entry
// can be switched only when an autostart folder was given, and its tick shows whether the entry
// exists now.
void TForm1::SetUpDesktop() {
    FDesktop.OnCloseQuery = std::bind_front(&TForm1::FormCloseQuery, this);
    FDesktop.OnTrayMenu = std::bind_front(&TForm1::TrayIcon1Popup, this);
    FDesktop.OnLoadFailed = std::bind_front(&TForm1::WebBrowser1LoadFailed, this);
    // The user may have logged in by hand meanwhile.
    FPassword.OnLogIn = [this] {
        // Logs in for the remembered password only when no connection is open and the password box
        // has text, so a login made by hand meanwhile is not started twice.
        if (!JabberClient1->Connected() && !FDesktop.Caption(TControl::Edit1).isEmpty())
            Button1Click();
    };

    if (!FServices.AutostartFolder.isEmpty())
        FAutostart = std::make_unique<TAutostart>(FServices.AutostartFolder, FServices.Program);
    FDesktop.SetEnabled(TControl::Spoustet1, FAutostart != nullptr);
    FDesktop.SetChecked(TControl::Spoustet1, FAutostart && FAutostart->Enabled());
}

void TForm1::CheckBox1Click() {
    FPassword.Clicked(jabber_jmeno);
    if (FDesktop.Checked(TControl::CheckBox1) && JabberClient1->JabberOnline())
        FPassword.Remember(JabberClient1->JID(), JabberClient1->Password(), jabber_jmeno);
}

// Without a tray, CanClose keeps the caller's value and the designed close goes ahead. With one,
// the window only hides, and the notice comes just once per run.
void TForm1::FormCloseQuery(bool& CanClose) {
    if (!FDesktop.HasSystemTray())
        return;
    CanClose = false;
    FDesktop.SetVisible(false);
    if (!FToldAboutTray) {
        FToldAboutTray = true;
        FDesktop.ShowNotice(QStringLiteral("Velora běží dál v oznamovací oblasti."));
    }
}

// Only reports whether a tray exists; nothing here hides the window.
bool TForm1::StartInTray() {
    return FDesktop.HasSystemTray();
}

void TForm1::Zobrazit1Click() {
    FDesktop.SetVisible(true);
    BringWindowForward();
}

void TForm1::TrayIcon1Popup() {
    FDesktop.SetCaption(TControl::Prihlasit1, FLoggedIn ? kLogout : QStringLiteral("Přihlásit se"));
}

// Logged out with an empty box, Button1Click would return without doing anything, so the window is
// shown for typing instead.
void TForm1::Prihlasit1Click() {
    if (!FLoggedIn && FDesktop.Caption(TControl::Edit1).isEmpty()) {
        Zobrazit1Click();
        return;
    }
    Button1Click();
}

void TForm1::Konec1Click() {
    FDesktop.CloseWindow();
}

void TForm1::Spoustet1Click() {
    if (!FAutostart)
        return;
    // The tick has already changed when this runs. If writing fails, the tick is reset to the
    // entry's real state before the error is shown.
    const bool wanted = FDesktop.Checked(TControl::Spoustet1);
    try {
        FAutostart->SetEnabled(wanted);
    } catch (const std::exception& e) {
        FDesktop.SetChecked(TControl::Spoustet1, FAutostart->Enabled());
        FDesktop.MessageBox(QString::fromUtf8(e.what()));
    }
}

void TForm1::WebBrowser1LoadFailed(const QString& url) {
    // Only a failure of the deployment's help page is replaced; other pages that fail are left as
    // they are.
    if (url == FDeployment.HelpPage())
        FDesktop.ShowHtml(BuiltInHelpPage(FFiles.DataFolder()));
}
