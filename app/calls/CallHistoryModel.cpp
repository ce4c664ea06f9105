#include "CallHistoryModel.h"

#include "CallHistory.h"

#include <QLocale>
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>
#include <string_view>
#include <utility>

namespace {

// The suffixes of a call's keys, in the order of the columns.
constexpr std::string_view kSuffixes[] = {"_cas", "_kdo", "_nazev", "_odkaz"};

// Folding through Unicode normalisation costs about a microsecond a name, too dear for a
// million calls; Latin letters, which the names hold almost always, come from a table made
// once.
constexpr char16_t kTableEnd = 0x250;

// The longest piece of a call's search text.
constexpr size_t kMaxPiece = 0xFFFF;

// The home country's calling code, which numbers are written with or without.
constexpr std::string_view kCountry = "420";

// Shown for an empty name, as the balloon shows it.
const QString& UnknownCaller() {
    static const QString text = QStringLiteral("Neznámý volající");
    return text;
}

const std::array<char16_t, kTableEnd>& FoldTable() {
    static const std::array<char16_t, kTableEnd> table = [] {
        std::array<char16_t, kTableEnd> folded{};
        for (char16_t c = 0; c < kTableEnd; ++c) {
            const QString base = QString(QChar(c)).normalized(QString::NormalizationForm_D);
            folded[c] = base.isEmpty() ? c : base.at(0).toCaseFolded().unicode();
        }
        return folded;
    }();
    return table;
}

void AppendFolded(QStringView text, QString& out) {
    const auto& table = FoldTable();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < kTableEnd) {
            out += QChar(table[u]);
        } else if (c.category() != QChar::Mark_NonSpacing) {
            out += c.toCaseFolded();
        }
    }
}

char* PutUtf8(char32_t c, char* out) {
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | c >> 6);
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xE0 | c >> 12);
        *out++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The text, as the history keeps it in UTF-8, folded as FoldForSearch folds it and appended to
// `out`, straight from the bytes; control characters become blanks.
void AppendFoldedUtf8(QByteArrayView utf8, std::string& out) {
    const auto& table = FoldTable();
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    // A character folds to at most half again its bytes.
    const size_t begin = out.size();
    out.resize(begin + 2 * size_t(utf8.size()));
    char* to = out.data() + begin;
    while (p < end) {
        // Eight ASCII characters, none of them a control character, are lowered at once.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            constexpr std::uint64_t kHigh = 0x8080808080808080ull;
            const std::uint64_t control = (word - 0x2020202020202020ull) & ~word & kHigh;
            if (((word & kHigh) | control) == 0) {
                const std::uint64_t atLeastA = word + 0x3F3F3F3F3F3F3F3Full;
                const std::uint64_t aboveZ = word + 0x2525252525252525ull;
                word |= (atLeastA & ~aboveZ & kHigh) >> 2;
                std::memcpy(to, &word, 8);
                to += 8;
                p += 8;
                continue;
            }
        }
        const unsigned char b = *p;
        if (b < 0x80) {
            *to++ = b < 0x20 ? ' ' : static_cast<char>(table[b]);
            ++p;
            continue;
        }
        const qsizetype length = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (length == 1 || end - p < length) {
            ++p;
            continue;
        }
        if (length == 4) {
            // Beyond the tables, and no case of interest: kept as it is.
            std::memcpy(to, p, 4);
            to += 4;
            p += 4;
            continue;
        }
        char32_t c = b & (0xFF >> (length + 1));
        for (qsizetype k = 1; k < length; ++k)
            c = c << 6 | (p[k] & 0x3F);
        p += length;
        if (c < kTableEnd) {
            to = PutUtf8(table[c], to);
            continue;
        }
        const QChar ch(static_cast<char16_t>(c));
        if (ch.isSurrogate())
            to = PutUtf8(c, to);
        else if (ch.category() != QChar::Mark_NonSpacing)
            to = PutUtf8(ch.toCaseFolded().unicode(), to);
    }
    out.resize(size_t(to - out.data()));
}

