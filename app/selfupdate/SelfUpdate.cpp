/*
 * Pure string helpers for the self-update: version comparison, choice of the download address, and
 * the shell script that swaps the executable. IsOlderVersion splits on dots and compares the parts
 * through CompareParts. LinuxUpdateScript quotes every path with ShellQuoted and builds the paths
 * with Join.
 */
#include "SelfUpdate.h"

#include <QStringList>
#include <algorithm>

namespace {

bool IsNumber(const QString& part) {
    // An empty part is not a number, so in a version such as "1..2" the empty part compares as
    // text.
    return !part.isEmpty() &&
           std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Negative, zero or positive as a is smaller than, equal to or greater than b.
int CompareParts(const QString& a, const QString& b) {
    if (IsNumber(a) && IsNumber(b)) {
        // Compared as digit strings, so that no length of number overflows.
        const auto significant = [](const QString& digits) {
            qsizetype first = 0;
            while (first < digits.size() && digits[first] == u'0')
                ++first;
            return digits.mid(first);
        };
        const QString x = significant(a), y = significant(b);
        // Leading zeros are stripped first, so "0" and "000" are equal; at equal lengths a text
        // compare of digits is a numeric one. Example: "010" against "9" becomes "10" against "9",
        // and the longer one wins with 1.
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        return x.compare(y);
    }
    // Mixed or non-numeric pairs compare as case-sensitive text, so "10" is older than "9a"
    // because '1' sorts before '9'.
    return a.compare(b);
}

// Joins the paths of a folder and a file name with a single separator.
QString Join(QString folder, const QString& name) {
    // The size check keeps a lone "/", so the root joins as "/name".
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

} // namespace

bool IsOlderVersion(const QString& running, const QString& offered) {
    if (offered.isEmpty())
        return false;
    if (running.isEmpty())
        return true;
    const QStringList mine = running.split(u'.');
    const QStringList theirs = offered.split(u'.');
    const qsizetype parts = std::max(mine.size(), theirs.size());
    const QString zero = QStringLiteral("0");
    for (qsizetype i = 0; i < parts; ++i) {
        const int order =
            CompareParts(i < mine.size() ? mine[i] : zero, i < theirs.size() ? theirs[i] : zero);
        if (order != 0)
            return order < 0;
    }
    return false;
}

QString DownloadLocation(const QString& updateUrl, bool overTls) {
    const QLatin1String http("http://");
    if (updateUrl.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return updateUrl;
    const QString rest =
        updateUrl.startsWith(http, Qt::CaseInsensitive) ? updateUrl.mid(http.size()) : updateUrl;
    if (overTls)
        return QStringLiteral("https://") + rest;
    return rest.size() == updateUrl.size() ? QStringLiteral("http://") + updateUrl : updateUrl;
}

QString ShellQuoted(const QString& path) {
    QString quoted = path;
    // Example: it's becomes 'it'\''s', which closes the quote, adds an escaped quote and reopens.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString LinuxUpdateScript(const QString& workDir, const QString& exePath, qint64 pid) {
    const QString download = ShellQuoted(Join(workDir, QStringLiteral("velora_new")));
    const QString script = ShellQuoted(Join(workDir, QStringLiteral("update.sh")));
    const QString exe = ShellQuoted(exePath);
    // The executable's folder; a path directly under the root gives "/" rather than an empty
    // string.
    const QString folder = exePath.left(std::max<qsizetype>(exePath.lastIndexOf(u'/'), 1));
    const QString backup = ShellQuoted(Join(folder, QStringLiteral("velora.bak")));
    // Placed beside the executable, so the final mv stays within one folder. The arguments fill %1
    // download, %2 exe, %3 script, %4 pid, %5 backup and %6 incoming, and the wait loop polls 600
    // times at 0.1 s.
    const QString incoming = ShellQuoted(exePath + QStringLiteral(".new"));
    // The new program runs in the background: the script goes on to remove
    // its files at once instead of waiting until the program ends.
    return QStringLiteral("#!/bin/sh\n"
                          "i=0\n"
                          "while kill -0 %4 2>/dev/null; do\n"
                          "    i=$((i + 1))\n"
                          "    if [ $i -ge 600 ]; then rm -f %1 %3; exit 1; fi\n"
                          "    sleep 0.1\n"
                          "done\n"
                          "if cp -p %2 %5 && cp %1 %6 && chmod 755 %6 && mv -f %6 %2 &&\n"
                          "    timeout 20 %2 --version >/dev/null 2>&1; then\n"
                          "    :\n"
                          "else\n"
                          "    rm -f %6\n"
                          "    cp -p %5 %2\n"
                          "fi\n"
                          "%2 &\n"
                          "rm -f %1\n"
                          "rm -f %3\n")
        .arg(download, exe, script, QString::number(pid), backup, incoming);
}
