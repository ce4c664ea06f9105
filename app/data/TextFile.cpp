/*
 * Reads and writes the program's text files, either held whole as a QStringList or, for large
 * files, as TTextLines. TTextLines stores lines compactly and reads lines still in the file on
 * demand. The encoding comes from a byte order mark; markless text is read as UTF-8 where a line
 * that is not valid UTF-8 falls back to Windows-1250 (on Windows, markless text is in the system
 * code page), and each read reports whether writing the lines back would give the same bytes.
 * Whole files go through QSaveFile and appends through O_APPEND with fdatasync, and both refuse a
 * symbolic link owned by another user. TTextLines groups lines into blocks of kBlockLines, each
 * either pointing at lengths in the file or holding prefix-compressed UTF-8 in FBytes.
 */
#include "TextFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr char kUtf16LEBom[] = "\xFF\xFE";
constexpr char kUtf16BEBom[] = "\xFE\xFF";

// Locale maps to the system codec; each marked encoding maps to the codec its mark names.
QStringConverter::Encoding Converter(TTextEncoding encoding) {
    switch (encoding) {
    case TTextEncoding::Utf8Bom:
        return QStringConverter::Utf8;
    case TTextEncoding::Utf16LE:
        return QStringConverter::Utf16LE;
    case TTextEncoding::Utf16BE:
        return QStringConverter::Utf16BE;
    case TTextEncoding::Locale:
        break;
    }
    return QStringConverter::System;
}

// Every failure is thrown as `what "path": reason`, which callers show the user.
[[noreturn]] void Fail(const QString& what, const QString& path, const QString& reason) {
    throw std::runtime_error(QStringLiteral("%1 \"%2\": %3").arg(what, path, reason).toStdString());
}

// Whether `bytes` was valid UTF-8, given `decoded`, the text the UTF-8 decoder made of it: the
// decoder puts a replacement character for every invalid sequence, so the text then holds
// more of them than the bytes did.
bool IsUtf8(QByteArrayView bytes, const QString& decoded) {
    // A line that held the replacement character as valid UTF-8 still counts as UTF-8 when the
    // counts match; each invalid sequence adds one more.
    const qsizetype replaced = decoded.count(QChar::ReplacementCharacter);
    if (replaced == 0)
        return true;
    return replaced == QByteArrayView(bytes).count(QByteArrayView("\xEF\xBF\xBD"));
}

// Whether every line of the text ends with CR LF, the last one included.
bool OnlyCrLfEndings(QStringView text) {
    const qsizetype n = text.size();
    // A lone CR, a lone LF or a missing final CR LF make it false; empty text counts as canonical.
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] == u'\n')
            return false;
        if (text[i] == u'\r') {
            if (i + 1 == n || text[i + 1] != u'\n')
                return false;
            ++i;
        }
    }
    return n == 0 || text.endsWith(u"\r\n");
}

// Refuses a symbolic link that another user owns: writing would go where it points.
void RefuseForeignLink(const QString& path) {
    struct stat link {};
    if (::lstat(QFile::encodeName(path).constData(), &link) == 0 && S_ISLNK(link.st_mode) &&
        link.st_uid != ::geteuid())
        Fail(QStringLiteral("Nelze zapsat soubor"), path,
             QStringLiteral("je to odkaz jiného uživatele"));
}

} // namespace