std::string FoldedUtf8(QStringView text) {
    QByteArray utf8;
    TTextLines::EncodeUtf8(text, utf8);
    std::string folded;
    AppendFoldedUtf8(utf8, folded);
    return folded;
}

// The digits of the text without a leading "00", the international prefix, appended to `out`:
// "+420 777" and "00420777" both give "420777".
void AppendNumberDigits(std::string_view text, std::string& out) {
    const size_t begin = out.size();
    out.resize(begin + text.size());
    char* to = out.data() + begin;
    for (const char c : text)
        if (c >= '0' && c <= '9')
            *to++ = c;
    out.resize(size_t(to - out.data()));
    if (out.size() - begin > 2 && std::string_view(out).substr(begin, 2) == "00")
        out.erase(begin, 2);
}

// The digits of a search text that is a number, or none.
std::string SearchedNumber(std::string_view needle) {
    const bool number = std::all_of(needle.begin(), needle.end(), [](char c) {
        return (c >= '0' && c <= '9') ||
               std::string_view(" +-/().").find(c) != std::string_view::npos;
    });
    std::string digits;
    if (number)
        AppendNumberDigits(needle, digits);
    return digits;
}

// Whether a caller's digits hold the searched ones, with or without the country code.
// Whether the digits begin with the home country's calling code; asked of every call while
// searching, so spelt out for the compiler to keep in place.
bool WithCountry(std::string_view digits) {
    return digits.size() >= kCountry.size() &&
           std::memcmp(digits.data(), kCountry.data(), kCountry.size()) == 0;
}

bool NumberMatches(std::string_view digits, std::string_view number) {
    if (digits.find(number) != std::string_view::npos)
        return true;
    if (number.size() <= kCountry.size() || !WithCountry(number))
        return false;
    const std::string_view national = WithCountry(digits) ? digits.substr(kCountry.size()) : digits;
    return national.find(number.substr(kCountry.size())) != std::string_view::npos;
}

// The column a key names and the call's stem, or false when the key is not one of a call's.
// The suffixes end in different letters, so the last one picks the only suffix worth comparing.
bool SplitKey(QByteArrayView key, QByteArrayView& stem, int& column) {
    if (key.isEmpty())
        return false;
    const char last = static_cast<char>(key.back() | 0x20);
    for (int i = 0; i < TCallHistoryModel::ColumnCount; ++i) {
        const std::string_view suffix = kSuffixes[i];
        if (suffix.back() != last)
            continue;
        const auto n = static_cast<qsizetype>(suffix.size());
        if (key.size() < n || key[key.size() - n] != '_')
            return false;
        // The rest are letters, which a capital matches with its 0x20 bit set.
        for (qsizetype k = 1; k < n; ++k)
            if (char(key[key.size() - n + k] | 0x20) != suffix[size_t(k)])
                return false;
        stem = key.chopped(n);
        column = i;
        return true;
    }
    return false;
}

// Whether the two hold the same bytes; stems are short, compared here eight bytes at a time.
bool SameBytes(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size())
        return false;
    const char* p = a.data();
    const char* q = b.data();
    qsizetype n = a.size();
    for (; n >= 8; p += 8, q += 8, n -= 8) {
        std::uint64_t x, y;
        std::memcpy(&x, p, 8);
        std::memcpy(&y, q, 8);
        if (x != y)
            return false;
    }
    for (; n > 0; ++p, ++q, --n)
        if (*p != *q)
            return false;
    return true;
}

} // namespace

QString FoldForSearch(QStringView text) {
    QString folded;
    folded.reserve(text.size());
    AppendFolded(text, folded);
    return folded;
}

TCallHistoryModel::TCallHistoryModel(const CallHistory& history, QObject* parent)
    : QAbstractTableModel(parent), FHistory(history) {
    Scan(0);
    MarkUnseen(0);
    TakeToday();
    SortCalls();
    ShowMatches();
}

void TCallHistoryModel::Reload() {
    beginResetModel();
    FScanned = 0;
    FCalls.clear();
    FText.clear();
    Scan(0);
    FUnseen.clear();
    MarkUnseen(0);
    TakeToday();
    SortCalls();
    ShowMatches();
    endResetModel();
}

