#include "CallHistory.h"

#include <algorithm>

namespace {

// Deleted ids kept before the ids are renumbered; bounds the search in Position.
constexpr size_t MaxDeleted = 4096;

// Stamps whose first untried stem is kept for UniqueCallKey.
constexpr qsizetype MaxStampsTried = 64;

// Slot ids that stand for no line: never used, and used by a key no line holds any more.
constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
constexpr std::uint32_t kGone = 0xFFFFFFFE;

// The index grows by half when more than this share of its slots is taken; read from a file,
// it starts with this share taken, which leaves room for years of calls.
constexpr size_t kLoadPercent = 80;
constexpr size_t kStartPercent = 70;

// Lines whose slots are looked for together when the index is built.
constexpr size_t kBatch = 16;

// Case folding through the Unicode tables is the dearest step of SetEntry, and keys are time
// stamps: plain ASCII, usually without a capital, so that the text is shared rather than copied.
QString Folded(const QString& text) {
    if (!QtPrivate::isAscii(text))
        return text.toCaseFolded();
    QString folded = text;
    for (qsizetype i = 0; i < folded.size(); ++i) {
        const char16_t c = folded.at(i).unicode();
        if (c >= u'A' && c <= u'Z')
            folded[i] = QChar(c - u'A' + u'a');
    }
    return folded;
}

// A key as the index compares it: folded, as UTF-8. ASCII is lower-cased byte by byte; other
// text is case-folded whole, as Folded does.
void FoldUtf8(QByteArrayView key, QByteArray& out) {
    const bool ascii = std::all_of(key.begin(), key.end(), [](char c) { return c >= 0; });
    if (!ascii) {
        TTextLines::EncodeUtf8(TTextLines::DecodeUtf8(key).toCaseFolded(), out);
        return;
    }
    out.resize(key.size());
    char* to = out.data();
    for (const char c : key)
        *to++ = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

QByteArray FoldedKey(const QString& key) {
    QByteArray folded;
    TTextLines::EncodeUtf8(Folded(key), folded);
    return folded;
}

// FNV-1a with a final mix, so that keys differing in their last characters, as time stamps
// do, spread over the whole table.
std::uint32_t HashOf(QByteArrayView folded) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : folded)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<std::uint32_t>(h >> 32);
}

// The text before the first "=", or nothing when the line holds none.
bool KeyOf(QByteArrayView line, QByteArrayView& key) {
    const qsizetype equals = line.indexOf('=');
    if (equals < 0)
        return false;
    key = line.first(equals);
    return true;
}

} // namespace

CallHistory::CallHistory(const QStringList& lines) : CallHistory(TTextLines(lines)) {}

CallHistory::CallHistory(TTextLines lines) : FLines(std::move(lines)) {
    Grow(static_cast<size_t>(FLines.size()) * 100 / kStartPercent + 16);
    // Last line seen so far for each key held by more than one line, by its first line.
    QHash<LineId, LineId> lastOfDuplicate;
    // Each line's slot is a miss in a table of many megabytes: the slots of a batch of lines
    // are asked of the memory together rather than waited for one by one.
    struct Pending {
        QByteArray folded;
        std::uint32_t hash = 0;
        LineId id = 0;
    };
    std::vector<Pending> batch(kBatch);
    size_t filled = 0;
    const auto flush = [&] {
        for (size_t k = 0; k < filled; ++k) {
            const Pending& line = batch[k];
            const Slot* first = Find(line.folded, line.hash);
            if (!first) {
                Insert(line.hash, line.id);
                continue;
            }
            auto last = lastOfDuplicate.find(first->id);
            if (last == lastOfDuplicate.end())
                last = lastOfDuplicate.insert(first->id, first->id);
            FNextSame.insert(*last, line.id);
            *last = line.id;
        }
        filled = 0;
    };
    FLines.ForEachUtf8(0, [&](qsizetype i, QByteArrayView line) {
        QByteArrayView key;
        if (!KeyOf(line, key))
            return;
        Pending& pending = batch[filled++];
        FoldUtf8(key, pending.folded);
        pending.hash = HashOf(pending.folded);
        pending.id = static_cast<LineId>(i);
        __builtin_prefetch(&FSlots[Home(pending.hash)]);
        if (filled == kBatch)
            flush();
    });
    flush();
}

