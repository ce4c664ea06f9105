#pragma once

#include "TextFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

// The call history: ordered lines of text, normally key=value entries, kept exactly as loaded
// and as changed by SetEntry. Lines may hold any text, duplicate keys or no "=" at all.
//
// A line's key is its text before its first "="; a line without "=" has no key and is never
// matched. Keys are compared without regard to case (case-folded). The lines are held compactly
// (TTextLines), and an index from the hash of each key to the first line holding it keeps
// SetEntry as cheap with a million lines as with none; the index holds no text of its own. It
// is built at the first look-up rather than with the history, so that a program starts without
// waiting for it.
class CallHistory {
public:
    CallHistory() = default;
    explicit CallHistory(const QStringList& lines);
    explicit CallHistory(TTextLines lines);

    const TTextLines& Lines() const { return FLines; }
    int Count() const { return static_cast<int>(FLines.size()); }

    // Finds the first line whose key equals `key` without regard to case. A non-empty value
    // replaces that line in place by key=value, or appends key=value when there is none. An
    // empty value deletes that line when it exists; a later line with the same key then
    // becomes the first one. CR, LF and every other control character below U+0020 in the
    // value become blanks first, so that a value never breaks its line.
    void SetEntry(const QString& key, const QString& value);

    // Whether a line has this key, compared without regard to case.
    bool HasKey(const QString& key) const;

    // The key stem for a call handled at `stamp`: the stamp itself, or when a call in the
    // history already has it (one of its "_kdo", "_nazev", "_odkaz" or "_cas" keys), the
    // stamp followed by " #2", " #3", … whichever is first free. A burst of calls within one
    // second costs the same per call however long it is: the stems found taken are not tried
    // again until a line is deleted.
    QString UniqueCallKey(const QString& stamp) const;

    // Records a call handled at `when`: its caller, name and link and its time stamp
    // (CallTimeStamp in `locale`) under the key stem UniqueCallKey gives for that stamp, as
    // SetEntry would write "T_kdo", "T_nazev", "T_odkaz" and "T_cas" one after the other.
    // The stamp is formatted once a second and the keys are looked up once each: a burst of
    // calls costs a fraction of what the four entries one by one would.
    // Returns the key stem the call got.
    QString AddCall(const QDateTime& when, const QLocale& locale, const QString& kdo,
                    const QString& nazev, const QString& odkaz);

    // The memory the lines and the index hold, in bytes.
    qsizetype HeldBytes() const;

private:
    // A line's id is its position at the last renumbering, or at its appending; deleting a
    // line leaves the ids of the others as they are.
    using LineId = std::uint32_t;

    // Open addressing over the keys' hashes: a slot holds the id of the first line with a key
    // and the key's hash, so that growing needs no key read again.
    struct Slot {
        LineId id;
        std::uint32_t hash;
    };

    void BuildIndex() const;
    // The slot of the first line whose folded key is `folded`, or null.
    Slot* Find(QByteArrayView folded, std::uint32_t hash) const;
    // The slot of the first line with the key of line `id`, or null; while building.
    Slot* FindLine(std::uint32_t hash, LineId id) const;
    Slot* Insert(std::uint32_t hash, LineId id) const;
    // The slot where a key of this hash is looked for first.
    size_t Home(std::uint32_t hash) const;
    void Grow(size_t size) const;
    bool SameKey(LineId id, QByteArrayView folded) const;

    // The number of the first stem, from `firstUntried` on, of the stamp (folded, as UTF-8),
    // " #2", " #3", … whose four keys no line has, and the hashes of its four keys;
    // `firstUntried` becomes that number.
    int FreeStem(const std::string& foldedStamp, int& firstUntried,
                 std::uint32_t (&hashes)[4]) const;
    qsizetype Position(LineId id) const;
    void Delete(Slot* first);
    void Append(const QByteArray& folded, std::uint32_t hash, const QString& line);
    void Renumber();

    // Memory for the slots, in huge pages where the system offers them: a table of many
    // megabytes looked up at random otherwise costs a walk through the page tables per line.
    template <class T> struct HugePages {
        using value_type = T;
        HugePages() = default;
        template <class U> explicit HugePages(const HugePages<U>&) {}
        T* allocate(size_t n);
        void deallocate(T* p, size_t n);
        friend bool operator==(const HugePages&, const HugePages&) { return true; }
    };

    TTextLines FLines;
    // Ids deleted since the last renumbering, ascending.
    std::vector<LineId> FDeleted;
    // The index, built at the first look-up.
    mutable bool FIndexed = false;
    mutable std::vector<Slot, HugePages<Slot>> FSlots;
    mutable size_t FUsed = 0; // slots that hold a line or held one
    // Id of a line -> id of the next line with the same key, for keys held by several lines.
    mutable QHash<LineId, LineId> FNextSame;
    // Case-folded stamp -> the number of its first stem not known to be taken (1: the stamp
    // itself); every stem before it was taken when UniqueCallKey last looked. Only deleting a
    // line can free a stem, so a deletion forgets them all.
    mutable QHash<QString, int> FFirstUntried;
    // Buffers that keep their room from one look-up or call to the next.
    mutable QByteArray FScratch, FScratchKey;
    mutable std::string FScratchStem, FScratchLine;
    // The last call's stamp, for the calls of the same second: as formatted, folded and as
    // UTF-8, and the number of its first stem not known to be taken (as in FFirstUntried).
    QDate FStampDate;
    int FStampSecond = 0; // of the day
    QLocale FStampLocale;
    QString FStamp;
    std::string FStampFolded, FStampUtf8;
    int FStampUntried = 1;
};

// A call's time stamp as the user reads it: the locale's short date, a blank and its long time
// without a time-zone name. A two-digit year is written with four digits, since the history is
// kept for years: "10.12.2026 3:28:55" in Czech, "10 Dec 2026 03:28:55" in the C locale.
QString CallTimeStamp(const QDateTime& when, const QLocale& locale);
// The date part of CallTimeStamp, before its blank: "10.12.2026" in Czech.
QString CallDateStamp(const QDate& date, const QLocale& locale);