// CR LF, a lone CR and a lone LF each end a line, and a final end adds no empty line: "a\r\nb" and
// "a\r\nb\r\n" both give two lines, and empty text gives none.
QStringList SplitLines(QStringView text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    const QChar* data = text.data();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = data[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start).toString());
        if (c == u'\r' && i + 1 < n && data[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(text.mid(start).toString());
    return lines;
}

TTextFile DecodeTextFile(const QByteArray& bytes) {
    TTextFile file;
    qsizetype skip = 0;
    // The mark is skipped, so only the text after it is decoded.
    if (bytes.startsWith(kUtf8Bom)) {
        file.Encoding = TTextEncoding::Utf8Bom;
        skip = 3;
    } else if (bytes.startsWith(kUtf16LEBom)) {
        file.Encoding = TTextEncoding::Utf16LE;
        skip = 2;
    } else if (bytes.startsWith(kUtf16BEBom)) {
        file.Encoding = TTextEncoding::Utf16BE;
        skip = 2;
    }
    const QByteArrayView body = QByteArrayView(bytes).sliced(skip);
    // A mark inside the text is a character like any other.
    const auto flags =
        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;
    // Stateless: each line is decoded on its own, with nothing carried over from the line before.
    QStringDecoder decode(Converter(file.Encoding), flags);
    if (file.Encoding == TTextEncoding::Utf16LE || file.Encoding == TTextEncoding::Utf16BE) {
        const QString text = decode(body);
        file.Lines = SplitLines(text);
        // An odd byte count leaves half a character, so such a file is never canonical.
        file.Canonical = body.size() % 2 == 0 && OnlyCrLfEndings(text);
        return file;
    }
    // Files written by the program on Windows are in its code page; a line that is not valid
    // UTF-8 is read as such and so gets written back as UTF-8.
    // (Qt takes the system encoding for UTF-8 on every Unix.)
#ifdef Q_OS_WIN
    const bool utf8 = file.Encoding == TTextEncoding::Utf8Bom;
#else
    const bool utf8 = true;
#endif
    // An empty name gives an invalid decoder, which take() checks, so on Windows without a UTF-8
    // mark every line stays in the code page.
    QStringDecoder windows1250(utf8 ? "windows-1250" : "", flags);
    // In 8-bit encodings CR and LF are single bytes, so the lines are cut
    // before decoding: a million lines then cost no text of the whole file.
    const char* data = body.data();
    const qsizetype n = body.size();
    qsizetype start = 0;
    const auto decodeInto = [](QStringDecoder& decoder, QByteArrayView line) {
        // requiredSpace is an upper bound; the string is cut to what appendToBuffer wrote.
        QString text(decoder.requiredSpace(line.size()), Qt::Uninitialized);
        text.truncate(decoder.appendToBuffer(text.data(), line) - text.constData());
        return text;
    };
    const auto take = [&](qsizetype end) {
        const QByteArrayView line(data + start, end - start);
        QString text = decodeInto(decode, line);
        // A recoded line would be written back as UTF-8, so the file is no longer canonical.
        if (windows1250.isValid() && !IsUtf8(line, text)) {
            text = decodeInto(windows1250, line);
            file.Canonical = false;
        }
        file.Lines.append(std::move(text));
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        take(i);
        // CR LF is one line end; a lone CR or LF makes the file non-canonical.
        if (c == '\r' && i + 1 < n && data[i + 1] == '\n')
            ++i;
        else
            file.Canonical = false;
        start = i + 1;
    }
    // A last line without an end is kept, but writing would add CR LF, so the file is not
    // canonical.
    if (start < n) {
        take(n);
        file.Canonical = false;
    }
    return file;
}

// Every line gets CR LF, the last included, so no lines give the mark alone (nothing for Locale).
QByteArray EncodeTextFile(const QStringList& lines, TTextEncoding encoding) {
    QStringEncoder encode(Converter(encoding), QStringConverter::Flag::Stateless);
    QByteArray bytes;
    switch (encoding) {
    case TTextEncoding::Utf8Bom:
        bytes = kUtf8Bom;
        break;
    case TTextEncoding::Utf16LE:
        bytes = kUtf16LEBom;
        break;
    case TTextEncoding::Utf16BE:
        bytes = kUtf16BEBom;
        break;
    case TTextEncoding::Locale:
        break;
    }
    const qsizetype mark = bytes.size();
    qsizetype space = mark;
    // requiredSpace bounds each line with its CR LF, so one resize fits everything; the array is
    // cut to what was written.
    for (const QString& line : lines)
        space += encode.requiredSpace(line.size() + 2);
    bytes.resize(space);
    char* out = bytes.data() + mark;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringView line = lines[i];
        // Without a mark of its own the file must not begin with one: reading would take it
        // for the mark, and the file for one in another encoding.
        if (i == 0 && mark == 0 && line.startsWith(QChar::ByteOrderMark))
            line = line.sliced(1);
        out = encode.appendToBuffer(out, line);
        out = encode.appendToBuffer(out, u"\r\n");
    }
    bytes.truncate(out - bytes.constData());
    return bytes;
}

TTextFile ReadTextFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("Nelze otevřít soubor"), path, file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        Fail(QStringLiteral("Nelze číst soubor"), path, file.errorString());
    return DecodeTextFile(bytes);
}