size_t CallHistory::Home(std::uint32_t hash) const {
    return static_cast<size_t>((static_cast<std::uint64_t>(hash) * FSlots.size()) >> 32);
}

qsizetype CallHistory::HeldBytes() const {
    return FLines.HeldBytes() + qsizetype(FSlots.capacity() * sizeof(Slot)) +
           FNextSame.size() * qsizetype(2 * sizeof(LineId) + sizeof(void*)) +
           qsizetype(FDeleted.capacity() * sizeof(LineId));
}

bool CallHistory::SameKey(LineId id, const QByteArray& folded) const {
    QByteArrayView key;
    KeyOf(FLines.Utf8(Position(id), FScratch), key);
    FoldUtf8(key, FScratchKey);
    return FScratchKey == folded;
}

CallHistory::Slot* CallHistory::Find(const QByteArray& folded, std::uint32_t hash) const {
    const size_t size = FSlots.size();
    if (size == 0)
        return nullptr;
    size_t i = Home(hash);
    for (;;) {
        const Slot& slot = FSlots[i];
        if (slot.id == kEmpty)
            return nullptr;
        if (slot.id != kGone && slot.hash == hash && SameKey(slot.id, folded))
            return const_cast<Slot*>(&slot);
        i = i + 1 == size ? 0 : i + 1;
    }
}

CallHistory::Slot* CallHistory::Insert(std::uint32_t hash, LineId id) {
    if ((FUsed + 1) * 100 > FSlots.size() * kLoadPercent)
        Grow(FSlots.size() * 3 / 2 + 16);
    const size_t size = FSlots.size();
    size_t i = Home(hash);
    while (FSlots[i].id != kEmpty && FSlots[i].id != kGone)
        i = i + 1 == size ? 0 : i + 1;
    if (FSlots[i].id == kEmpty)
        ++FUsed;
    FSlots[i] = {id, hash};
    return &FSlots[i];
}

void CallHistory::Grow(size_t size) {
    std::vector<Slot> old = std::move(FSlots);
    FSlots.assign(size, Slot{kEmpty, 0});
    FUsed = 0;
    for (const Slot& slot : old)
        if (slot.id != kEmpty && slot.id != kGone)
            Insert(slot.hash, slot.id);
}

bool CallHistory::HasKey(const QString& key) const {
    const QByteArray folded = FoldedKey(key);
    return Find(folded, HashOf(folded)) != nullptr;
}

QString CallHistory::UniqueCallKey(const QString& stamp) const {
    const auto taken = [this](const QString& stem) {
        for (const char16_t* suffix : {u"_kdo", u"_nazev", u"_odkaz", u"_cas"})
            if (HasKey(stem + QString::fromUtf16(suffix)))
                return true;
        return false;
    };
    const auto stemNumbered = [&stamp](int n) {
        return n == 1 ? stamp : stamp + QStringLiteral(" #") + QString::number(n);
    };
    // Stamps follow the clock, so only the last few seconds' are worth keeping.
    if (FFirstUntried.size() > MaxStampsTried)
        FFirstUntried.clear();
    int& n = FFirstUntried[Folded(stamp)];
    n = std::max(n, 1);
    while (taken(stemNumbered(n)))
        ++n;
    return stemNumbered(n);
}

void CallHistory::SetEntry(const QString& key, const QString& rawValue) {
    QString value = rawValue;
    for (QChar& c : value)
        if (c.unicode() < 0x20)
            c = u' ';
    const QByteArray folded = FoldedKey(key);
    const std::uint32_t hash = HashOf(folded);
    Slot* found = Find(folded, hash);
    if (value.isEmpty()) {
        if (found)
            Delete(found);
    } else if (found) {
        FLines.replace(Position(found->id), key + u'=' + value);
    } else {
        Append(folded, hash, key + u'=' + value);
    }
}