void TCallHistoryModel::Refresh() {
    const std::vector<std::string> today = FToday;
    TakeToday();
    if (FHistory.Count() < FScanned || (FScope == Scope::Today && today != FToday)) {
        Reload();
        return;
    }
    const size_t firstNew = FCalls.size();
    Scan(FScanned);
    MarkUnseen(firstNew);
    const auto before = [this](std::uint32_t a, std::uint32_t b) {
        return Before(a, b);
    };
    for (auto call = static_cast<std::uint32_t>(firstNew); call < FCalls.size(); ++call) {
        FOrder.insert(std::upper_bound(FOrder.begin(), FOrder.end(), call, before), call);
        if (!Matches(call))
            continue;
        const auto at = std::upper_bound(FShown.begin(), FShown.end(), call, before);
        const int row = static_cast<int>(at - FShown.begin());
        beginInsertRows(QModelIndex(), row, row);
        FShown.insert(at, call);
        endInsertRows();
    }
}

void TCallHistoryModel::Scan(int first) {
    const TTextLines& lines = FHistory.Lines();
    const int count = FHistory.Count();
    const size_t firstNew = FCalls.size();
    // A call has four lines; reserving for a whole history spares the growing, while a few new
    // lines grow the vectors as usual.
    const qsizetype expected = (count - first) / 4 + 1;
    if (firstNew == 0) {
        FCalls.reserve(static_cast<size_t>(expected));
        FText.reserve(static_cast<size_t>(expected) * 64);
    }
    // Each run of lines with one stem is read as a call; the lines of a call seldom stand apart,
    // so runs of a stem met before are joined afterwards (JoinRuns), by the stems' hashes kept
    // here, rather than looked up at every stem in a table that is a miss in memory each time.
    std::vector<std::uint32_t> stemHashes;
    // The call being read: its text is written when its lines end. The buffers keep their room
    // from call to call.
    std::string stem, caller, name;
    const auto view = [](const std::string& text) {
        return QByteArrayView(text.data(), qsizetype(text.size()));
    };
    bool reading = false;
    const auto finish = [&] {
        if (reading)
            WriteText(FCalls.size() - 1, view(caller), view(name), view(stem));
    };
    lines.ForEachUtf8(first, [&](qsizetype i, QByteArrayView line) {
        const qsizetype equals = line.indexOf('=');
        QByteArrayView lineStem;
        int column = 0;
        if (equals < 0 || !SplitKey(line.first(equals), lineStem, column))
            return;
        if (!reading || !SameBytes(lineStem, view(stem))) {
            finish();
            FCalls.emplace_back();
            stemHashes.push_back(static_cast<std::uint32_t>(qHash(lineStem, 0)));
            reading = true;
            stem.assign(lineStem.data(), size_t(lineStem.size()));
            caller.clear();
            name.clear();
        }
        // A later line for the same field of the same call is the one shown.
        FCalls.back().lines[column] = static_cast<int>(i);
        const QByteArrayView value = line.sliced(equals + 1);
        if (column == Volajici)
            caller.assign(value.data(), size_t(value.size()));
        else if (column == Jmeno)
            name.assign(value.data(), size_t(value.size()));
    });
    finish();
    JoinRuns(firstNew, stemHashes);
    FScanned = count;
}

