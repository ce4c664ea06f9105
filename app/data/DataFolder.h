#pragma once

#include <QString>
#include <memory>

class QLockFile;

// Where data.ini and historie.dat live: beside the executable when that folder
// is writable and private (a portable copy), otherwise in the user's configuration
// folder, which is seeded once with the files that stand beside the executable when
// that folder is private. A folder others can write to (a shared folder) is never used
// nor read: anyone could plant files or links there.

// True when a file can actually be created in the folder (permissions alone
// say little for root or read-only mounts).
bool IsWritableFolder(const QString& folder);

// True when only the user (or root) can change what the folder holds: it is owned by
// the user or by root, and neither its group nor others may write to it.
bool IsPrivateFolder(const QString& folder);

// Picks the folder as described above; userFolder is created when needed and a
// file already there is never overwritten.
QString ChooseDataFolder(const QString& exeFolder, const QString& userFolder,
                         bool exeFolderWritable, bool exeFolderPrivate = true);

// The folder for the running program.
QString DataFolder();
// The per-user data folder: where the files go when the folder beside the executable cannot
// be written.
QString UserDataFolder();

// Held for the whole run by the program that keeps the data folder's files: a second program
// started on the same folder (another user's session, another runtime folder) is refused, so
// that two never overwrite each other's history. A lock left by a program that no longer
// runs is taken over.
class TDataFolderLock {
public:
    explicit TDataFolderLock(const QString& folder);
    ~TDataFolderLock();
    TDataFolderLock(const TDataFolderLock&) = delete;
    TDataFolderLock& operator=(const TDataFolderLock&) = delete;

    bool TryLock();

private:
    std::unique_ptr<QLockFile> FLock;
};