void WriteWholeFile(const QString& path, const QByteArray& bytes) {
    // Refused before anything is created, so a refused path leaves no temporary file behind.
    RefuseForeignLink(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        Fail(QStringLiteral("Nelze vytvořit soubor"), path, file.errorString());
    // A short write or a failed commit throws; QSaveFile then discards its temporary file and the
    // old file stays as it was.
    if (file.write(bytes) != bytes.size() || !file.commit())
        Fail(QStringLiteral("Nelze zapsat soubor"), path, file.errorString());
}

void WriteTextFile(const QString& path, const QStringList& lines, TTextEncoding encoding) {
    WriteWholeFile(path, EncodeTextFile(lines, encoding));
}

void AppendToFile(const QString& path, QByteArrayView bytes, TFlush flush) {
    RefuseForeignLink(path);
    // O_APPEND without O_CREAT: the file must already exist, and each write lands at its current
    // end.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        Fail(QStringLiteral("Nelze otevřít soubor"), path, qt_error_string(errno));
    qsizetype written = 0;
    while (written < bytes.size()) {
        // A write may take fewer bytes than asked; the loop goes on from where it stopped and
        // retries when interrupted.
        const ssize_t n = ::write(fd, bytes.data() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes written counts as failure too, so the loop always ends.
        if (n <= 0) {
            const QString reason = qt_error_string(errno);
            ::close(fd);
            Fail(QStringLiteral("Nelze zapsat soubor"), path, reason);
        }
        written += n;
    }
    // With TFlush::Later the bytes are only written; FlushFile puts them on the disk afterwards,
    // as TDiskAppender does.
    const bool synced = flush == TFlush::Later || ::fdatasync(fd) == 0;
    // errno is taken before close, which may change it.
    const QString reason = qt_error_string(errno);
    ::close(fd);
    if (!synced)
        Fail(QStringLiteral("Nelze zapsat soubor"), path, reason);
}

void FlushFile(const QString& path) {
    // fdatasync acts on the file, so it also covers data written through an earlier descriptor.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        Fail(QStringLiteral("Nelze otevřít soubor"), path, qt_error_string(errno));
    const bool synced = ::fdatasync(fd) == 0;
    const QString reason = qt_error_string(errno);
    ::close(fd);
    if (!synced)
        Fail(QStringLiteral("Nelze zapsat soubor"), path, reason);
}

void AppendTextLines(const QString& path, const QStringList& lines, TTextEncoding encoding) {
    // Encoded as a whole file, then cut by the length of an empty file's encoding, which is the
    // mark alone.
    QByteArray bytes = EncodeTextFile(lines, encoding);
    // The file has its mark already.
    bytes.remove(0, EncodeTextFile(QStringList(), encoding).size());
    AppendToFile(path, bytes, TFlush::Now);
}

namespace {

// Lines a block holds before the next one starts: a line is found by decoding at most these.
constexpr qsizetype kBlockLines = 16;

// A large buffer grows by an eighth when it is moved, rather than double; up to this size it
// doubles, so that a small one is not moved at every few lines.
constexpr qsizetype kGrowthDivisor = 8;
constexpr size_t kDoublingLimit = size_t(16) << 20;

// The pieces read and written at a time.
constexpr qsizetype kPiece = qsizetype(1) << 20;

// Seven bits per byte, lowest first, with the high bit set on all but the last: 300 becomes AC 02.
void PutVarint(std::vector<char>& out, qsizetype value) {
    auto v = static_cast<quint64>(value);
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// Reverses PutVarint and moves p past the bytes read; it reads only what PutVarint wrote into
// FBytes.
qsizetype GetVarint(const char*& p) {
    quint64 value = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*p++);
        value |= static_cast<quint64>(byte & 0x7F) << shift;
        if (byte < 0x80)
            return static_cast<qsizetype>(value);
    }
}

// Whether the UTF-8 holds a surrogate's three-byte form (ED A0..BF), which only the text of a
// lone surrogate makes: valid UTF-8 never does.
bool HasSurrogateForm(QByteArrayView utf8) {
    if (utf8.isEmpty())
        return false;
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    // memchr jumps from one ED byte to the next; ED followed by 80 to 9F is an ordinary character,
    // and A0 or more marks the form.
    while ((p = static_cast<const char*>(std::memchr(p, '\xED', size_t(end - p)))) != nullptr) {
        if (end - p >= 2 && static_cast<unsigned char>(p[1]) >= 0xA0)
            return true;
        ++p;
    }
    return false;
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx"))) void ZeroUpperHalves() {
    __builtin_ia32_vzeroupper();
}
#endif

// Code elsewhere in the process (seen after a child process was started) may leave the upper
// halves of the vector registers in use; every SSE instruction then waits on them, which made
// a walk over a million lines half as slow again. A long walk clears them first.
void ClearVectorState() {
#if defined(__x86_64__) && defined(__GNUC__)
    // Checked first, so no AVX instruction runs on a processor without it.
    if (__builtin_cpu_supports("avx"))
        ZeroUpperHalves();
#endif
}

// Where the CRs and where the LFs are among the `n` (at most 64) bytes at `data`: bit k for
// data[k]. A file's lines are short, so their ends are found 64 bytes at a time rather than by
// a search for each.
struct TLineEnds {
    std::uint64_t cr = 0, lf = 0;
};

TLineEnds LineEnds(const char* data, qsizetype n) {
    TLineEnds ends;
#if defined(__SSE2__)
    // Only a full 64 bytes take the SSE2 path: four 16-byte compares, each giving 16 mask bits
    // placed at 16 * k.
    if (n == 64) {
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        for (int k = 0; k < 4; ++k) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k));
            const auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, cr)));
            const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lf)));
            ends.cr |= static_cast<std::uint64_t>(crs) << (16 * k);
            ends.lf |= static_cast<std::uint64_t>(lfs) << (16 * k);
        }
        return ends;
    }
#endif
    // A shorter tail, or a build without SSE2, is tested byte by byte.
    for (qsizetype k = 0; k < n; ++k) {
        if (data[k] == '\r')
            ends.cr |= std::uint64_t(1) << k;
        else if (data[k] == '\n')
            ends.lf |= std::uint64_t(1) << k;
    }
    return ends;
}

// The length of a line's end, given the line with it: CR LF, CR, LF or none (the file's last).
qsizetype EndingLength(QByteArrayView raw) {
    // "ab\r\n" gives 2, "ab\n" 1, "ab\r" 1 and "ab" 0.
    if (raw.isEmpty())
        return 0;
    if (raw.back() == '\n')
        return raw.size() >= 2 && raw[raw.size() - 2] == '\r' ? 2 : 1;
    return raw.back() == '\r' ? 1 : 0;
}

// A stored line keeps only the bytes after those it shares with the line before; this counts the
// shared ones.
qsizetype SharedPrefix(QByteArrayView a, QByteArrayView b) {
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

} // namespace

// The file lines were read from, open for reading them again.
struct TTextLines::Source {
    // Held through a shared pointer by TTextLines, and closed when the last holder lets go.
    int fd = -1;
    QString path;
    // Valid UTF-8 is taken as it stands and any other line as Windows-1250; otherwise every
    // line is in `encoding`.
    bool utf8 = true;
    TTextEncoding encoding = TTextEncoding::Locale;
    qsizetype size = 0; // the end of the last line read

    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() {
        if (fd >= 0)
            ::close(fd);
    }

    // pread leaves the descriptor's offset alone. The loop fills the whole span, and reaching the
    // end first throws, because the file may not have shrunk since it was indexed.
    void ReadAt(qsizetype offset, char* to, qsizetype size) const {
        while (size > 0) {
            const ssize_t got = ::pread(fd, to, size_t(size), off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                Fail(QStringLiteral("Nelze číst soubor"), path, qt_error_string(errno));
            if (got == 0)
                Fail(QStringLiteral("Nelze číst soubor"), path,
                     QStringLiteral("soubor mezitím zkrátil jiný program"));
            to += got;
            offset += got;
            size -= got;
        }
    }
};

TTextLines::TTextLines(const QStringList& lines) {
    for (const QString& line : lines)
        append(line);
}

// Sized for the worst case of three bytes per UTF-16 unit (a pair gives four bytes for two units),
// then cut to what was written.
void TTextLines::EncodeUtf8(QStringView text, QByteArray& out) {
    out.resize(text.size() * 3);
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char32_t c = text[i].unicode();
        if (c < 0x80) {
            *p++ = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            *p++ = static_cast<unsigned char>(0xC0 | c >> 6);
            *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            const char32_t u = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
            *p++ = static_cast<unsigned char>(0xF0 | u >> 18);
            *p++ = static_cast<unsigned char>(0x80 | (u >> 12 & 0x3F));
            *p++ = static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F));
            *p++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
        } else {
            // A lone surrogate too: the three bytes of its code.
            *p++ = static_cast<unsigned char>(0xE0 | c >> 12);
            *p++ = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
            *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
    }
    out.truncate(reinterpret_cast<char*>(p) - out.data());
}

