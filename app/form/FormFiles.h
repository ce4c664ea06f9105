#pragma once

#include "CallHistory.h"
#include "Deployment.h"
#include "DiskAppender.h"
#include "FallbackSave.h"
#include "TextFile.h"

#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// What the window keeps in data.ini.
struct TFormSettings {
    QRect Geometry; // the outer frame
    int ListenPort = 1024;
    QString Jmeno;          // the user's address as last saved; empty before the first start
    bool Quiet = false;     // "Nerušit": calls come without balloon or sound
    bool CallSound = true;  // a sound with each call's balloon
    TDeployment Deployment; // read only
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
    TTextLinesFile ReadHistory();
    // Puts the history's lines from `from` on (a new call's) into historie.dat, on the disk
    // before it returns, so that a crash, a kill or a power cut right after loses nothing. A
    // file in the program's own format is appended to; any other (another line ending, a
    // line in Windows-1250, no ending after the last line, no file yet) is first written
    // whole, once. False when the lines could not be written: the closing still saves the
    // whole history.
    bool AppendHistory(const CallHistory& history, qsizetype from, TTextEncoding encoding);
    // As AppendHistory, but the lines are appended and put on the disk on a thread of its
    // own, in the order asked, so that the caller does not wait for the disk. Returns the
    // append's number, which OnHistoryOnDisk tells of, or 0 when there is nothing to wait
    // for: the file was written whole at once, or could not be.
    quint64 AppendHistoryLater(const CallHistory& history, qsizetype from, TTextEncoding encoding);
    // Returns once every append asked for is on the disk (or failed).
    void WaitForAppends();
    // Raised from the event loop once the appends up to number `done` are on the disk (or
    // failed: the closing then saves the whole history).
    std::function<void(quint64 done)> OnHistoryOnDisk;

    // Writes the settings into data.ini, keeping the keys the program does not know (an
    // unreadable file leaves just the program's own), into the data folder or, when that
    // fails, into the per-user folder. The deployment's keys are not written. Shows nothing.
    TSaveResult SaveSettings(const TFormSettings& settings) const;
    // SaveSettings, and the history into historie.dat alike; a failure of one never skips the
    // other. A historie.dat that holds the whole history already (every call appended,
    // nothing changed it since) is not written again.
    // Waits for the appends still under way first.
    TSaveOnClose Save(const TFormSettings& settings, const CallHistory& history,
                      TTextEncoding encoding);

private:
    // Whether historie.dat holds exactly the history's first `lines` lines.
    bool HistoryOnDisk(qsizetype lines) const;

    QString FDataFolder;
    QString FUserFolder;
    QString FHistoryPath;           // the copy read at start, which appends go to
    bool FHistoryCanonical = false; // it is in the program's own format
    qsizetype FLinesOnDisk = -1;    // lines the file holds, when known
    qint64 FSizeOnDisk = -1;        // its size then, to notice a change from outside
    // Made at the first append; the appends' thread.
    std::unique_ptr<TDiskAppender> FAppender;
    quint64 FFailedSeen = 0; // the last failed append when the file was last written whole
};
