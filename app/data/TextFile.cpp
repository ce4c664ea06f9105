#include "TextFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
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

[[noreturn]] void Fail(const QString& what, const QString& path, const QString& reason) {
    throw std::runtime_error(QStringLiteral("%1 \"%2\": %3").arg(what, path, reason).toStdString());
}

// Whether `bytes` was valid UTF-8, given `decoded`, the text the UTF-8 decoder made of it: the
// decoder puts a replacement character for every invalid sequence, so the text then holds
// more of them than the bytes did.
bool IsUtf8(QByteArrayView bytes, const QString& decoded) {
    const qsizetype replaced = decoded.count(QChar::ReplacementCharacter);
    if (replaced == 0)
        return true;
    return replaced == QByteArrayView(bytes).count(QByteArrayView("\xEF\xBF\xBD"));
}

// Whether every line of the text ends with CR LF, the last one included.
bool OnlyCrLfEndings(QStringView text) {
    const qsizetype n = text.size();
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
    QStringDecoder decode(Converter(file.Encoding), flags);
    if (file.Encoding == TTextEncoding::Utf16LE || file.Encoding == TTextEncoding::Utf16BE) {
        const QString text = decode(body);
        file.Lines = SplitLines(text);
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
    QStringDecoder windows1250(utf8 ? "windows-1250" : "", flags);
    // In 8-bit encodings CR and LF are single bytes, so the lines are cut
    // before decoding: a million lines then cost no text of the whole file.
    const char* data = body.data();
    const qsizetype n = body.size();
    qsizetype start = 0;
    const auto decodeInto = [](QStringDecoder& decoder, QByteArrayView line) {
        QString text(decoder.requiredSpace(line.size()), Qt::Uninitialized);
        text.truncate(decoder.appendToBuffer(text.data(), line) - text.constData());
        return text;
    };
    const auto take = [&](qsizetype end) {
        const QByteArrayView line(data + start, end - start);
        QString text = decodeInto(decode, line);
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
        if (c == '\r' && i + 1 < n && data[i + 1] == '\n')
            ++i;
        else
            file.Canonical = false;
        start = i + 1;
    }
    if (start < n) {
        take(n);
        file.Canonical = false;
    }
    return file;
}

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
    RefuseForeignLink(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        Fail(QStringLiteral("Nelze vytvořit soubor"), path, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        Fail(QStringLiteral("Nelze zapsat soubor"), path, file.errorString());
}

void WriteTextFile(const QString& path, const QStringList& lines, TTextEncoding encoding) {
    WriteWholeFile(path, EncodeTextFile(lines, encoding));
}

void AppendTextLines(const QString& path, const QStringList& lines, TTextEncoding encoding) {
    RefuseForeignLink(path);
    QByteArray bytes = EncodeTextFile(lines, encoding);
    // The file has its mark already.
    bytes.remove(0, EncodeTextFile(QStringList(), encoding).size());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        Fail(QStringLiteral("Nelze otevřít soubor"), path, qt_error_string(errno));
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const QString reason = qt_error_string(errno);
            ::close(fd);
            Fail(QStringLiteral("Nelze zapsat soubor"), path, reason);
        }
        written += n;
    }
    const bool synced = ::fdatasync(fd) == 0;
    const QString reason = qt_error_string(errno);
    ::close(fd);
    if (!synced)
        Fail(QStringLiteral("Nelze zapsat soubor"), path, reason);
}