// Reverses EncodeUtf8: ordinary UTF-8 goes through Qt, and only a line holding a surrogate's form
// is decoded by hand, so a lone surrogate comes back as it went in.
QString TTextLines::DecodeUtf8(QByteArrayView utf8) {
    // QString::fromUtf8 drops a mark that begins the text; in a line it is a character.
    if (utf8.startsWith(kUtf8Bom))
        return QChar(QChar::ByteOrderMark) + DecodeUtf8(utf8.sliced(3));
    if (!HasSurrogateForm(utf8))
        return QString::fromUtf8(utf8);
    // Only EncodeUtf8 makes these, and it makes well-formed sequences.
    QString text;
    text.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        const unsigned char b = *p;
        // The lead byte gives the length: below 80 one, below E0 two, below F0 three, else four. A
        // sequence cut short ends the text with one replacement character.
        const qsizetype length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (end - p < length) {
            text += QChar::ReplacementCharacter;
            break;
        }
        // The lead keeps its low 7 - length bits: for three bytes, b & 0x0F.
        char32_t c = length == 1 ? b : b & (0xFF >> (length + 1));
        for (qsizetype k = 1; k < length; ++k)
            c = c << 6 | (p[k] & 0x3F);
        p += length;
        if (c > 0xFFFF) {
            text += QChar(QChar::highSurrogate(c));
            text += QChar(QChar::lowSurrogate(c));
        } else {
            text += QChar(char16_t(c));
        }
    }
    return text;
}

qsizetype TTextLines::BlockOf(qsizetype line) const {
    const auto after = std::upper_bound(FBlocks.begin(), FBlocks.end(), line,
                                        [](qsizetype l, const Block& b) { return l < b.first; });
    return (after - FBlocks.begin()) - 1;
}

// Up to the next block's first line, or to FCount for the last block.
qsizetype TTextLines::LinesIn(qsizetype block) const {
    const qsizetype end =
        block + 1 < qsizetype(FBlocks.size()) ? FBlocks[size_t(block + 1)].first : FCount;
    return end - FBlocks[size_t(block)].first;
}

// Brings line `last` of the block (counted within it) into `buffer`, passing each line up to it to
// `visit` when one is given. It returns where the block's stored bytes end; for a block still in
// the file it returns the block's offset instead.
qsizetype TTextLines::Walk(qsizetype block, qsizetype last, QByteArray& buffer,
                           const std::function<void(qsizetype, QByteArrayView)>& visit) const {
    const Block& b = FBlocks[size_t(block)];
    if (b.lengths >= 0) {
        qsizetype bytes = 0;
        for (qsizetype k = 0; k <= last; ++k)
            bytes += FileLength(b.lengths + k);
        QByteArray raw(bytes, Qt::Uninitialized);
        FSource->ReadAt(b.offset, raw.data(), bytes);
        qsizetype at = 0;
        for (qsizetype k = 0; k <= last; ++k) {
            const qsizetype length = FileLength(b.lengths + k);
            // Lines before `last` are decoded only when visited.
            if (visit || k == last) {
                QByteArray recoded;
                const QByteArrayView text =
                    FileLineText(QByteArrayView(raw).sliced(at, length), b.recode, recoded);
                buffer.resize(text.size());
                std::memcpy(buffer.data(), text.data(), size_t(text.size()));
                if (visit)
                    visit(b.first + k, buffer);
            }
            at += length;
        }
        return b.offset;
    }
    const char* start = FBytes.data();
    const char* p = start + b.offset;
    for (qsizetype k = 0; k <= last; ++k) {
        // A stored line is its shared-prefix length, its rest length and the rest bytes, so
        // reaching a line decodes every line before it in its block; this is why blocks are short.
        const qsizetype shared = GetVarint(p);
        const qsizetype rest = GetVarint(p);
        // Resized, the buffer keeps the part the line shares with the one before.
        buffer.resize(shared + rest);
        std::memcpy(buffer.data() + shared, p, size_t(rest));
        p += rest;
        if (visit)
            visit(b.first + k, buffer);
    }
    return p - start;
}

// A length below 65535 sits in 16 bits, and UINT16_MAX marks one to look up in FLong. FLong is
// sorted by index because lines are indexed in order: a 70000-byte line stores 65535 here and
// (index, 70000) there.
qsizetype TTextLines::FileLength(qsizetype index) const {
    const std::uint16_t length = FLengths[size_t(index)];
    if (length != UINT16_MAX)
        return length;
    const auto found = std::lower_bound(
        FLong.begin(), FLong.end(), index,
        [](const std::pair<qsizetype, qsizetype>& l, qsizetype i) { return l.first < i; });
    return found->second;
}

// The last block's offset plus its lines' lengths: the file offset just past the last line
// indexed. FBlocks must not be empty.
qsizetype TTextLines::FileEnd() const {
    const Block& last = FBlocks.back();
    qsizetype end = last.offset;
    for (qsizetype k = 0; k < LinesIn(qsizetype(FBlocks.size()) - 1); ++k)
        end += FileLength(last.lengths + k);
    return end;
}

