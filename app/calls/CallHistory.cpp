#include "CallHistory.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <sys/mman.h>

namespace {

// Deleted ids kept before the ids are renumbered; bounds the search in Position.
constexpr size_t MaxDeleted = 4096;

// Stamps whose first untried stem is kept for UniqueCallKey.
constexpr qsizetype MaxStampsTried = 64;

// The suffixes of a call's keys, folded.
constexpr std::string_view kCallSuffixes[] = {"_kdo", "_nazev", "_odkaz", "_cas"};

// Slot ids that stand for no line: never used, and used by a key no line holds any more.
constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
constexpr std::uint32_t kGone = 0xFFFFFFFE;

// The index grows by half when more than this share of its slots is taken; read from a file,
// it starts with this share taken, which leaves room for years of calls.
constexpr size_t kLoadPercent = 65;
constexpr size_t kStartPercent = 50;

// The index is built a window of slots at a time: 2^kWindowBits windows.
constexpr int kWindowBits = 11;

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

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The ASCII capitals of eight ASCII bytes in lower case, all at once.
std::uint64_t LowerAscii(std::uint64_t word) {
    const std::uint64_t atLeastA = word + 0x3F3F3F3F3F3F3F3Full; // high bit where >= 'A'
    const std::uint64_t aboveZ = word + 0x2525252525252525ull;   // high bit where > 'Z'
    return word | ((atLeastA & ~aboveZ & kHighBits) >> 2);
}

// A key as the index compares it: folded, as UTF-8. ASCII is lower-cased byte by byte; other
// text is case-folded whole, as Folded does.
void FoldUtf8(QByteArrayView key, QByteArray& out) {
    const qsizetype n = key.size();
    out.resize(n);
    const char* from = key.data();
    char* to = out.data();
    qsizetype i = 0;
    std::uint64_t high = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, from + i, 8);
        high |= word;
        word = LowerAscii(word & ~kHighBits);
        std::memcpy(to + i, &word, 8);
    }
    for (; i < n; ++i) {
        const char c = from[i];
        high |= static_cast<unsigned char>(c);
        to[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    if (high & kHighBits)
        TTextLines::EncodeUtf8(TTextLines::DecodeUtf8(key).toCaseFolded(), out);
}

QByteArray FoldedKey(const QString& key) {
    QByteArray folded;
    TTextLines::EncodeUtf8(Folded(key), folded);
    return folded;
}

std::uint64_t Mix(std::uint64_t h) {
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 32);
}

// Eight bytes at a time, mixed so that keys differing in their last characters, as time stamps
// do, spread over the whole table.
std::uint32_t HashOf(QByteArrayView folded) {
    const char* p = folded.data();
    const qsizetype size = folded.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(size + 1);
    qsizetype n = size;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = Mix(h ^ word);
    }
    // The rest as the last eight bytes of the key, when it has them: a load of a length known
    // to the compiler, where one of a few bytes would be a call.
    std::uint64_t last = 0;
    if (n > 0 && size >= 8)
        std::memcpy(&last, p + n - 8, 8);
    else
        for (qsizetype k = 0; k < n; ++k)
            last |= std::uint64_t(static_cast<unsigned char>(p[k])) << (8 * k);
    h = Mix(Mix(h ^ last));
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

CallHistory::CallHistory(TTextLines lines) : FLines(std::move(lines)) {}