void TCallHistoryModel::JoinRuns(size_t firstNew, const std::vector<std::uint32_t>& stemHashes) {
    const size_t runs = stemHashes.size();
    // Only runs whose hash meets another's in a bitmap that fits the cache can share a stem:
    // they are found in two walks over it, and only they are sorted by their hashes, a run
    // after another of the same hash in the order of the lines.
    const int bits = std::clamp(static_cast<int>(std::bit_width(runs * 16)), 10, 24);
    const auto bitOf = [bits](std::uint32_t hash) {
        return hash >> (32 - bits);
    };
    std::vector<std::uint64_t> seen(size_t(1) << (bits - 6)), twice(seen.size());
    for (const std::uint32_t hash : stemHashes) {
        const std::uint32_t bit = bitOf(hash);
        const std::uint64_t mask = std::uint64_t(1) << (bit & 63);
        if (seen[bit >> 6] & mask)
            twice[bit >> 6] |= mask;
        seen[bit >> 6] |= mask;
    }
    // Each such run as its hash above its number.
    std::vector<std::uint64_t> order;
    for (size_t run = 0; run < runs; ++run) {
        const std::uint32_t bit = bitOf(stemHashes[run]);
        if (twice[bit >> 6] >> (bit & 63) & 1)
            order.push_back(std::uint64_t(stemHashes[run]) << 32 | run);
    }
    std::sort(order.begin(), order.end());
    const auto runOf = [&](size_t at) {
        return static_cast<std::uint32_t>(order[at]);
    };
    const TTextLines& lines = FHistory.Lines();
    QByteArray buffer;
    const auto stemOf = [&](size_t call) {
        const Call& c = FCalls[call];
        const int any = *std::max_element(std::begin(c.lines), std::end(c.lines));
        const QByteArrayView line = lines.Utf8(any, buffer);
        QByteArrayView callStem;
        int ignored = 0;
        SplitKey(line.first(line.indexOf('=')), callStem, ignored);
        return callStem.toByteArray();
    };
    // Each run whose stem an earlier run has, and that earlier run.
    std::vector<std::pair<size_t, size_t>> joined;
    for (size_t from = 0; from < order.size();) {
        size_t to = from + 1;
        while (to < order.size() && order[to] >> 32 == order[from] >> 32)
            ++to;
        for (size_t later = from + 1; later < to; ++later) {
            const size_t call = firstNew + runOf(later);
            const QByteArray laterStem = stemOf(call);
            for (size_t earlier = from; earlier < later; ++earlier) {
                if (stemOf(firstNew + runOf(earlier)) == laterStem) {
                    joined.emplace_back(call, firstNew + runOf(earlier));
                    break;
                }
            }
        }
        from = to;
    }
    if (joined.empty())
        return;
    // A later run joins the first run of its stem.
    std::vector<bool> gone(FCalls.size(), false);
    std::vector<size_t> again;
    for (const auto& [call, into] : joined) {
        for (int column = 0; column < ColumnCount; ++column)
            FCalls[into].lines[column] =
                std::max(FCalls[into].lines[column], FCalls[call].lines[column]);
        gone[call] = true;
        again.push_back(into);
    }
    std::sort(again.begin(), again.end());
    again.erase(std::unique(again.begin(), again.end()), again.end());
    for (const size_t c : again) {
        const auto valueOf = [&](Column column) {
            const int at = FCalls[c].lines[column];
            if (at < 0)
                return QByteArray();
            const QByteArrayView line = lines.Utf8(at, buffer);
            return line.sliced(line.indexOf('=') + 1).toByteArray();
        };
        const QByteArray callerValue = valueOf(Volajici);
        const QByteArray nameValue = valueOf(Jmeno);
        WriteText(c, callerValue, nameValue, stemOf(c));
    }
    size_t kept = firstNew;
    for (size_t call = firstNew; call < FCalls.size(); ++call)
        if (!gone[call])
            FCalls[kept++] = FCalls[call];
    FCalls.resize(kept);
}

void TCallHistoryModel::WriteText(size_t call, QByteArrayView caller, QByteArrayView name,
                                  QByteArrayView key) {
    Call& c = FCalls[call];
    c.textBegin = static_cast<std::uint32_t>(FText.size());
    // Each piece is cut at the length its count can hold: only a file made by hand holds a
    // longer caller or name, and its search then looks at their beginnings.
    const auto piece = [this](size_t begin) {
        if (FText.size() - begin > kMaxPiece)
            FText.resize(begin + kMaxPiece);
        return static_cast<std::uint16_t>(FText.size() - begin);
    };
    size_t begin = FText.size();
    FText.append(key.data(), size_t(key.size()));
    for (size_t i = begin; i < FText.size(); ++i)
        if (static_cast<unsigned char>(FText[i]) < 0x20)
            FText[i] = ' ';
    c.keyLength = piece(begin);
    begin = FText.size();
    AppendFoldedUtf8(caller, FText);
    c.callerLength = piece(begin);
    begin = FText.size();
    // Folding leaves ASCII digits as they are, and UTF-8 holds their bytes nowhere else.
    AppendNumberDigits(std::string_view(caller.data(), size_t(caller.size())), FText);
    c.digitsLength = piece(begin);
    begin = FText.size();
    AppendFoldedUtf8(name, FText);
    c.nameLength = piece(begin);
}