// Reads the file from `begin` a piece at a time, starts a block every kBlockLines lines with its
// file offset, and records each line's length with its end. It marks a block whose lines need
// recoding. `canonical` is cleared by a lone CR or LF, a missing final end, or an invalid line in
// a UTF-8 file.
void TTextLines::IndexFile(qsizetype begin, bool& canonical) {
    ClearVectorState();
    const Source& source = *FSource;
    // A piece valid as a whole is valid line by line: no sequence spans a CR or LF.
    bool validPiece = false;
    const auto note = [&](qsizetype offset, QByteArrayView line, qsizetype length) {
        // Outside UTF-8 every line needs recoding. In UTF-8 only an invalid line does, and it is
        // checked on its own only when its piece was not valid as a whole.
        const bool recode = !source.utf8 || !(validPiece || line.isValidUtf8());
        if (source.utf8 && recode)
            canonical = false;
        // A new block starts after kBlockLines lines, or when the last block is not one of file
        // lines, so a block never mixes file lines and stored ones.
        if (!FFileTailOpen || FCount - FBlocks.back().first >= kBlockLines) {
            FBlocks.push_back({offset, FCount, qsizetype(FLengths.size())});
            FFileTailOpen = true;
        }
        if (recode)
            FBlocks.back().recode = true;
        // A length of 65535 or more goes to FLong, as its 16-bit slot holds only the marker.
        if (length >= UINT16_MAX)
            FLong.emplace_back(qsizetype(FLengths.size()), length);
        FLengths.push_back(std::uint16_t(std::min<qsizetype>(length, UINT16_MAX)));
        ++FCount;
    };
    QByteArray piece(kPiece, Qt::Uninitialized);
    qsizetype pieceAt = begin; // the file offset of the piece's first byte
    qsizetype held = 0;        // bytes of a line begun in the piece before
    for (;;) {
        // A piece filled by one unfinished line is doubled, so a line longer than the piece still
        // fits.
        if (held == piece.size())
            piece.resize(piece.size() * 2);
        ssize_t got;
        do
            got = ::read(source.fd, piece.data() + held, size_t(piece.size() - held));
        while (got < 0 && errno == EINTR);
        if (got < 0)
            Fail(QStringLiteral("Nelze číst soubor"), source.path, qt_error_string(errno));
        const bool atEnd = got == 0;
        const qsizetype n = held + got;
        const char* data = piece.constData();
        const auto* lastCr = static_cast<const char*>(::memrchr(data, '\r', size_t(n)));
        const auto* lastLf = static_cast<const char*>(::memrchr(data, '\n', size_t(n)));
        // Only the bytes up to the last line end hold whole lines, so only they are checked as
        // UTF-8; the rest may end inside a character.
        const qsizetype lines =
            std::max(lastCr ? lastCr - data + 1 : 0, lastLf ? lastLf - data + 1 : 0);
        validPiece = source.utf8 && QByteArrayView(data, lines).isValidUtf8();
        qsizetype start = 0;
        bool heldCr = false;
        // The bytes held hold no line end, but for a CR that ended the piece before.
        for (qsizetype base = std::max<qsizetype>(held - 1, 0); base < n && !heldCr; base += 64) {
            const TLineEnds found = LineEnds(data + base, std::min<qsizetype>(64, n - base));
            // Each CR followed by its LF ends one line with the two; an LF of such a pair in
            // the next 64 bytes is passed over there, as it lies before the next line's start.
            const std::uint64_t pairs = found.cr & (found.lf >> 1);
            // Ends are each CR and each LF but the LF of a pair, taken lowest bit first; a pair's
            // CR stands for both bytes.
            for (std::uint64_t ends = (found.cr | found.lf) & ~(pairs << 1); ends != 0;
                 ends &= ends - 1) {
                const int bit = std::countr_zero(ends);
                const qsizetype i = base + bit;
                // The LF of a CR LF split across two 64-byte runs was taken with its CR already.
                if (i < start)
                    continue;
                bool pair = (pairs >> bit & 1) != 0;
                if (!pair && (found.cr >> bit & 1) != 0) {
                    // A CR at the end of the piece may begin a CR LF.
                    if (i + 1 == n && !atEnd) {
                        // Only while more can be read: at the end of the file such a CR is a lone
                        // line end.
                        heldCr = true;
                        break;
                    }
                    // A CR on a run's last bit has its LF looked for directly.
                    pair = i + 1 < n && data[i + 1] == '\n';
                }
                if (!pair)
                    canonical = false;
                const qsizetype end = i + (pair ? 2 : 1);
                // pieceAt is the file offset of the piece's first byte, so the offset noted is a
                // file offset.
                note(pieceAt + start, QByteArrayView(data + start, i - start), end - start);
                start = end;
            }
        }
        if (atEnd) {
            // The tail after the last line end lay outside the checked bytes, so it is checked on
            // its own.
            validPiece = false;
            if (start < n) {
                note(pieceAt + start, QByteArrayView(data + start, n - start), n - start);
                canonical = false;
            }
            return;
        }
        // The unfinished line moves to the front of the piece, and the next read appends after it.
        held = n - start;
        pieceAt += start;
        std::memmove(piece.data(), data + start, size_t(held));
    }
}

// The view points into `raw` or into `buffer`, so it is valid only while both live.
QByteArrayView TTextLines::FileLineText(QByteArrayView raw, bool recode, QByteArray& buffer) const {
    const QByteArrayView line = raw.chopped(EndingLength(raw));
    if (!recode || (FSource->utf8 && line.isValidUtf8()))
        return line;
    const auto flags =
        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;
    // A UTF-8 file's invalid line is read as Windows-1250; in any other file every line is in the
    // file's encoding.
    QStringDecoder decode = FSource->utf8 ? QStringDecoder("windows-1250", flags)
                                          : QStringDecoder(Converter(FSource->encoding), flags);
    EncodeUtf8(QString(decode(line)), buffer);
    return buffer;
}

