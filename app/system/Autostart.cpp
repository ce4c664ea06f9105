#include "Autostart.h"

#include "TextFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <stdexcept>

namespace {

// An Exec argument: in double quotes when it holds a reserved character, with
// '"', '`', '$' and '\' escaped by a backslash; '%' is doubled as field codes
// start with it. The whole is a string value, whose own escaping doubles every
// backslash once more and writes line breaks and tabs as \n, \r and \t, so that no
// path can end the line and add keys of its own.
QString ExecArgument(const QString& argument) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = argument.isEmpty();
    QString quoted;
    for (const QChar c : argument) {
        if (reserved.contains(c))
            quote = true;
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'%', QStringLiteral("%%"));
    if (quote)
        quoted = u'"' + quoted + u'"';
    return quoted.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'\n', QStringLiteral("\\n"))
        .replace(u'\r', QStringLiteral("\\r"))
        .replace(u'\t', QStringLiteral("\\t"));
}

} // namespace

TAutostart::TAutostart(QString folder, QString program)
    : FFolder(std::move(folder)), FProgram(std::move(program)) {}

QString TAutostart::DefaultFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart"));
}

QString TAutostart::EntryPath() const {
    return QDir(FFolder).filePath(QStringLiteral("velora.desktop"));
}

bool TAutostart::Enabled() const {
    QFile file(EntryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd())
        if (file.readLine().trimmed() == "Hidden=true")
            return false;
    return true;
}

void TAutostart::SetEnabled(bool enabled) const {
    if (!enabled) {
        QFile file(EntryPath());
        if (file.exists() && !file.remove())
            throw std::runtime_error(QStringLiteral("Nelze odstranit soubor %1: %2")
                                         .arg(EntryPath(), file.errorString())
                                         .toStdString());
        return;
    }
    if (!QDir().mkpath(FFolder))
        throw std::runtime_error(
            QStringLiteral("Nelze vytvořit složku %1").arg(FFolder).toStdString());
    WriteWholeFile(EntryPath(), EntryText(FProgram).toUtf8());
}

QString TAutostart::EntryText(const QString& program) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Velora\n"
                          "Comment=Oznamování hovorů z telefonní ústředny\n"
                          "Exec=%1 --tray\n"
                          "Icon=velora\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(ExecArgument(program));
}