TCallHistoryModel::Text TCallHistoryModel::TextOf(size_t call) const {
    const Call& c = FCalls[call];
    const char* at = FText.data() + c.textBegin;
    Text pieces;
    pieces.key = std::string_view(at, c.keyLength);
    at += c.keyLength;
    pieces.caller = std::string_view(at, c.callerLength);
    at += c.callerLength;
    pieces.digits = std::string_view(at, c.digitsLength);
    at += c.digitsLength;
    pieces.name = std::string_view(at, c.nameLength);
    return pieces;
}

bool TCallHistoryModel::Matches(size_t call) const {
    if (FScope == Scope::Unseen && !FUnseen[call])
        return false;
    const Text text = TextOf(call);
    if (FScope == Scope::Today &&
        std::none_of(FToday.begin(), FToday.end(),
                     [&](const std::string& date) { return text.key.starts_with(date); }))
        return false;
    if (FNeedle.empty() || text.caller.find(FNeedle) != std::string_view::npos)
        return true;
    if (!FNumber.empty() && NumberMatches(text.digits, FNumber))
        return true;
    return std::all_of(FWords.begin(), FWords.end(), [&](const std::string& word) {
        return text.name.find(word) != std::string_view::npos;
    });
}

void TCallHistoryModel::ShowMatches() {
    FShown.clear();
    for (const std::uint32_t call : FOrder)
        if (Matches(call))
            FShown.push_back(call);
}

std::string TCallHistoryModel::SortKey(std::uint32_t call) const {
    switch (FSortColumn) {
    case Volajici:
        return std::string(TextOf(call).caller);
    case Jmeno:
        return std::string(TextOf(call).name);
    default: {
        // As ReadLinks takes it.
        const int line = FCalls[call].lines[Odkaz];
        if (line < 0)
            return {};
        QByteArray buffer;
        const QByteArrayView text = FHistory.Lines().Utf8(line, buffer);
        const QByteArrayView link = text.sliced(text.indexOf('=') + 1);
        return std::string(link.data(), size_t(link.size()));
    }
    }
}

bool TCallHistoryModel::Before(std::uint32_t a, std::uint32_t b) const {
    if (FSortColumn != Cas) {
        const std::string ka = SortKey(a);
        const std::string kb = SortKey(b);
        if (ka != kb)
            return FSortOrder == Qt::AscendingOrder ? ka < kb : ka > kb;
        return a > b;
    }
    return FSortOrder == Qt::AscendingOrder ? a < b : a > b;
}

void TCallHistoryModel::SortCalls() {
    FOrder.resize(FCalls.size());
    // Newest first, which is also the order of calls of the same text.
    std::iota(FOrder.rbegin(), FOrder.rend(), 0u);
    if (FSortColumn == Cas) {
        if (FSortOrder == Qt::AscendingOrder)
            std::reverse(FOrder.begin(), FOrder.end());
        return;
    }
    // The keys are taken once: comparing reads them a million times over.
    std::vector<std::string_view> keys(FCalls.size());
    std::string links;
    // Where each call's link begins and ends in `links`.
    std::vector<std::pair<size_t, size_t>> linkAt(FCalls.size());
    if (FSortColumn == Odkaz)
        ReadLinks(links, linkAt);
    for (size_t call = 0; call < FCalls.size(); ++call) {
        if (FSortColumn == Volajici)
            keys[call] = TextOf(call).caller;
        else if (FSortColumn == Jmeno)
            keys[call] = TextOf(call).name;
        else
            keys[call] = std::string_view(links).substr(linkAt[call].first,
                                                        linkAt[call].second - linkAt[call].first);
    }
    const bool ascending = FSortOrder == Qt::AscendingOrder;
    std::stable_sort(FOrder.begin(), FOrder.end(), [&](std::uint32_t a, std::uint32_t b) {
        return ascending ? keys[a] < keys[b] : keys[a] > keys[b];
    });
}