namespace {

// Lines a block holds before the next one starts: a line is found by decoding at most these.
constexpr qsizetype kBlockLines = 16;

// Text may grow by an eighth before the buffer is moved, rather than double.
constexpr qsizetype kGrowthDivisor = 8;

// The pieces read and written at a time.
constexpr qsizetype kPiece = qsizetype(1) << 20;

void PutVarint(std::vector<char>& out, qsizetype value) {
    auto v = static_cast<quint64>(value);
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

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
    while ((p = static_cast<const char*>(std::memchr(p, '\xED', size_t(end - p)))) != nullptr) {
        if (end - p >= 2 && static_cast<unsigned char>(p[1]) >= 0xA0)
            return true;
        ++p;
    }
    return false;
}

qsizetype SharedPrefix(QByteArrayView a, QByteArrayView b) {
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

} // namespace

TTextLines::TTextLines(const QStringList& lines) {
    for (const QString& line : lines)
        append(line);
}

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
        const qsizetype length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (end - p < length) {
            text += QChar::ReplacementCharacter;
            break;
        }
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

qsizetype TTextLines::LinesIn(qsizetype block) const {
    const qsizetype end =
        block + 1 < qsizetype(FBlocks.size()) ? FBlocks[size_t(block + 1)].first : FCount;
    return end - FBlocks[size_t(block)].first;
}

qsizetype TTextLines::Walk(qsizetype block, qsizetype last, QByteArray& buffer,
                           const std::function<void(qsizetype, QByteArrayView)>& visit) const {
    const Block& b = FBlocks[size_t(block)];
    const char* start = FBytes.data();
    const char* p = start + b.offset;
    for (qsizetype k = 0; k <= last; ++k) {
        const qsizetype shared = GetVarint(p);
        const qsizetype rest = GetVarint(p);
        buffer.truncate(shared);
        buffer.append(p, rest);
        p += rest;
        if (visit)
            visit(b.first + k, buffer);
    }
    return p - start;
}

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

void TTextLines::ForEachUtf8(qsizetype first,
                             const std::function<void(qsizetype, QByteArrayView)>& visit) const {
    if (first >= FCount)
        return;
    // Walked here rather than through Walk: a million lines are worth the plain loop.
    std::string line;
    const char* p = FBytes.data() + FBlocks[size_t(BlockOf(first))].offset;
    qsizetype block = BlockOf(first);
    for (qsizetype i = FBlocks[size_t(block)].first; i < FCount; ++i) {
        if (block + 1 < qsizetype(FBlocks.size()) && i == FBlocks[size_t(block + 1)].first)
            p = FBytes.data() + FBlocks[size_t(++block)].offset;
        const qsizetype shared = GetVarint(p);
        const qsizetype rest = GetVarint(p);
        line.resize(size_t(shared));
        line.append(p, size_t(rest));
        p += rest;
        if (i >= first)
            visit(i, QByteArrayView(line.data(), qsizetype(line.size())));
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
    const bool newBlock = !FTailOpen || FCount - FBlocks.back().first >= kBlockLines;
    const qsizetype shared =
        newBlock ? 0 : SharedPrefix(QByteArrayView(FTail.data(), qsizetype(FTail.size())), utf8);
    const size_t needed = size_t(utf8.size() - shared) + 20;
    if (FBytes.capacity() - FBytes.size() < needed)
        FBytes.reserve(FBytes.size() +
                       std::max<size_t>(needed, FBytes.size() / kGrowthDivisor + 4096));
    if (newBlock)
        FBlocks.push_back({qsizetype(FBytes.size()), FCount});
    PutVarint(FBytes, shared);
    PutVarint(FBytes, utf8.size() - shared);
    Write(utf8.data() + shared, utf8.size() - shared);
    FTail.resize(size_t(shared));
    FTail.append(utf8.data() + shared, size_t(utf8.size() - shared));
    FTailOpen = true;
    ++FCount;
}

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

void TTextLines::RewriteBlock(qsizetype block, qsizetype index, const QByteArray* line) {
    QList<QByteArray> lines;
    QByteArray buffer;
    const qsizetype end =
        Walk(block, LinesIn(block) - 1, buffer,
             [&](qsizetype, QByteArrayView utf8) { lines.append(utf8.toByteArray()); });
    FGarbage += end - FBlocks[size_t(block)].offset;
    if (line)
        lines[index] = *line;
    else
        lines.removeAt(index);
    const bool last = block + 1 == qsizetype(FBlocks.size());
    if (!line) {
        for (size_t later = size_t(block) + 1; later < FBlocks.size(); ++later)
            --FBlocks[later].first;
        --FCount;
    }
    if (lines.isEmpty()) {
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
        FTailOpen = last;
        if (last)
            FTail = lines.back().toStdString();
    }
    if (FGarbage > qsizetype(FBytes.size()) / 2 && FGarbage > kPiece)
        Compact();
}

void TTextLines::Compact() {
    std::vector<char> bytes;
    bytes.reserve(FBytes.size() - size_t(FGarbage));
    QByteArray buffer;
    for (qsizetype block = 0; block < qsizetype(FBlocks.size()); ++block) {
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

qsizetype TTextLines::HeldBytes() const {
    return qsizetype(FBytes.capacity() + FBlocks.capacity() * sizeof(Block)) +
           qsizetype(FTail.capacity());
}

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

// Reads an 8-bit file's lines a piece at a time, cutting them as DecodeTextFile does.
void ReadLinesInPieces(QFile& file, const QString& path, TTextLinesFile& read) {
#ifdef Q_OS_WIN
    const bool utf8 = read.Encoding == TTextEncoding::Utf8Bom;
#else
    const bool utf8 = true;
#endif
    const auto flags =
        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;
    QStringDecoder decode(Converter(read.Encoding), flags);
    QStringDecoder windows1250("windows-1250", flags);
    // A piece valid as a whole is valid line by line: no sequence spans a CR or LF.
    bool validPiece = false;
    const auto take = [&](QByteArrayView line) {
        if (utf8 && (validPiece || line.isValidUtf8())) {
            read.Lines.AppendUtf8(line);
            return;
        }
        if (utf8) {
            read.Canonical = false;
            read.Lines.append(QString(windows1250(line)));
        } else {
            read.Lines.append(QString(decode(line)));
        }
    };
    read.Lines.Reserve(file.size() - file.pos());
    QByteArray piece(kPiece, Qt::Uninitialized);
    qsizetype held = 0; // bytes of a line begun in the piece before
    for (;;) {
        if (held == piece.size())
            piece.resize(piece.size() * 2);
        const qint64 got = file.read(piece.data() + held, piece.size() - held);
        if (got < 0)
            Fail(QStringLiteral("Nelze číst soubor"), path, file.errorString());
        const bool atEnd = got == 0;
        const qsizetype n = held + got;
        const char* data = piece.constData();
        const auto* lastCr = static_cast<const char*>(::memrchr(data, '\r', size_t(n)));
        const auto* lastLf = static_cast<const char*>(::memrchr(data, '\n', size_t(n)));
        const qsizetype lines =
            std::max(lastCr ? lastCr - data + 1 : 0, lastLf ? lastLf - data + 1 : 0);
        validPiece = utf8 && QByteArrayView(data, lines).isValidUtf8();
        // The next CR and LF, each looked for again only once passed, so that a file of one
        // kind of ending is scanned once.
        const auto next = [&](char c, qsizetype from) {
            const void* at = std::memchr(data + from, c, size_t(n - from));
            return at ? static_cast<const char*>(at) - data : n;
        };
        qsizetype start = 0;
        qsizetype cr = next('\r', 0);
        qsizetype lf = next('\n', 0);
        for (;;) {
            const qsizetype i = std::min(cr, lf);
            if (i == n)
                break;
            // A CR at the end of the piece may begin a CR LF.
            if (i == cr && i + 1 == n && !atEnd)
                break;
            take(QByteArrayView(data + start, i - start));
            qsizetype end = i + 1;
            // lf == n stands for "no LF": a CR that ends the file is a line end of its own.
            if (i == cr && lf == i + 1 && lf < n)
                ++end;
            else
                read.Canonical = false;
            start = end;
            if (cr < start)
                cr = next('\r', start);
            if (lf < start)
                lf = next('\n', start);
        }
        if (atEnd) {
            validPiece = false;
            if (start < n) {
                take(QByteArrayView(data + start, n - start));
                read.Canonical = false;
            }
            return;
        }
        held = n - start;
        std::memmove(piece.data(), data + start, size_t(held));
    }
}

// Encodes the lines as EncodeTextFile does, handing on a piece at a time.
void EncodeInPieces(const TTextLines& lines, TTextEncoding encoding,
                    const std::function<void(const QByteArray&)>& put) {
    QStringEncoder encode(Converter(encoding), QStringConverter::Flag::Stateless);
    QByteArray piece = EncodeTextFile(QStringList(), encoding);
    const bool markless = piece.isEmpty();
#ifdef Q_OS_WIN
    const bool utf8 = encoding == TTextEncoding::Utf8Bom;
#else
    const bool utf8 = encoding == TTextEncoding::Utf8Bom || encoding == TTextEncoding::Locale;
#endif
    const QByteArray crLf = encode(u"\r\n");
    piece.reserve(kPiece + kPiece / 4);
    lines.ForEachUtf8(0, [&](qsizetype i, QByteArrayView line) {
        if (utf8 && !HasSurrogateForm(line)) {
            if (i == 0 && markless && line.startsWith(kUtf8Bom))
                line = line.sliced(3);
            piece.append(line);
        } else {
            const QString text = TTextLines::DecodeUtf8(line);
            QStringView view = text;
            if (i == 0 && markless && view.startsWith(QChar::ByteOrderMark))
                view = view.sliced(1);
            piece.append(encode(view));
        }
        piece.append(crLf);
        if (piece.size() >= kPiece) {
            put(piece);
            piece.truncate(0);
        }
    });
    if (!piece.isEmpty())
        put(piece);
}

} // namespace

TTextLinesFile ReadTextLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("Nelze otevřít soubor"), path, file.errorString());
    TTextLinesFile read;
    const QByteArray head = file.peek(3);
    if (head.startsWith(kUtf16LEBom) || head.startsWith(kUtf16BEBom)) {
        // Rare enough to be read whole.
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            Fail(QStringLiteral("Nelze číst soubor"), path, file.errorString());
        TTextFile decoded = DecodeTextFile(bytes);
        read.Lines = TTextLines(decoded.Lines);
        read.Encoding = decoded.Encoding;
        read.Canonical = decoded.Canonical;
        return read;
    }
    if (head.startsWith(kUtf8Bom)) {
        read.Encoding = TTextEncoding::Utf8Bom;
        file.skip(3);
    }
    ReadLinesInPieces(file, path, read);
    return read;
}

QByteArray EncodeTextFile(const TTextLines& lines, TTextEncoding encoding) {
    QByteArray bytes;
    EncodeInPieces(lines, encoding, [&](const QByteArray& piece) { bytes.append(piece); });
    return bytes.isEmpty() ? EncodeTextFile(QStringList(), encoding) : bytes;
}

void WriteTextFile(const QString& path, const TTextLines& lines, TTextEncoding encoding) {
    RefuseForeignLink(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        Fail(QStringLiteral("Nelze vytvořit soubor"), path, file.errorString());
    bool written = true;
    bool any = false;
    EncodeInPieces(lines, encoding, [&](const QByteArray& piece) {
        any = true;
        written = written && file.write(piece) == piece.size();
    });
    if (!any) {
        const QByteArray mark = EncodeTextFile(QStringList(), encoding);
        written = file.write(mark) == mark.size();
    }
    if (!written || !file.commit())
        Fail(QStringLiteral("Nelze zapsat soubor"), path, file.errorString());
}
