/*
 * Carries out one self-update in a fixed order: check the program's folder, download into a part
 * file, keep it only if signed, write the script, close the window, start the script and end the
 * process. Each refusal shows a message box and returns an outcome, while errors in downloading or
 * writing throw to the caller. The script it writes waits for this process's pid to end before it
 * replaces the program.
 */
#include "UpdateInstaller.h"

#include "DataFolder.h"
#include "DesktopOperations.h"
#include "IdHTTP.h"
#include "SelfUpdate.h"
#include "TextFile.h"
#include "wuBesideEvents.h"
#include "wuDownloadFile.h"
#include "wuWebUpdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <stdexcept>

namespace {

const QString kBadSignature =
    QStringLiteral("Aktualizace nemá platný podpis, nebyla nainstalována.");
const QString kFolderNotWritable =
    QStringLiteral("Aktualizaci nelze nainstalovat: do složky programu nelze zapisovat.");
const QString kNotStarted = QStringLiteral("Nepodarilo se spustit aktualizaci");

[[noreturn]] void CannotWrite(const QString& path, const QString& reason) {
    throw std::runtime_error(
        QStringLiteral("Nelze zapsat soubor %1: %2").arg(path, reason).toStdString());
}

} // namespace

TUpdateInstaller::TUpdateInstaller(TDesktopOperations& desktop, TwuWebUpdate& update,
                                   QString program)
    : FDesktop(desktop), FUpdate(update), FProgram(std::move(program)) {}

TUpdateInstaller::TOutcome TUpdateInstaller::Install(TIdHTTP& http) {
    const QString exe = FProgram;
    const QDir D(QFileInfo(exe).absolutePath());
    // Checked before any download, so a folder that cannot take the result costs no traffic.
    if (!IsWritableFolder(D.path())) {
        FDesktop.MessageBox(kFolderNotWritable);
        return TOutcome::Refused;
    }
    const QString script = D.filePath(QStringLiteral("update.sh"));
    const QString download = D.filePath(QStringLiteral("velora_new"));

    // A page fetched over https forces the download address to https as well.
    const bool overTls =
        FUpdate.ProductInfo().URL().startsWith(QLatin1String("https://"), Qt::CaseInsensitive);

    // Written privately, piece by piece; only a file the publisher signed is put in place.
    bool signedByPublisher = false;
    {
        TwuDownloadFile file(download);
        qint64 received = 0;
        // The caller's handler is captured by value and chained, so its progress display still
        // runs while received keeps the last byte count.
        http.OnWork = [&received, progress = http.OnWork](TIdHTTP* sender, TWorkMode mode,
                                                          std::int64_t count) {
            received = count;
            if (progress)
                progress(sender, mode, count);
        };
        http.Get(DownloadLocation(FUpdate.UpdateURL(), overTls), file);
        // A body that reported no progress is treated as empty.
        if (received == 0)
            throw std::runtime_error("Soubor aktualizace je prázdný");
        // The rest of the program goes to the disk beside the window's events.
        if (!wuRunBesideEvents([&file] { return file.Flush(); }))
            CannotWrite(download, file.ErrorString());
        // The check runs on the part file before Commit, which puts the file under its final name
        // with permissions rwxr-xr-x.
        signedByPublisher = FUpdate.IsSigned(file.PartPath());
        if (signedByPublisher &&
            !file.Commit(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
            CannotWrite(download, file.ErrorString());
    }
    // The refused file is already gone while the user reads why.
    if (!signedByPublisher) {
        FDesktop.MessageBox(kBadSignature);
        return TOutcome::BadSignature;
    }
    try {
        // The script is written only after the download is in place; if writing it throws, the
        // download is removed and the error rethrown.
        WriteWholeFile(
            script,
            LinuxUpdateScript(D.path(), exe, QCoreApplication::applicationPid()).toLocal8Bit());
    } catch (...) {
        QFile::remove(download);
        throw;
    }

    // The window closes first (settings and history saved): a window that cannot close
    // keeps the program, and nothing replaces it.
    try {
        FDesktop.CloseWindow();
    } catch (...) {
        QFile::remove(script);
        QFile::remove(download);
        FDesktop.MessageBox(kNotStarted);
        return TOutcome::NotStarted;
    }
    try {
        FDesktop.ShellOpen(script);
    } catch (...) {
        FDesktop.MessageBox(kNotStarted);
        return TOutcome::NotStarted;
    }
    // Ending the process lets the script's wait on this pid finish and the replacement begin.
    FDesktop.EndProcess();
    return TOutcome::Started;
}