void TCallHistoryModel::ReadLinks(std::string& links,
                                  std::vector<std::pair<size_t, size_t>>& linkAt) const {
    // The link lines in the order of the history, read in one walk rather than one by one.
    std::vector<std::pair<int, std::uint32_t>> wanted;
    wanted.reserve(FCalls.size());
    for (size_t call = 0; call < FCalls.size(); ++call)
        if (FCalls[call].lines[Odkaz] >= 0)
            wanted.emplace_back(FCalls[call].lines[Odkaz], static_cast<std::uint32_t>(call));
    if (wanted.empty())
        return;
    if (!std::is_sorted(wanted.begin(), wanted.end()))
        std::sort(wanted.begin(), wanted.end());
    size_t next = 0;
    FHistory.Lines().ForEachUtf8(wanted.front().first, [&](qsizetype i, QByteArrayView line) {
        for (; next < wanted.size() && wanted[next].first == i; ++next) {
            const QByteArrayView link = line.sliced(line.indexOf('=') + 1);
            const size_t begin = links.size();
            links.append(link.data(), size_t(link.size()));
            linkAt[wanted[next].second] = {begin, links.size()};
        }
    });
}

void TCallHistoryModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= ColumnCount)
        return;
    if (column == FSortColumn && order == FSortOrder)
        return;
    beginResetModel();
    FSortColumn = column;
    FSortOrder = order;
    SortCalls();
    ShowMatches();
    endResetModel();
}

void TCallHistoryModel::SetFilter(const QString& text) {
    FFilter = text;
    std::string needle = FoldedUtf8(text.trimmed());
    if (needle == FNeedle)
        return;
    beginResetModel();
    const std::string previous = std::exchange(FNeedle, std::move(needle));
    FWords.clear();
    for (size_t begin = 0; begin < FNeedle.size();) {
        const size_t end = std::min(FNeedle.find(' ', begin), FNeedle.size());
        if (end > begin)
            FWords.push_back(FNeedle.substr(begin, end - begin));
        begin = end + 1;
    }
    std::string number = SearchedNumber(FNeedle);
    // Typing on narrows what is shown: a call the longer text finds, the shorter one found,
    // so only the shown calls are looked at again. Not so for a number whose "00" was just
    // dropped or that has just become long enough to be taken without its country code.
    const bool narrowing =
        FNeedle.starts_with(previous) &&
        (number.empty() || (!FNumber.empty() && number.starts_with(FNumber) &&
                            (!number.starts_with(kCountry) || FNumber.size() > kCountry.size())));
    FNumber = std::move(number);
    if (narrowing)
        std::erase_if(FShown, [this](std::uint32_t call) { return !Matches(call); });
    else
        ShowMatches();
    endResetModel();
}

void TCallHistoryModel::SetScope(Scope scope) {
    if (scope == FScope)
        return;
    beginResetModel();
    FScope = scope;
    TakeToday();
    ShowMatches();
    endResetModel();
}

void TCallHistoryModel::SetClock(std::function<QDateTime()> now) {
    FNow = std::move(now);
    if (FScope != Scope::Today) {
        TakeToday();
        return;
    }
    beginResetModel();
    TakeToday();
    ShowMatches();
    endResetModel();
}

void TCallHistoryModel::TakeToday() {
    const QDate today = (FNow ? FNow() : QDateTime::currentDateTime()).date();
    const QLocale locale = QLocale::system();
    FToday.clear();
    // Files written before the stamps had four-digit years hold the locale's own short date.
    for (const QString& date :
         {CallDateStamp(today, locale), locale.toString(today, QLocale::ShortFormat)}) {
        std::string prefix = (date + u' ').toStdString();
        if (std::find(FToday.begin(), FToday.end(), prefix) == FToday.end())
            FToday.push_back(std::move(prefix));
    }
}