void CallHistory::BuildIndex() const {
    FIndexed = true;
    // Every key's hash, in the order of the lines.
    struct Key {
        std::uint32_t hash;
        LineId id;
    };
    std::vector<Key> keys;
    keys.reserve(static_cast<size_t>(FLines.size()));
    QByteArray folded;
    FLines.ForEachUtf8(0, [&](qsizetype i, QByteArrayView line) {
        QByteArrayView key;
        if (!KeyOf(line, key))
            return;
        FoldUtf8(key, folded);
        keys.push_back({HashOf(folded), static_cast<LineId>(i)});
    });
    Grow(keys.size() * 100 / kStartPercent + 16);
    // Taken in the order of the slots they are looked for in, the keys fill the table from its
    // start to its end, a window at a time, where in the order of the lines each would be a
    // miss in a table of many megabytes. Within a window they keep the order of the lines, so
    // that the first line with a key is met first.
    std::vector<size_t> windowEnds(size_t(1) << kWindowBits, 0);
    const auto windowOf = [](std::uint32_t hash) {
        return hash >> (32 - kWindowBits);
    };
    for (const Key& key : keys)
        ++windowEnds[windowOf(key.hash)];
    size_t total = 0;
    for (size_t& end : windowEnds)
        end = total += end;
    std::vector<Key> inOrder(keys.size());
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
        inOrder[--windowEnds[windowOf(key->hash)]] = *key;
    keys = std::vector<Key>();

    // Last line seen so far for each key held by more than one line, by its first line.
    QHash<LineId, LineId> lastOfDuplicate;
    for (const Key& key : inOrder) {
        const Slot* first = FindLine(key.hash, key.id);
        if (!first) {
            Insert(key.hash, key.id);
            continue;
        }
        auto last = lastOfDuplicate.find(first->id);
        if (last == lastOfDuplicate.end())
            last = lastOfDuplicate.insert(first->id, first->id);
        FNextSame.insert(*last, key.id);
        *last = key.id;
    }
}

CallHistory::Slot* CallHistory::FindLine(std::uint32_t hash, LineId id) const {
    const size_t size = FSlots.size();
    for (size_t i = Home(hash);; i = i + 1 == size ? 0 : i + 1) {
        const Slot& slot = FSlots[i];
        if (slot.id == kEmpty)
            return nullptr;
        if (slot.id == kGone || slot.hash != hash)
            continue;
        QByteArrayView key;
        KeyOf(FLines.Utf8(static_cast<qsizetype>(id), FScratch), key);
        QByteArray folded;
        FoldUtf8(key, folded);
        if (SameKey(slot.id, folded))
            return const_cast<Slot*>(&slot);
    }
}

template <class T> T* CallHistory::HugePages<T>::allocate(size_t n) {
    constexpr size_t kHugePage = size_t(2) << 20;
    const size_t bytes = n * sizeof(T);
    if (bytes < 2 * kHugePage)
        return static_cast<T*>(::operator new(bytes));
    void* p = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
    if (!p)
        throw std::bad_alloc();
    ::madvise(p, bytes, MADV_HUGEPAGE);
    return static_cast<T*>(p);
}

template <class T> void CallHistory::HugePages<T>::deallocate(T* p, size_t n) {
    if (n * sizeof(T) < 2 * (size_t(2) << 20))
        ::operator delete(p);
    else
        std::free(p);
}

// Other units copy and destroy histories.
template struct CallHistory::HugePages<CallHistory::Slot>;

size_t CallHistory::Home(std::uint32_t hash) const {
    return static_cast<size_t>((static_cast<std::uint64_t>(hash) * FSlots.size()) >> 32);
}

qsizetype CallHistory::HeldBytes() const {
    return FLines.HeldBytes() + qsizetype(FSlots.capacity() * sizeof(Slot)) +
           FNextSame.size() * qsizetype(2 * sizeof(LineId) + sizeof(void*)) +
           qsizetype(FDeleted.capacity() * sizeof(LineId));
}

bool CallHistory::SameKey(LineId id, QByteArrayView folded) const {
    QByteArrayView key;
    KeyOf(FLines.Utf8(Position(id), FScratch), key);
    FoldUtf8(key, FScratchKey);
    return FScratchKey == folded;
}