// The view points into `buffer`, which holds the bytes.
QByteArrayView TTextLines::Utf8(qsizetype i, QByteArray& buffer) const {
    buffer.truncate(0);
    const qsizetype block = BlockOf(i);
    Walk(block, i - FBlocks[size_t(block)].first, buffer, nullptr);
    return buffer;
}

QString TTextLines::at(qsizetype i) const {
    QByteArray buffer;
    const QByteArrayView utf8 = Utf8(i, buffer);
    return DecodeUtf8(utf8);
}

// Hands each line from `first` on to `visit` as UTF-8 without its line end; a view lives only
// during its call.
void TTextLines::ForEachUtf8(qsizetype first,
                             const std::function<void(qsizetype, QByteArrayView)>& visit) const {
    if (first >= FCount)
        return;
    ClearVectorState();
    // Walked here rather than through Walk: a million lines are worth the plain loop. Blocks in
    // the file are read a piece at a time; those that follow each other lie in it one after
    // the other.
    std::string line;
    QByteArray piece;
    qsizetype pieceAt = 0;
    QByteArray recoded;
    for (qsizetype block = BlockOf(first); block < qsizetype(FBlocks.size()); ++block) {
        const Block& b = FBlocks[size_t(block)];
        const qsizetype lines = LinesIn(block);
        if (b.lengths >= 0) {
            qsizetype bytes = 0;
            for (qsizetype k = 0; k < lines; ++k)
                bytes += FileLength(b.lengths + k);
            // A file block outside the last piece read causes a read at its offset. The read takes
            // at least the block and otherwise up to kPiece bytes or the indexed end, so the
            // blocks after it are usually in it already.
            if (b.offset < pieceAt || b.offset + bytes > pieceAt + piece.size()) {
                piece.resize(std::max(kPiece, bytes));
                const qsizetype wanted =
                    std::min(piece.size(), std::max(bytes, FSource->size - b.offset));
                piece.truncate(wanted);
                FSource->ReadAt(b.offset, piece.data(), wanted);
                pieceAt = b.offset;
            }
            const char* p = piece.constData() + (b.offset - pieceAt);
            for (qsizetype k = 0; k < lines; ++k) {
                // The usual short length is read directly; only the marker goes through
                // FileLength's search.
                const std::uint16_t short16 = FLengths[size_t(b.lengths + k)];
                const qsizetype length =
                    short16 != UINT16_MAX ? short16 : FileLength(b.lengths + k);
                // Lines of the first block before `first` are passed over without being visited.
                if (b.first + k >= first) {
                    const QByteArrayView raw(p, length);
                    visit(b.first + k, b.recode ? FileLineText(raw, true, recoded)
                                                : raw.chopped(EndingLength(raw)));
                }
                p += length;
            }
            continue;
        }
        const char* p = FBytes.data() + b.offset;
        for (qsizetype k = 0; k < lines; ++k) {
            const qsizetype shared = GetVarint(p);
            const qsizetype rest = GetVarint(p);
            // `line` keeps the part shared with the line before and takes the rest.
            line.resize(size_t(shared));
            line.append(p, size_t(rest));
            p += rest;
            if (b.first + k >= first)
                visit(b.first + k, QByteArrayView(line.data(), qsizetype(line.size())));
        }
    }
}

void TTextLines::Reserve(qsizetype bytes) {
    FBytes.reserve(FBytes.size() + size_t(bytes));
}

void TTextLines::Write(const char* data, qsizetype size) {
    FBytes.insert(FBytes.end(), data, data + size);
}

void TTextLines::append(QStringView line) {
    QByteArray utf8;
    EncodeUtf8(line, utf8);
    AppendUtf8(utf8);
}

void TTextLines::AppendUtf8(QByteArrayView utf8) {
    // Appending continues the last block while it is a stored one (FTailOpen) with fewer than
    // kBlockLines lines; FTail holds its last line to share a prefix with.
    const bool newBlock = !FTailOpen || FCount - FBlocks.back().first >= kBlockLines;
    const qsizetype shared =
        newBlock ? 0 : SharedPrefix(QByteArrayView(FTail.data(), qsizetype(FTail.size())), utf8);
    // The rest plus two varints of at most 10 bytes each.
    const size_t needed = size_t(utf8.size() - shared) + 20;
    // Grows by the largest of: what is needed, an eighth of the size, the size itself up to 16
    // MiB, or 4096. At 1 MiB it doubles to 2 MiB, at 64 MiB it grows by 16 MiB, and at 256 MiB by
    // 32 MiB.
    if (FBytes.capacity() - FBytes.size() < needed)
        FBytes.reserve(FBytes.size() +
                       std::max({needed, FBytes.size() / size_t(kGrowthDivisor),
                                 std::min(FBytes.size(), kDoublingLimit), size_t(4096)}));
    if (newBlock)
        FBlocks.push_back({qsizetype(FBytes.size()), FCount});
    PutVarint(FBytes, shared);
    PutVarint(FBytes, utf8.size() - shared);
    Write(utf8.data() + shared, utf8.size() - shared);
    FTail.resize(size_t(shared));
    FTail.append(utf8.data() + shared, size_t(utf8.size() - shared));
    FTailOpen = true;
    // The last block is now a stored one, so note() must not add file lines to it.
    FFileTailOpen = false;
    ++FCount;
}

// An edit rewrites the whole block as stored UTF-8 at the end of FBytes.
void TTextLines::replace(qsizetype i, QStringView line) {
    QByteArray utf8;
    EncodeUtf8(line, utf8);
    const qsizetype block = BlockOf(i);
    RewriteBlock(block, i - FBlocks[size_t(block)].first, &utf8);
}