qsizetype CallHistory::Position(LineId id) const {
    if (FDeleted.empty())
        return static_cast<qsizetype>(id);
    const auto deletedBefore = std::lower_bound(FDeleted.begin(), FDeleted.end(), id);
    return static_cast<qsizetype>(id) - (deletedBefore - FDeleted.begin());
}

void CallHistory::Delete(Slot* first) {
    FFirstUntried.clear();
    const LineId id = first->id;
    FLines.removeAt(Position(id));
    FDeleted.insert(std::lower_bound(FDeleted.begin(), FDeleted.end(), id), id);
    // Ids deleted above every remaining line shift nothing and may be given out again.
    while (!FDeleted.empty() && FDeleted.back() == FLines.size() + FDeleted.size() - 1)
        FDeleted.pop_back();
    const auto next = FNextSame.constFind(id);
    if (next == FNextSame.cend()) {
        first->id = kGone;
    } else {
        first->id = *next;
        FNextSame.erase(next);
    }
    if (FDeleted.size() > MaxDeleted)
        Renumber();
}

void CallHistory::Append(const QByteArray& keyFolded, std::uint32_t keyHash, const QString& line) {
    // Every deleted id is below the new one, so its position is the new last line.
    const auto id = static_cast<LineId>(FLines.size() + FDeleted.size());
    // Only the text before the first "=" is the line's key: a key holding "=" itself matched
    // no line, yet earlier lines may share the new line's key.
    QByteArray folded = keyFolded;
    std::uint32_t hash = keyHash;
    if (folded.contains('=')) {
        folded = FoldedKey(line.left(line.indexOf(u'=')));
        hash = HashOf(folded);
    }
    const Slot* first = Find(folded, hash);
    if (!first) {
        Insert(hash, id);
    } else {
        LineId last = first->id;
        for (auto next = FNextSame.constFind(last); next != FNextSame.cend();
             next = FNextSame.constFind(last))
            last = *next;
        FNextSame.insert(last, id);
    }
    FLines.append(line);
}

void CallHistory::Renumber() {
    for (Slot& slot : FSlots)
        if (slot.id != kEmpty && slot.id != kGone)
            slot.id = static_cast<LineId>(Position(slot.id));
    QHash<LineId, LineId> nextSame;
    nextSame.reserve(FNextSame.size());
    for (auto it = FNextSame.cbegin(); it != FNextSame.cend(); ++it)
        nextSame.insert(static_cast<LineId>(Position(it.key())),
                        static_cast<LineId>(Position(it.value())));
    FNextSame = std::move(nextSame);
    FDeleted.clear();
}

namespace {

// The format without its time-zone fields ("t" to "tttt"), quoted text left alone.
QString WithoutTimeZone(const QString& format) {
    QString result;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u't')
            result += c;
    }
    return result.simplified();
}

// "yy" standing alone becomes "yyyy"; quoted text is left alone.
QString WithFourDigitYear(const QString& format) {
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size();) {
        if (format[i] == u'\'')
            quoted = !quoted;
        if (quoted || format[i] != u'y') {
            result += format[i++];
            continue;
        }
        qsizetype run = 0;
        while (i + run < format.size() && format[i + run] == u'y')
            ++run;
        result += run == 2 ? QStringLiteral("yyyy") : format.mid(i, run);
        i += run;
    }
    return result;
}

} // namespace

QString CallDateStamp(const QDate& date, const QLocale& locale) {
    return locale.toString(date, WithFourDigitYear(locale.dateFormat(QLocale::ShortFormat)));
}

QString CallTimeStamp(const QDateTime& when, const QLocale& locale) {
    return CallDateStamp(when.date(), locale) + u' ' +
           locale.toString(when.time(), WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
}
