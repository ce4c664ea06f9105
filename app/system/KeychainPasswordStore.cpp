/*
 * Implements the password store on QtKeychain under the service name "velora", with one entry per
 * account. Each operation creates a job owned by the store, and Run configures and starts it. When
 * the job finishes, ResultOf maps the library's error to a store status with Czech advice before
 * the caller's callback gets the result.
 */
#include "KeychainPasswordStore.h"

#include <qt6keychain/keychain.h>

namespace {

const QString kService = QStringLiteral("velora");

// What the user can do about the store's error, in Czech: the library's own texts are English
// and speak of its internals.
QString Advice(QKeychain::Error error) {
    switch (error) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return QStringLiteral("spusťte správce hesel (GNOME Keyring nebo KWallet) a zkuste to "
                              "znovu, jinak heslo zadávejte při každém přihlášení");
    case QKeychain::AccessDeniedByUser:
        return QStringLiteral("přístup k heslům byl zamítnut; zkuste to znovu a přístup povolte");
    case QKeychain::AccessDenied:
        return QStringLiteral("úložiště hesel je zamčené; odemkněte ho a zkuste to znovu");
    default:
        return QStringLiteral("úložiště hesel požadavek nevyřídilo; zkuste to znovu");
    }
}

// Only Unavailable and Failed carry advice; Done and NotFound leave Error empty.
TPasswordStore::TResult ResultOf(const QKeychain::Job& job) {
    TPasswordStore::TResult result;
    switch (job.error()) {
    case QKeychain::NoError:
        result.Status = TPasswordStore::TStatus::Done;
        break;
    case QKeychain::EntryNotFound:
        result.Status = TPasswordStore::TStatus::NotFound;
        break;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        result.Status = TPasswordStore::TStatus::Unavailable;
        break;
    default:
        result.Status = TPasswordStore::TStatus::Failed;
        break;
    }
    if (result.Status == TPasswordStore::TStatus::Unavailable ||
        result.Status == TPasswordStore::TStatus::Failed)
        result.Error = Advice(job.error());
    return result;
}

// Starts the job and hands its outcome to done; the job deletes itself.
void Run(QObject* owner, QKeychain::Job* job, const QString& account,
         const TPasswordStore::TDone& done) {
    job->setAutoDelete(true);
    // With the fallback off, a missing backend ends as Unavailable instead of the library falling
    // back to unencrypted storage.
    job->setInsecureFallback(false);
    job->setKey(account);
    // The store is the connection's context, so a store destroyed before the job finishes never
    // calls done; the jobs are its children as well.
    QObject::connect(job, &QKeychain::Job::finished, owner, [done](QKeychain::Job* finished) {
        TPasswordStore::TResult result = ResultOf(*finished);
        // The password is taken only from a read that succeeded; every other result leaves it
        // empty.
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished);
            read && result.Status == TPasswordStore::TStatus::Done)
            result.Password = read->textData();
        // Removing what is not there leaves the store as asked.
        if (qobject_cast<QKeychain::DeletePasswordJob*>(finished) &&
            result.Status == TPasswordStore::TStatus::NotFound)
            result = {TPasswordStore::TStatus::Done, {}, {}};
        // An empty callback is allowed; the result is then dropped.
        if (done)
            done(result);
    });
    job->start();
}

} // namespace

TKeychainPasswordStore::TKeychainPasswordStore(QObject* parent) : QObject(parent) {}

void TKeychainPasswordStore::Read(const QString& account, TDone done) {
    Run(this, new QKeychain::ReadPasswordJob(kService, this), account, done);
}

void TKeychainPasswordStore::Write(const QString& account, const QString& password, TDone done) {
    auto* job = new QKeychain::WritePasswordJob(kService, this);
    // Only Write gives its job text data before Run starts it; read and remove jobs carry just the
    // account key.
    job->setTextData(password);
    Run(this, job, account, done);
}

void TKeychainPasswordStore::Remove(const QString& account, TDone done) {
    Run(this, new QKeychain::DeletePasswordJob(kService, this), account, done);
}