void TTextLines::removeAt(qsizetype i) {
    const qsizetype block = BlockOf(i);
    RewriteBlock(block, i - FBlocks[size_t(block)].first, nullptr);
}

// Decodes each line of the block, changes or removes line `index`, and stores the lines anew at
// the end of FBytes. The block's old stored bytes become garbage, which is counted toward Compact.
void TTextLines::RewriteBlock(qsizetype block, qsizetype index, const QByteArray* line) {
    QList<QByteArray> lines;
    QByteArray buffer;
    const qsizetype end =
        Walk(block, LinesIn(block) - 1, buffer,
             [&](qsizetype, QByteArrayView utf8) { lines.append(utf8.toByteArray()); });
    // A file block had no bytes in FBytes, so only a stored one leaves garbage.
    if (FBlocks[size_t(block)].lengths < 0)
        FGarbage += end - FBlocks[size_t(block)].offset;
    FBlocks[size_t(block)].lengths = -1;
    FBlocks[size_t(block)].recode = false;
    if (line)
        lines[index] = *line;
    else
        lines.removeAt(index);
    const bool last = block + 1 == qsizetype(FBlocks.size());
    // A removal moves the first line of each later block down by one.
    if (!line) {
        for (size_t later = size_t(block) + 1; later < FBlocks.size(); ++later)
            --FBlocks[later].first;
        --FCount;
    }
    if (last)
        FFileTailOpen = false;
    if (lines.isEmpty()) {
        // A block left empty is dropped, and the next append starts a new block.
        FBlocks.erase(FBlocks.begin() + block);
        FTailOpen = false;
    } else {
        FBlocks[size_t(block)].offset = qsizetype(FBytes.size());
        QByteArrayView previous;
        for (const QByteArray& utf8 : lines) {
            const qsizetype shared = SharedPrefix(previous, utf8);
            PutVarint(FBytes, shared);
            PutVarint(FBytes, utf8.size() - shared);
            Write(utf8.data() + shared, utf8.size() - shared);
            previous = utf8;
        }
        // Only a rewritten last block stays open for appends, with FTail set to its new last line.
        FTailOpen = last;
        if (last)
            FTail = lines.back().toStdString();
    }
    // Compacted once garbage is over half the bytes and over kPiece, so small edits never cause
    // it.
    if (FGarbage > qsizetype(FBytes.size()) / 2 && FGarbage > kPiece)
        Compact();
}

// Copies each stored block's live bytes, in block order, into a new vector and points the block at
// its new offset; blocks in the file are left as they are.
void TTextLines::Compact() {
    std::vector<char> bytes;
    bytes.reserve(FBytes.size() - size_t(FGarbage));
    QByteArray buffer;
    for (qsizetype block = 0; block < qsizetype(FBlocks.size()); ++block) {
        if (FBlocks[size_t(block)].lengths >= 0)
            continue;
        const qsizetype begin = FBlocks[size_t(block)].offset;
        const qsizetype end = Walk(block, LinesIn(block) - 1, buffer, nullptr);
        FBlocks[size_t(block)].offset = qsizetype(bytes.size());
        bytes.insert(bytes.end(), FBytes.begin() + begin, FBytes.begin() + end);
    }
    FBytes = std::move(bytes);
    FGarbage = 0;
    // FTail still holds the last line when the last block took more lines before.
}

QStringList TTextLines::mid(qsizetype from, qsizetype n) const {
    QStringList lines;
    // A negative n means to the end; `from` at or past the end gives an empty list.
    const qsizetype end = n < 0 ? FCount : std::min(FCount, from + n);
    if (from >= end)
        return lines;
    lines.reserve(end - from);
    ForEachUtf8(from, [&](qsizetype i, QByteArrayView utf8) {
        if (i < end)
            lines.append(DecodeUtf8(utf8));
    });
    return lines;
}

// Counts capacities, not sizes, so reserved room counts too; the file's own bytes count for
// nothing.
qsizetype TTextLines::HeldBytes() const {
    return qsizetype(FBytes.capacity() + FBlocks.capacity() * sizeof(Block) +
                     FLengths.capacity() * sizeof(std::uint16_t) +
                     FLong.capacity() * sizeof(FLong[0])) +
           qsizetype(FTail.capacity());
}

// Compared line by line after decoding; after a mismatch the remaining lines are still walked.
bool operator==(const TTextLines& a, const QStringList& b) {
    if (a.size() != b.size())
        return false;
    bool same = true;
    a.ForEachUtf8(0, [&](qsizetype i, QByteArrayView utf8) {
        same = same && TTextLines::DecodeUtf8(utf8) == b[i];
    });
    return same;
}

