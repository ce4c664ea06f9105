/*
 * Drives the remember-password box from an asynchronous password store. Read fetches the account's
 * password. On success it fills Edit1, ticks the box and leads to the single automatic login once
 * AllowLogIn has also come. Remember writes a password that a session proved, and Clicked removes
 * the stored one when the box is unticked. Each store callback holds a QPointer and returns once
 * this object is gone. FStored mirrors the store for the window's account, so an unchanged
 * password is not written again.
 */
#include "RememberedPassword.h"

#include "DesktopOperations.h"
#include "PasswordStore.h"

#include <QPointer>

namespace {

// A Czech message, the system's reason after a colon when there is one.
QString WithReason(const QString& text, const QString& reason) {
    return reason.isEmpty() ? text + u'.' : text + QStringLiteral(": ") + reason;
}

QString StoreUnavailable(const QString& reason) {
    return WithReason(QStringLiteral("Heslo nelze zapamatovat, úložiště hesel systému "
                                     "(Secret Service) není dostupné"),
                      reason);
}

} // namespace

TRememberedPassword::TRememberedPassword(TPasswordStore* store, TDesktopOperations& desktop,
                                         QObject* parent)
    : QObject(parent), FStore(store), FDesktop(desktop) {}

void TRememberedPassword::Read(const QString& account) {
    // The box starts unticked on each Read and is ticked only when the store returns a password.
    FDesktop.SetChecked(TControl::CheckBox1, false);
    if (!FStore) {
        FDesktop.SetEnabled(TControl::CheckBox1, false);
        FDesktop.SetHint(TControl::CheckBox1, StoreUnavailable(QString()));
        return;
    }
    QPointer<TRememberedPassword> self(this);
    FStore->Read(account, [self](const TPasswordStore::TResult& result) {
        if (!self)
            return;
        self->FRead = true;
        switch (result.Status) {
        case TPasswordStore::TStatus::Done:
            self->FStored = result.Password;
            self->FDesktop.SetCaption(TControl::Edit1, result.Password);
            self->FDesktop.SetChecked(TControl::CheckBox1, true);
            self->LogInWhenReady();
            break;
        // The box stays unticked but enabled, so the user can still choose to remember the
        // password.
        case TPasswordStore::TStatus::NotFound:
            break;
        case TPasswordStore::TStatus::Unavailable:
        case TPasswordStore::TStatus::Failed:
            self->FDesktop.SetEnabled(TControl::CheckBox1, false);
            self->FDesktop.SetHint(TControl::CheckBox1, StoreUnavailable(result.Error));
            break;
        }
    });
}

void TRememberedPassword::AllowLogIn() {
    FAllowed = true;
    LogInWhenReady();
}

void TRememberedPassword::LogInWhenReady() {
    // Read's answer and AllowLogIn may come in either order: whichever comes second passes these
    // checks. FLoggedIn keeps it to one call, and an empty stored password never logs in.
    if (!FAllowed || !FRead || FStored.isEmpty() || FLoggedIn)
        return;
    FLoggedIn = true;
    if (OnLogIn)
        OnLogIn();
}

void TRememberedPassword::Remember(const QString& account, const QString& password,
                                   const QString& currentAccount) {
    if (!FStore || !FDesktop.Checked(TControl::CheckBox1))
        return;
    // Same account and a password equal to FStored means the store already holds it: no write.
    if (password.isEmpty() || (account == currentAccount && password == FStored))
        return;
    QPointer<TRememberedPassword> self(this);
    FStore->Write(account, password,
                  [self, account, password, currentAccount](const TPasswordStore::TResult& result) {
                      if (!self)
                          return;
                      if (result.Status == TPasswordStore::TStatus::Done) {
                          // Only the window's own account updates FStored, since FStored describes
                          // that account alone.
                          if (account == currentAccount)
                              self->FStored = password;
                          return;
                      }
                      // A failed write unticks the box, so the box does not claim a password that
                      // is not stored.
                      self->FDesktop.SetChecked(TControl::CheckBox1, false);
                      self->FDesktop.MessageBox(
                          WithReason(QStringLiteral("Heslo se nepodařilo uložit do úložiště hesel"),
                                     result.Error));
                  });
}

void TRememberedPassword::Clicked(const QString& account) {
    if (!FStore || FDesktop.Checked(TControl::CheckBox1))
        return;
    // Cleared before the store answers, so a later Remember writes the password again even if the
    // removal failed.
    FStored.clear();
    QPointer<TRememberedPassword> self(this);
    FStore->Remove(account, [self](const TPasswordStore::TResult& result) {
        if (!self || result.Status == TPasswordStore::TStatus::Done)
            return;
        self->FDesktop.MessageBox(
            WithReason(QStringLiteral("Uložené heslo se nepodařilo odstranit"), result.Error));
    });
}
