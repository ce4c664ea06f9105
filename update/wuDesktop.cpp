/*
 * Puts the update component's desktop services onto Qt: message boxes, event processing, the info
 * dialog, starting files detached and asking the application to quit.
 */
#include "wuDesktop.h"

#include "wuStartDetached.h"
#include "wuWebUpdateInfo.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>

void TwuDesktop::ShowMessage(const QString& text) {
    QMessageBox::information(nullptr, QCoreApplication::applicationName(), text);
}

void TwuQtDesktop::ProcessMessages() {
    QCoreApplication::processEvents();
}

std::unique_ptr<TwuInfoDialog> TwuQtDesktop::CreateInfoDialog() {
    return std::make_unique<Tfrm_ShowInfoUpdate>();
}

bool TwuQtDesktop::StartFile(const QString& fileName, const QString& parameters) {
    const QFileInfo file(fileName);
    // A missing path or a directory returns false before anything starts.
    if (!file.isFile())
        return false;
    // Split as a shell would, honouring quotes: -q "a b" gives -q and a b.
    const QStringList arguments = QProcess::splitCommand(parameters);
    // Case-insensitive, so setup.SH also runs through /bin/sh, with the script's path as its first
    // argument.
    if (file.suffix().compare(QLatin1String("sh"), Qt::CaseInsensitive) == 0)
        return wuStartDetached(QStringLiteral("/bin/sh"),
                               QStringList{file.absoluteFilePath()} + arguments);
    if (file.isExecutable())
        return wuStartDetached(file.absoluteFilePath(), arguments);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(file.absoluteFilePath()));
}

void TwuQtDesktop::Terminate() {
    QCoreApplication::quit();
}