namespace {

// Encodes the lines as EncodeTextFile does, handing on a piece at a time.
// From line `from` on, which stands first, without the mark when appended.
void EncodeInPieces(const TTextLines& lines, qsizetype from, bool appended, TTextEncoding encoding,
                    const std::function<void(QByteArrayView)>& put) {
    // Hands on about kPiece bytes at a time, so a large file is never encoded whole.
    QStringEncoder encode(Converter(encoding), QStringConverter::Flag::Stateless);
    const QByteArray mark = EncodeTextFile(QStringList(), encoding);
    const bool markless = mark.isEmpty();
#ifdef Q_OS_WIN
    const bool utf8 = encoding == TTextEncoding::Utf8Bom;
#else
    // Outside Windows the locale encoding is UTF-8, as in Converter, so stored UTF-8 can be copied
    // as it stands.
    const bool utf8 = encoding == TTextEncoding::Utf8Bom || encoding == TTextEncoding::Locale;
#endif
    const QByteArray crLf = encode(u"\r\n");
    // Filled in place: appending line by line would check and grow the piece every time.
    QByteArray piece(appended ? 4096 : kPiece + kPiece / 4, Qt::Uninitialized);
    qsizetype used = 0;
    const auto add = [&](QByteArrayView bytes) {
        if (used + bytes.size() > piece.size())
            piece.resize(std::max(piece.size() * 2, used + bytes.size()));
        std::memcpy(piece.data() + used, bytes.data(), size_t(bytes.size()));
        used += bytes.size();
    };
    if (!appended)
        add(mark);
    lines.ForEachUtf8(from, [&](qsizetype i, QByteArrayView line) {
        // A line with a lone surrogate's form goes through decoding and the encoder instead, as
        // every line in another encoding does.
        if (utf8 && !HasSurrogateForm(line)) {
            // Only the first line written may lose a leading mark, and only when the encoding has
            // none of its own.
            if (i == from && markless && line.startsWith(kUtf8Bom))
                line = line.sliced(3);
            add(line);
        } else {
            const QString text = TTextLines::DecodeUtf8(line);
            QStringView view = text;
            if (i == from && markless && view.startsWith(QChar::ByteOrderMark))
                view = view.sliced(1);
            add(QByteArray(encode(view)));
        }
        add(crLf);
        // A full piece is handed on, and the buffer is reused from its start.
        if (used >= kPiece) {
            put(QByteArrayView(piece.constData(), used));
            used = 0;
        }
    });
    if (used > 0)
        put(QByteArrayView(piece.constData(), used));
}

} // namespace

// Keeps a UTF-8 or markless file open and indexes it without holding its text; a UTF-16 file is
// read whole through ReadTextFile.
TTextLinesFile ReadTextLines(const QString& path) {
    TTextLinesFile read;
    auto source = std::make_shared<TTextLines::Source>();
    source->path = path;
    source->fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (source->fd < 0)
        Fail(QStringLiteral("Nelze otevřít soubor"), path, qt_error_string(errno));
    char head[3] = {};
    qsizetype headSize = 0;
    // A file shorter than three bytes just gives a shorter head.
    while (headSize < 3) {
        const ssize_t got = ::pread(source->fd, head + headSize, size_t(3 - headSize), headSize);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            Fail(QStringLiteral("Nelze číst soubor"), path, qt_error_string(errno));
        if (got == 0)
            break;
        headSize += got;
    }
    const QByteArrayView start(head, headSize);
    if (start.startsWith(kUtf16LEBom) || start.startsWith(kUtf16BEBom)) {
        // Rare enough to be read whole and held.
        TTextFile decoded = ReadTextFile(path);
        read.Lines = TTextLines(decoded.Lines);
        read.Encoding = decoded.Encoding;
        read.Canonical = decoded.Canonical;
        return read;
    }
    qsizetype begin = 0;
    if (start.startsWith(kUtf8Bom)) {
        read.Encoding = TTextEncoding::Utf8Bom;
        begin = 3;
    }
    // IndexFile reads with read() from the descriptor's offset, so the offset must stand just
    // after the mark.
    if (::lseek(source->fd, off_t(begin), SEEK_SET) < 0)
        Fail(QStringLiteral("Nelze číst soubor"), path, qt_error_string(errno));
#ifdef Q_OS_WIN
    source->utf8 = read.Encoding == TTextEncoding::Utf8Bom;
#endif
    source->encoding = read.Encoding;
    TTextLines& lines = read.Lines;
    lines.FSource = source;
    lines.IndexFile(begin, read.Canonical);
    // `size` is where the indexed lines end, so the piece reads in ForEachUtf8 never go past it.
    source->size = lines.FCount == 0 ? begin : lines.FileEnd();
    // The index is complete, so its spare capacity is returned.
    lines.FLengths.shrink_to_fit();
    lines.FBlocks.shrink_to_fit();
    return read;
}

QByteArray EncodeTextFile(const TTextLines& lines, TTextEncoding encoding) {
    QByteArray bytes;
    EncodeInPieces(lines, 0, false, encoding, [&](QByteArrayView piece) { bytes.append(piece); });
    // No lines still give the mark, as EncodeTextFile does for an empty QStringList.
    return bytes.isEmpty() ? EncodeTextFile(QStringList(), encoding) : bytes;
}

void WriteTextFile(const QString& path, const TTextLines& lines, TTextEncoding encoding) {
    RefuseForeignLink(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        Fail(QStringLiteral("Nelze vytvořit soubor"), path, file.errorString());
    bool written = true;
    bool any = false;
    EncodeInPieces(lines, 0, false, encoding, [&](QByteArrayView piece) {
        any = true;
        written = written && file.write(piece.data(), piece.size()) == piece.size();
    });
    // With no lines no piece was handed on, so the mark is written alone.
    if (!any) {
        const QByteArray mark = EncodeTextFile(QStringList(), encoding);
        written = file.write(mark) == mark.size();
    }
    if (!written || !file.commit())
        Fail(QStringLiteral("Nelze zapsat soubor"), path, file.errorString());
}

// Without the mark, as bytes to add to the end of an existing file.
QByteArray EncodeAppendedLines(const TTextLines& lines, qsizetype from, TTextEncoding encoding) {
    QByteArray bytes;
    EncodeInPieces(lines, from, true, encoding, [&](QByteArrayView piece) { bytes.append(piece); });
    return bytes;
}

void AppendTextLines(const QString& path, const TTextLines& lines, qsizetype from,
                     TTextEncoding encoding) {
    AppendToFile(path, EncodeAppendedLines(lines, from, encoding), TFlush::Now);
}
