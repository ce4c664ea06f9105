/*
 * Decides where the program's data files live and keeps a second running program off that folder.
 * DataFolder probes the executable's folder with IsWritableFolder and IsPrivateFolder and hands
 * both answers to ChooseDataFolder. ChooseDataFolder either keeps that folder or falls back to the
 * per-user folder, copying data.ini and historie.dat there once when the executable's folder is
 * private. TDataFolderLock wraps a lock file in the chosen folder, and TryLock reports whether
 * this run got it.
 */
#include "DataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <sys/stat.h>
#include <unistd.h>

bool IsWritableFolder(const QString& folder) {
    // The probe gets a unique name from the pattern and is removed again when it goes out of
    // scope, so only whether open() succeeds is left as the answer.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".velora-XXXXXX")));
    return probe.open();
}

bool IsPrivateFolder(const QString& folder) {
    struct stat info {};
    // stat follows links, so a link is judged by the folder it points to; a failed stat or
    // anything but a directory is not private.
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // Both group and other write bits must be clear: mode 0755 passes, 0775 or 0757 fails.
    return (info.st_uid == ::geteuid() || info.st_uid == 0) &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString ChooseDataFolder(const QString& exeFolder, const QString& userFolder,
                         bool exeFolderWritable, bool exeFolderPrivate) {
    // A portable copy: nothing is created or copied elsewhere.
    if (exeFolderWritable && exeFolderPrivate)
        return exeFolder;
    QDir().mkpath(userFolder);
    // Files beside an executable in a folder others can write to are never copied.
    if (!exeFolderPrivate)
        return userFolder;
    // Reached when the executable's folder is private but not used, being unwritable or with
    // per-user data forced.
    for (const char* name : {"data.ini", "historie.dat"}) {
        const QString source = QDir(exeFolder).filePath(QLatin1String(name));
        const QString target = QDir(userFolder).filePath(QLatin1String(name));
        // An existing target is kept, so only the first run seeds the user folder.
        if (QFile::exists(source) && !QFile::exists(target))
            QFile::copy(source, target);
    }
    return userFolder;
}

QString UserDataFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

QString DataFolder() {
    const QString exeFolder = QCoreApplication::applicationDirPath();
    // An installed program's folder belongs to the package manager, even
    // where it could be written (as root).
    return ChooseDataFolder(exeFolder, UserDataFolder(),
                            !VELORA_PER_USER_DATA && IsWritableFolder(exeFolder),
                            IsPrivateFolder(exeFolder));
}

TDataFolderLock::TDataFolderLock(const QString& folder)
    : FLock(std::make_unique<QLockFile>(QDir(folder).filePath(QStringLiteral("velora.lock")))) {
    // Held for the whole run: only a holder that no longer runs makes it stale.
    FLock->setStaleLockTime(0);
}

TDataFolderLock::~TDataFolderLock() = default;

bool TDataFolderLock::TryLock() {
    return FLock->tryLock(0);
}
