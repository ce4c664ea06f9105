/*
 * Reads and writes the window's two files: settings in data.ini and the call history in
 * historie.dat, each read from the copy NewestCopy picks between the data folder and the per-user
 * folder. New calls go to the history either as appends, which a lazily made TDiskAppender
 * performs on its own thread, or, when the file is missing or not canonical, as one whole write
 * done at once. FLinesOnDisk, FSizeOnDisk and FFailedSeen record what the file should hold, so
 * Save can skip rewriting it. ReadHistory, a whole write and Save first wait for pending appends,
 * so they never overlap the appender thread.
 */
#include "FormFiles.h"

#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exception>

namespace {

const QString kLayout = QStringLiteral("Rozmisteni");
const QString kConnection = QStringLiteral("pripojeni");
const QString kAlerts = QStringLiteral("upozorneni");
const QString kSettingsFile = QStringLiteral("data.ini");
const QString kHistoryFile = QStringLiteral("historie.dat");

} // namespace

// Settings first, then history; the list is empty when both files landed where they belong.
QStringList TSaveOnClose::Messages() const {
    QStringList messages;
    for (const QString& message : {SaveMessage(Settings, QStringLiteral("Nastavení")),
                                   SaveMessage(History, QStringLiteral("Historii hovorů"))})
        if (!message.isEmpty())
            messages << message;
    return messages;
}

TFormFiles::TFormFiles(QString dataFolder, QString userFolder)
    : FDataFolder(std::move(dataFolder)), FUserFolder(std::move(userFolder)) {}

QString TFormFiles::DataFilePath(const QString& name) const {
    return QDir(FDataFolder).filePath(name);
}

TFormSettings TFormFiles::ReadSettings() const {
    const TIniFile ini(NewestCopy(kSettingsFile, FDataFolder, FUserFolder));
    TFormSettings settings;
    settings.Geometry = QRect(ini.ReadInteger(kLayout, QStringLiteral("zleva"), 50),
                              ini.ReadInteger(kLayout, QStringLiteral("zhora"), 50),
                              ini.ReadInteger(kLayout, QStringLiteral("sirka"), 500),
                              ini.ReadInteger(kLayout, QStringLiteral("vyska"), 500));
    settings.ListenPort = ini.ReadInteger(kConnection, QStringLiteral("port"), 1024);
    settings.Jmeno = ini.ReadString(kConnection, QStringLiteral("jmeno"), QString());
    // Any nonzero value counts as on; a missing key gives off for "nerusit" and on for "zvuk".
    settings.Quiet = ini.ReadInteger(kAlerts, QStringLiteral("nerusit"), 0) != 0;
    settings.CallSound = ini.ReadInteger(kAlerts, QStringLiteral("zvuk"), 1) != 0;
    settings.Deployment = TDeployment::Read(ini);
    return settings;
}

TTextLinesFile TFormFiles::ReadHistory() {
    if (FAppender)
        FAppender->Wait();
    FHistoryPath = NewestCopy(kHistoryFile, FDataFolder, FUserFolder);
    // Unknown until the next write: the first append then measures the file, and HistoryOnDisk
    // stays false until something is written.
    FLinesOnDisk = -1;
    FSizeOnDisk = -1;
    if (!QFile::exists(FHistoryPath)) {
        // A missing file is treated as non-canonical, so the first append writes the whole history
        // and thereby creates the file.
        FHistoryCanonical = false;
        return {};
    }
    TTextLinesFile file = ReadTextLines(FHistoryPath);
    FHistoryCanonical = file.Canonical;
    return file;
}

bool TFormFiles::AppendHistory(const CallHistory& history, qsizetype from, TTextEncoding encoding) {
    const quint64 number = AppendHistoryLater(history, from, encoding);
    // 0 means a whole write: it set FLinesOnDisk to the count on success and to -1 on failure.
    if (number == 0)
        return FLinesOnDisk == history.Count();
    FAppender->Wait();
    // True when the last failed append, if any, came before this one.
    return FAppender->LastFailed() < number;
}

