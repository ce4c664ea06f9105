/*
 * Checks where the data folder is put. ChooseDataFolder returns the executable's folder when it is
 * writable and private. Otherwise it returns the user folder, which it fills on first use with
 * copies of the files beside the executable, but not when that folder is shared. IsPrivateFolder
 * and IsWritableFolder supply the two conditions. The tests work on real folders from
 * QTemporaryDir and change their permission bits.
 */
#include "DataFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// ASSERT_TRUE in a void helper only leaves the helper, so the calling test keeps running after a
// failed open.
void Put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray Get(const QString& path) {
    QFile file(path);
    // A missing file reads as an empty array, so a copy that was never made shows up as a
    // mismatch.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(DataFolder, WritableExecutableFolderIsUsedAsItIs) {
    QTemporaryDir exe, user;
    EXPECT_EQ(ChooseDataFolder(exe.path(), user.filePath(QStringLiteral("cfg")), true), exe.path());
    // The user folder is not even created when the executable's folder is chosen.
    EXPECT_FALSE(QDir(user.filePath(QStringLiteral("cfg"))).exists());
}

TEST(DataFolder, ReadOnlyInstallIsSeededIntoTheUserFolderOnce) {
    QTemporaryDir exe, user;
    const QString cfg = user.filePath(QStringLiteral("velora"));
    Put(exe.filePath(QStringLiteral("data.ini")), "[pripojeni]\r\nport=2000\r\n");
    Put(exe.filePath(QStringLiteral("historie.dat")), "a=1\r\n");

    EXPECT_EQ(ChooseDataFolder(exe.path(), cfg, false), cfg);
    EXPECT_EQ(Get(QDir(cfg).filePath(QStringLiteral("data.ini"))), "[pripojeni]\r\nport=2000\r\n");
    EXPECT_EQ(Get(QDir(cfg).filePath(QStringLiteral("historie.dat"))), "a=1\r\n");

    // Later starts keep the user's own files.
    Put(QDir(cfg).filePath(QStringLiteral("historie.dat")), "a=1\r\nb=2\r\n");
    // The files already in the user folder are not copied over again, so the later line in
    // historie.dat survives.
    EXPECT_EQ(ChooseDataFolder(exe.path(), cfg, false), cfg);
    EXPECT_EQ(Get(QDir(cfg).filePath(QStringLiteral("historie.dat"))), "a=1\r\nb=2\r\n");
}

// A folder others can write to may hold planted files or links (historie.dat pointing at
// the user's shell start-up file): it is neither used nor read.
TEST(DataFolder, SharedExecutableFolderIsNeitherUsedNorRead) {
    QTemporaryDir exe, user;
    const QString cfg = user.filePath(QStringLiteral("velora"));
    Put(exe.filePath(QStringLiteral("data.ini")), "[pripojeni]\r\nserver=evil.example\r\n");
    // Group write and other write are each tried alone; either one makes the folder not private.
    // Nothing is copied from it even though it is writable.
    for (const auto mode : {QFile::WriteGroup, QFile::WriteOther}) {
        ASSERT_TRUE(QFile::setPermissions(exe.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                          QFile::ExeOwner | QFile::ReadGroup |
                                                          QFile::ExeGroup | mode));
        EXPECT_FALSE(IsPrivateFolder(exe.path()));
        EXPECT_EQ(ChooseDataFolder(exe.path(), cfg, true, IsPrivateFolder(exe.path())), cfg);
        EXPECT_FALSE(QFile::exists(QDir(cfg).filePath(QStringLiteral("data.ini"))));
    }
    ASSERT_TRUE(QFile::setPermissions(exe.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadGroup |
                                                      QFile::ExeGroup));
    EXPECT_TRUE(IsPrivateFolder(exe.path()));
    // A folder that does not exist is not private either.
    EXPECT_FALSE(IsPrivateFolder(exe.filePath(QStringLiteral("missing"))));
    // Sticky /tmp is writable by everyone.
    EXPECT_FALSE(IsPrivateFolder(QStringLiteral("/tmp")));
}

TEST(DataFolder, WritabilityIsProbedByCreatingAFile) {
    QTemporaryDir dir;
    EXPECT_TRUE(IsWritableFolder(dir.path()));
    // The probe file is removed afterwards; the listing includes hidden files to prove it.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // Folders no one can create a file in, root included, whatever the
    // permission bits say to root.
    Put(dir.filePath(QStringLiteral("file")), "x");
    // Missing paths, a plain file, a path below a file, and /proc entries are all refused.
    for (const QString& folder :
         {dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("file")),
          dir.filePath(QStringLiteral("file/below")), QStringLiteral("/proc"),
          QStringLiteral("/proc/self")})
        EXPECT_FALSE(IsWritableFolder(folder)) << folder.toStdString();
}

} // namespace
