#pragma once

#include <QObject>
#include <QString>
#include <functional>

class TDesktopOperations;
class TPasswordStore;

// "Zapamatovat heslo" (CheckBox1): the password kept in the system's secret store. Without
// a store the box is disabled and its tooltip says why. All answers of the store come back
// on the GUI thread, possibly after this object is gone, which they then ignore.
class TRememberedPassword : public QObject {
public:
    TRememberedPassword(TPasswordStore* store, TDesktopOperations& desktop,
                        QObject* parent = nullptr);

    // Asks the store for the account's password; once it is there it stands in the password
    // box, the box is ticked, and the automatic login follows (OnLogIn) as soon as it is
    // allowed.
    void Read(const QString& account);
    // The first tick has come: the automatic login may happen.
    void AllowLogIn();
    // A session came online with this account and password, which proves them: they are
    // stored when the box is ticked. currentAccount is the window's account now.
    void Remember(const QString& account, const QString& password, const QString& currentAccount);
    // The box was clicked: unticked, the stored password of the account is removed; ticked,
    // nothing happens until a session is online (the caller then calls Remember).
    void Clicked(const QString& account);

    // The automatic login: at most once in a run.
    std::function<void()> OnLogIn;

private:
    void LogInWhenReady();

    TPasswordStore* FStore;
    TDesktopOperations& FDesktop;
    QString FStored; // what the store holds for the window's account
    bool FRead = false;
    bool FAllowed = false;
    bool FLoggedIn = false;
};
