/*
 * Keeps an INI file as its raw lines and answers reads and writes by scanning them, so text it
 * does not understand comes back unchanged. Lookups go through FindSection and then FindKey, which
 * take the first case-insensitive match and search a section only up to the next header. Writes
 * edit FLines in place, and SaveAs writes them back in the encoding they were read in.
 * ParseIniInteger holds the integer syntax that ReadInteger accepts.
 */
#include "IniFile.h"

#include "TextFile.h"

#include <QFile>
#include <limits>
#include <stdexcept>

namespace {

// Only the trimmed line's first and last characters decide: "[a]b]" names section "a]b", and "[]"
// the empty name.
bool IsSectionHeader(const QString& line, QString* name = nullptr) {
    const QString t = line.trimmed();
    if (!t.startsWith(u'[') || !t.endsWith(u']'))
        return false;
    if (name)
        *name = t.mid(1, t.size() - 2).trimmed();
    return true;
}

// Splits "key=value"; false for comments, headers and lines without "=".
bool SplitEntry(const QString& line, QString& key, QString& value) {
    const QString t = line.trimmed();
    // A line that begins with "[" but is no header is neither header nor entry and is passed over.
    if (t.isEmpty() || t.startsWith(u';') || t.startsWith(u'#') || t.startsWith(u'['))
        return false;
    // The first "=" splits: "a=b=c" gives key "a" and value "b=c".
    const qsizetype eq = t.indexOf(u'=');
    if (eq < 0)
        return false;
    key = t.left(eq).trimmed();
    value = t.mid(eq + 1).trimmed();
    return true;
}

} // namespace

bool ParseIniInteger(const QString& text, int& value) {
    QStringView t = QStringView(text).trimmed();
    bool negative = false;
    // The sign comes before the base prefix: "-0x10" gives -16, while "0x-10" is refused.
    if (!t.isEmpty() && (t.front() == u'-' || t.front() == u'+')) {
        negative = t.front() == u'-';
        t = t.mid(1);
    }
    int base = 10;
    if (t.startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        t = t.mid(2);
    } else if (t.startsWith(u'$')) {
        base = 16;
        t = t.mid(1);
    }
    if (t.isEmpty())
        return false;
    qint64 magnitude = 0;
    for (QChar c : t) {
        const int digit = c.isDigit() ? c.digitValue() : -1;
        int d = digit;
        // Hex letters are taken in either case; the check against 127 refuses digits of other
        // scripts that isDigit accepts.
        if (base == 16 && d < 0) {
            const char16_t u = c.toLower().unicode();
            if (u >= u'a' && u <= u'f')
                d = u - u'a' + 10;
        }
        if (d < 0 || d >= base || c.unicode() > 127)
            return false;
        magnitude = magnitude * base + d;
        // Checked after each digit, so any number of digits stays within qint64.
        if (magnitude > 0xFFFFFFFFLL)
            return false;
    }
    // Hex is read as raw 32 bits: "$80000000" gives INT_MIN and "-$1" gives -1.
    if (base == 16) {
        // Eight hexadecimal digits fill the 32 bits, as in "$FFFFFFFF" = -1.
        const auto bits = static_cast<qint32>(static_cast<quint32>(magnitude));
        value = negative ? -bits : bits;
        return true;
    }
    const qint64 signedValue = negative ? -magnitude : magnitude;
    // Decimal must fit an int: "2147483648" is refused while "-2147483648" passes.
    if (signedValue < std::numeric_limits<int>::min() ||
        signedValue > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(signedValue);
    return true;
}

TIniFile::TIniFile(QString path) : FPath(std::move(path)) {
    // A missing file leaves no lines and the Locale encoding, which the first SaveAs then writes
    // in.
    if (!QFile::exists(FPath))
        return;
    const TTextFile text = ReadTextFile(FPath);
    FLines = text.Lines;
    FEncoding = text.Encoding;
}

int TIniFile::FindSection(const QString& section) const {
    QString name;
    // The first header with the name wins; a repeated section's later copy is never read or
    // written.
    for (qsizetype i = 0; i < FLines.size(); ++i)
        if (IsSectionHeader(FLines[i], &name) && name.compare(section, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

int TIniFile::FindKey(const QString& section, const QString& key) const {
    const int header = FindSection(section);
    if (header < 0)
        return -1;
    QString k, v;
    // Only lines up to the next header are searched; a key standing before any header belongs to
    // no section.
    for (qsizetype i = header + 1; i < FLines.size() && !IsSectionHeader(FLines[i]); ++i)
        if (SplitEntry(FLines[i], k, v) && k.compare(key, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

QString TIniFile::ReadString(const QString& section, const QString& key,
                             const QString& defaultValue) const {
    const int line = FindKey(section, key);
    QString k, v;
    if (line < 0 || !SplitEntry(FLines[line], k, v))
        return defaultValue;
    return v;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    int value = 0;
    // A key that is present but holds no number gives the default too.
    return ParseIniInteger(ReadString(section, key, QString()), value) ? value : defaultValue;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    const int line = FindKey(section, key);
    if (line >= 0) {
        // Keep the key as the file spells it.
        QString k, v;
        // The line is rebuilt as key=value, so its indentation and any spaces around "=" are lost.
        SplitEntry(FLines[line], k, v);
        FLines[line] = k + u'=' + value;
        return;
    }
    const QString entry = key + u'=' + value;
    const int header = FindSection(section);
    if (header < 0) {
        // A blank line separates the new section from a last line that has text.
        if (!FLines.isEmpty() && !FLines.last().trimmed().isEmpty())
            FLines.append(QString());
        FLines.append(u'[' + section + u']');
        FLines.append(entry);
        return;
    }
    // After the section's last non-blank line, so a blank line before the
    // next section stays where it is.
    qsizetype insertAt = header + 1;
    for (qsizetype i = header + 1; i < FLines.size() && !IsSectionHeader(FLines[i]); ++i)
        if (!FLines[i].trimmed().isEmpty())
            insertAt = i + 1;
    // For the lines "[a]", "x=1", "", "[b]", insertAt is 2, so the entry goes before the blank
    // line.
    FLines.insert(insertAt, entry);
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::SaveAs(const QString& path) const {
    WriteTextFile(path, FLines, FEncoding);
}