CallHistory::Slot* CallHistory::Find(QByteArrayView folded, std::uint32_t hash) const {
    if (!FIndexed)
        BuildIndex();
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

CallHistory::Slot* CallHistory::Insert(std::uint32_t hash, LineId id) const {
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

void CallHistory::Grow(size_t size) const {
    std::vector<Slot, HugePages<Slot>> old = std::move(FSlots);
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

int CallHistory::FreeStem(const std::string& foldedStamp, int& firstUntried,
                          std::uint32_t (&hashes)[4]) const {
    std::string& key = FScratchStem;
    const auto taken = [&](int n) {
        key = foldedStamp;
        if (n > 1) {
            char digits[16];
            key += " #";
            key.append(digits, std::to_chars(digits, std::end(digits), n).ptr);
        }
        const size_t stem = key.size();
        bool any = false;
        for (size_t k = 0; k < std::size(kCallSuffixes); ++k) {
            key += kCallSuffixes[k];
            const QByteArrayView folded(key.data(), qsizetype(key.size()));
            hashes[k] = HashOf(folded);
            any = any || Find(folded, hashes[k]) != nullptr;
            key.resize(stem);
        }
        return any;
    };
    firstUntried = std::max(firstUntried, 1);
    while (taken(firstUntried))
        ++firstUntried;
    return firstUntried;
}

QString CallHistory::UniqueCallKey(const QString& stamp) const {
    // Stamps follow the clock, so only the last few seconds' are worth keeping.
    if (FFirstUntried.size() > MaxStampsTried)
        FFirstUntried.clear();
    const QByteArray folded = FoldedKey(stamp);
    std::uint32_t hashes[4];
    const int number = FreeStem(folded.toStdString(), FFirstUntried[Folded(stamp)], hashes);
    return number == 1 ? stamp : stamp + QStringLiteral(" #") + QString::number(number);
}

QString CallHistory::AddCall(const QDateTime& when, const QLocale& locale, const QString& kdo,
                             const QString& nazev, const QString& odkaz) {
    // The stamp shows the local date and time to the second, nothing else of `when`.
    const QDate date = when.date();
    const int second = when.time().msecsSinceStartOfDay() / 1000;
    if (FStamp.isNull() || date != FStampDate || second != FStampSecond || locale != FStampLocale) {
        FStamp = CallTimeStamp(when, locale);
        FStampDate = date;
        FStampSecond = second;
        FStampLocale = locale;
        FStampFolded = FoldedKey(FStamp).toStdString();
        QByteArray utf8;
        TTextLines::EncodeUtf8(FStamp, utf8);
        FStampUtf8 = utf8.toStdString();
        FStampUntried = 1;
    }
    const QString* values[] = {&kdo, &nazev, &odkaz, &FStamp};
    // Only the text before the first "=" is a line's key: such a stamp takes the long way.
    if (FStamp.contains(u'=')) {
        const QString stem = UniqueCallKey(FStamp);
        for (size_t k = 0; k < std::size(kCallSuffixes); ++k)
            SetEntry(stem +
                         QLatin1String(kCallSuffixes[k].data(), qsizetype(kCallSuffixes[k].size())),
                     *values[k]);
        return stem;
    }
    std::uint32_t hashes[4];
    const int number = FreeStem(FStampFolded, FStampUntried, hashes);
    // The stem is taken now ("T_cas" at least): the next call of this second need not try it.
    ++FStampUntried;
    // None of the four keys is there: each line with a value is appended.
    std::string& line = FScratchLine;
    line = FStampUtf8;
    if (number > 1) {
        char digits[16];
        line += " #";
        line.append(digits, std::to_chars(digits, std::end(digits), number).ptr);
    }
    const size_t stemSize = line.size();
    QByteArray& value = FScratch;
    for (size_t k = 0; k < std::size(kCallSuffixes); ++k) {
        if (values[k]->isEmpty())
            continue;
        TTextLines::EncodeUtf8(*values[k], value);
        line.resize(stemSize);
        line += kCallSuffixes[k];
        line += '=';
        const size_t valueAt = line.size();
        line.append(value.constData(), size_t(value.size()));
        for (size_t i = valueAt; i < line.size(); ++i)
            if (static_cast<unsigned char>(line[i]) < 0x20)
                line[i] = ' ';
        Insert(hashes[k], static_cast<LineId>(FLines.size() + FDeleted.size()));
        FLines.AppendUtf8(QByteArrayView(line.data(), qsizetype(line.size())));
    }
    return number > 1 ? FStamp + QStringLiteral(" #") + QString::number(number) : FStamp;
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
    FStampUntried = 1;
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