quint64 TFormFiles::AppendHistoryLater(const CallHistory& history, qsizetype from,
                                       TTextEncoding encoding) {
    // Empty when ReadHistory was never called; appends then go to the data folder.
    if (FHistoryPath.isEmpty())
        FHistoryPath = DataFilePath(kHistoryFile);
    if (FHistoryCanonical && QFile::exists(FHistoryPath)) {
        if (!FAppender) {
            FAppender = std::make_unique<TDiskAppender>();
            FAppender->OnDone = [this](quint64 done) {
                if (OnHistoryOnDisk)
                    OnHistoryOnDisk(done);
            };
        }
        const QByteArray bytes = EncodeAppendedLines(history.Lines(), from, encoding);
        // The size the file will have: the appends before this one may not be in it yet.
        if (FSizeOnDisk < 0)
            FSizeOnDisk = QFileInfo(FHistoryPath).size();
        FSizeOnDisk += bytes.size();
        FLinesOnDisk = history.Count();
        return FAppender->Append(FHistoryPath, bytes);
    }
    // Written whole after the appends before it, which it holds.
    if (FAppender)
        FAppender->Wait();
    try {
        WriteTextFile(FHistoryPath, history.Lines(), encoding);
    } catch (const std::exception&) {
        // -1 makes HistoryOnDisk false, so Save writes the history again; the file stays
        // non-canonical.
        FLinesOnDisk = -1;
        return 0;
    }
    FHistoryCanonical = true;
    FLinesOnDisk = history.Count();
    FSizeOnDisk = QFileInfo(FHistoryPath).size();
    // Failures up to now are covered by this whole write, so only later ones make HistoryOnDisk
    // false.
    FFailedSeen = FAppender ? FAppender->LastFailed() : 0;
    return 0;
}

void TFormFiles::WaitForAppends() {
    if (FAppender)
        FAppender->Wait();
}

bool TFormFiles::HistoryOnDisk(qsizetype lines) const {
    const quint64 failed = FAppender ? FAppender->LastFailed() : 0;
    // The size check notices a file changed from outside since the last write.
    return failed == FFailedSeen && FLinesOnDisk == lines &&
           QFileInfo(FHistoryPath).size() == FSizeOnDisk;
}

TSaveResult TFormFiles::SaveSettings(const TFormSettings& settings) const {
    // Fallback when the file cannot be read: only the program's own keys get saved.
    TIniFile ini{QString()};
    try {
        ini = TIniFile(NewestCopy(kSettingsFile, FDataFolder, FUserFolder));
    } catch (const std::exception&) {
    }
    const QRect& geometry = settings.Geometry;
    ini.WriteInteger(kLayout, QStringLiteral("sirka"), geometry.width());
    ini.WriteInteger(kLayout, QStringLiteral("vyska"), geometry.height());
    ini.WriteInteger(kLayout, QStringLiteral("zleva"), geometry.left());
    ini.WriteInteger(kLayout, QStringLiteral("zhora"), geometry.top());
    ini.WriteInteger(kConnection, QStringLiteral("port"), settings.ListenPort);
    ini.WriteString(kConnection, QStringLiteral("jmeno"), settings.Jmeno);
    // Optional keys: a file that never had them gets them only once they differ from the
    // defaults.
    const auto writeSwitch = [&](const QString& key, bool on, bool byDefault) {
        // A key the file already has is always rewritten; e.g. "zvuk" left on in a file without it
        // stays absent.
        if (on != byDefault || !ini.ReadString(kAlerts, key, QString()).isNull())
            ini.WriteInteger(kAlerts, key, on ? 1 : 0);
    };
    writeSwitch(QStringLiteral("nerusit"), settings.Quiet, false);
    writeSwitch(QStringLiteral("zvuk"), settings.CallSound, true);
    return SaveToFolderOrFallback(kSettingsFile, FDataFolder, FUserFolder,
                                  [&](const QString& path) { ini.SaveAs(path); });
}

TSaveOnClose TFormFiles::Save(const TFormSettings& settings, const CallHistory& history,
                              TTextEncoding encoding) {
    if (FAppender)
        FAppender->Wait();
    TSaveOnClose saved;
    saved.Settings = SaveSettings(settings);
    // Skipped only for the data folder's copy: a history read from the per-user folder is written
    // again so it reaches the data folder.
    if (HistoryOnDisk(history.Count()) && FHistoryPath == DataFilePath(kHistoryFile)) {
        saved.History.Target = saved.History.SavedTo = FHistoryPath;
        return saved;
    }
    saved.History =
        SaveToFolderOrFallback(kHistoryFile, FDataFolder, FUserFolder, [&](const QString& path) {
            WriteTextFile(path, history.Lines(), encoding);
        });
    return saved;
}