void TCallHistoryModel::SetUnseen(const QSet<QString>& callKeys) {
    FUnseenKeys.clear();
    for (const QString& key : callKeys)
        FUnseenKeys.insert(key.toUtf8());
    FUnseen.assign(FCalls.size(), false);
    MarkUnseen(0);
    if (FScope == Scope::Unseen) {
        beginResetModel();
        ShowMatches();
        endResetModel();
    } else if (!FShown.empty()) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1), {UnseenRole});
    }
}

void TCallHistoryModel::MarkUnseen(size_t firstCall) {
    FUnseen.resize(FCalls.size(), false);
    if (FUnseenKeys.isEmpty())
        return;
    for (size_t call = firstCall; call < FCalls.size(); ++call) {
        const std::string_view key = TextOf(call).key;
        FUnseen[call] = FUnseenKeys.contains(
            QByteArray::fromRawData(key.data(), static_cast<qsizetype>(key.size())));
    }
}

const TCallHistoryModel::Call* TCallHistoryModel::CallAt(int row) const {
    if (row < 0 || static_cast<size_t>(row) >= FShown.size())
        return nullptr;
    return &FCalls[FShown[static_cast<size_t>(row)]];
}

QString TCallHistoryModel::Value(const Call& call, Column column) const {
    QByteArray buffer;
    const int line = call.lines[column];
    if (line >= 0) {
        const QByteArrayView text = FHistory.Lines().Utf8(line, buffer);
        return TTextLines::DecodeUtf8(text.sliced(text.indexOf('=') + 1));
    }
    if (column != Cas)
        return {};
    // A call without its "_cas" line still has its time stamp in its other keys.
    const int other = *std::max_element(std::begin(call.lines), std::end(call.lines));
    const QByteArrayView text = FHistory.Lines().Utf8(other, buffer);
    QByteArrayView stem;
    int ignored = 0;
    SplitKey(text.first(text.indexOf('=')), stem, ignored);
    return TTextLines::DecodeUtf8(stem);
}

QString TCallHistoryModel::Link(int row) const {
    const Call* call = CallAt(row);
    return call ? Value(*call, Odkaz) : QString();
}

QString TCallHistoryModel::Caller(int row) const {
    const Call* call = CallAt(row);
    return call ? Value(*call, Volajici) : QString();
}

QString TCallHistoryModel::CallKey(int row) const {
    const Call* call = CallAt(row);
    if (!call)
        return {};
    QByteArray buffer;
    const int any = *std::max_element(std::begin(call->lines), std::end(call->lines));
    const QByteArrayView text = FHistory.Lines().Utf8(any, buffer);
    QByteArrayView stem;
    int ignored = 0;
    SplitKey(text.first(text.indexOf('=')), stem, ignored);
    return TTextLines::DecodeUtf8(stem);
}

int TCallHistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FShown.size());
}

int TCallHistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TCallHistoryModel::data(const QModelIndex& index, int role) const {
    const Call* call = CallAt(index.row());
    if (!call || index.column() < 0 || index.column() >= ColumnCount)
        return {};
    const auto column = static_cast<Column>(index.column());
    switch (role) {
    case UnseenRole:
        return bool(FUnseen[static_cast<size_t>(call - FCalls.data())]);
    case ValueRole:
        return Value(*call, column);
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        const QString value = Value(*call, column);
        if (column == Jmeno && value.trimmed().isEmpty())
            return UnknownCaller();
        if (role == Qt::ToolTipRole && value.isEmpty())
            return {};
        return value;
    }
    default:
        return {};
    }
}

QVariant TCallHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return {};
    if (role == Qt::InitialSortOrderRole)
        return section == Cas ? Qt::DescendingOrder : Qt::AscendingOrder;
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Cas:
        return QStringLiteral("Čas");
    case Volajici:
        return QStringLiteral("Volající");
    case Jmeno:
        return QStringLiteral("Jméno");
    case Odkaz:
        return QStringLiteral("Odkaz");
    default:
        return {};
    }
}
