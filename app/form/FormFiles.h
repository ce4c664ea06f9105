#pragma once

#include "CallHistory.h"
#include "Deployment.h"
#include "FallbackSave.h"
#include "TextFile.h"

#include <QRect>
#include <QString>
#include <QStringList>

// What the window keeps in data.ini.
struct TFormSettings {
    QRect Geometry; // the outer frame
    int ListenPort = 1024;
    QString Jmeno; // the user's address as last saved; empty before the first start
    TDeployment Deployment;
};

// Where a closing's two files ended up.
struct TSaveOnClose {
    TSaveResult Settings; // data.ini
    TSaveResult History;  // historie.dat
    bool Lost() const { return !Settings.Saved() || !History.Saved(); }
    // What the user is told, one text a file that did not land where it belongs.
    QStringList Messages() const;
};

// The window's files, data.ini and historie.dat, in the data folder. userFolder, the
// per-user data folder, takes whichever of them cannot be written there on closing (none
// when empty); a copy left there that is newer than the one in the data folder is the one
// read.
class TFormFiles {
public:
    TFormFiles(QString dataFolder, QString userFolder);

    QString DataFolder() const { return FDataFolder; }
    QString DataFilePath(const QString& name) const;

    // Throws std::runtime_error when data.ini exists but cannot be read.
    TFormSettings ReadSettings() const;
    // The history's lines and encoding; none when there is no file yet. Throws
    // std::runtime_error when it cannot be read.
    TTextFile ReadHistory() const;

    // Writes the settings into data.ini, keeping the keys the program does not know (an
    // unreadable file leaves just the program's own), and the history into historie.dat,
    // each into the data folder or, when that fails, into the per-user folder; a failure
    // of one never skips the other. Shows nothing.
    TSaveOnClose Save(const QRect& geometry, int listenPort, const QString& jmeno,
                      const CallHistory& history, TTextEncoding encoding) const;

private:
    QString FDataFolder;
    QString FUserFolder;
};
