#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// How a text file is encoded. A file without a byte-order mark is in the
// locale's 8-bit encoding (UTF-8 on our machines); a file with a UTF-8 or
// UTF-16 mark is read in that encoding and written back in it, mark included.
// In a UTF-8 file a line that is not valid UTF-8 is read as Windows-1250, the
// Czech Windows code page older files were written in, and so is written back
// as UTF-8; valid lines come back byte for byte.
enum class TTextEncoding { Locale, Utf8Bom, Utf16LE, Utf16BE };

struct TTextLinesFile;

struct TTextFile {
    QStringList Lines;
    TTextEncoding Encoding = TTextEncoding::Locale;
    // The bytes are exactly what WriteTextFile makes of Lines: every line ends with CR LF,
    // and no line was read as Windows-1250. Lines appended to such a file keep it so.
    bool Canonical = true;
};

// Lines of text held compactly, for files of millions of lines: UTF-8 in one buffer, in blocks
// of up to 16 lines where a line keeps only what follows the part it shares with the line
// before it (the lines of one call share their time stamp). Reading a line decodes its block up
// to it; appending costs what the line's text does; replacing or removing a line writes its
// block anew. Any text is kept exactly, a lone surrogate included.
//
// Lines read from a file (ReadTextLines) stay in the file: the lines keep it open and hold only
// where each line is, reading a line from it again when asked for it. A line replaced or
// removed moves its block into the buffer. Reading throws std::runtime_error with the reason
// when the file can no longer be read as it was (another program cut it short).
class TTextLines {
public:
    TTextLines() = default;
    explicit TTextLines(const QStringList& lines);

    qsizetype size() const { return FCount; }
    bool isEmpty() const { return FCount == 0; }
    QString at(qsizetype i) const;
    QString operator[](qsizetype i) const { return at(i); }
    // The line as UTF-8 (a lone surrogate in its three-byte form), decoded into `buffer`, which
    // the view points into until the buffer changes.
    QByteArrayView Utf8(qsizetype i, QByteArray& buffer) const;
    // Calls visit(i, utf8) for every line from `first` on, in order: cheaper than line by line.
    void ForEachUtf8(qsizetype first,
                     const std::function<void(qsizetype, QByteArrayView)>& visit) const;

    void append(QStringView line);
    // Appends a line given as Utf8 gives it.
    void AppendUtf8(QByteArrayView utf8);
    void replace(qsizetype i, QStringView line);
    void removeAt(qsizetype i);
    // Room for `bytes` more bytes of text, so that a long run of appends does not grow the buffer
    // step by step.
    void Reserve(qsizetype bytes);

    // Copies, for callers that want a list.
    QStringList mid(qsizetype from, qsizetype n = -1) const;
    QStringList ToStringList() const { return mid(0); }
    // The memory held, in bytes.
    qsizetype HeldBytes() const;

    friend bool operator==(const TTextLines& a, const QStringList& b);
    friend bool operator==(const QStringList& a, const TTextLines& b) { return b == a; }

    // Text to the UTF-8 kept and back; unlike QString::toUtf8 a lone surrogate survives.
    static void EncodeUtf8(QStringView text, QByteArray& out);
    static QString DecodeUtf8(QByteArrayView utf8);

private:
    friend TTextLinesFile ReadTextLines(const QString& path);
    struct Source;

    struct Block {
        qsizetype offset;       // of its first line in FBytes, or in the file
        qsizetype first;        // its first line
        qsizetype lengths = -1; // of a block in the file: where its lines' lengths begin
        bool recode = false;    // of a block in the file: some line is not UTF-8 as it stands
    };

    qsizetype BlockOf(qsizetype line) const;
    qsizetype LinesIn(qsizetype block) const;
    // Decodes the block's lines up to and including `last` (its index in the block) into
    // `buffer`, calling visit for each; returns, for a block in the buffer, the offset after the
    // last record read.
    qsizetype Walk(qsizetype block, qsizetype last, QByteArray& buffer,
                   const std::function<void(qsizetype, QByteArrayView)>& visit) const;
    // The bytes of the file's line at `index` of FLengths, line end included.
    qsizetype FileLength(qsizetype index) const;
    // Reads the file from `begin` on and notes its lines; `canonical` as TTextFile::Canonical.
    void IndexFile(qsizetype begin, bool& canonical);
    // Where the file's last line noted ends.
    qsizetype FileEnd() const;
    // The file's line as the lines hold it: without its line end and in UTF-8, pointing into
    // `raw` or, when recoded, into `buffer`.
    QByteArrayView FileLineText(QByteArrayView raw, bool recode, QByteArray& buffer) const;
    void Write(const char* data, qsizetype size);
    // The block's lines with the one at `index` replaced (or removed when `line` is null),
    // written anew at the end of the buffer.
    void RewriteBlock(qsizetype block, qsizetype index, const QByteArray* line);
    void Compact();

    std::vector<char> FBytes;
    std::vector<Block> FBlocks;
    std::shared_ptr<const Source> FSource; // the file the blocks in the file are in
    // Each line's length in the file, line end included; a longer line than fits is in FLong.
    std::vector<std::uint16_t> FLengths;
    std::vector<std::pair<qsizetype, qsizetype>> FLong; // index in FLengths -> length
    bool FFileTailOpen = false; // the last block is in the file and takes more of its lines
    qsizetype FCount = 0;
    qsizetype FGarbage = 0; // bytes of blocks written anew elsewhere
    bool FTailOpen = false; // the last block ends FBytes and takes more lines
    std::string FTail;      // its last line, while it does
};

// Reads a whole file as lines; CR, LF and CR LF each end a line, and a last
// line without an ending counts. Throws std::runtime_error with the reason when
// the file cannot be read.
TTextFile ReadTextFile(const QString& path);

// A file's lines read compactly, with what ReadTextFile tells of them.
struct TTextLinesFile {
    TTextLines Lines;
    TTextEncoding Encoding = TTextEncoding::Locale;
    bool Canonical = true;
};

// Reads a file as ReadTextFile does, into compact lines, a piece at a time: a file of millions
// of lines costs no list of texts and no copy of its bytes, only where its lines are (the
// lines keep the file open and read a line from it when asked for it). Throws std::runtime_error
// with the reason when the file cannot be read.
TTextLinesFile ReadTextLines(const QString& path);

// Writes every line followed by CR LF. The text goes to a temporary file
// beside the target that is renamed over it only when complete, so a crash or
// a full disk leaves the old file intact. Throws std::runtime_error on failure.
void WriteTextFile(const QString& path, const QStringList& lines, TTextEncoding encoding);
// The same for compact lines, written a piece at a time: the bytes written are those
// EncodeTextFile makes of the lines.
void WriteTextFile(const QString& path, const TTextLines& lines, TTextEncoding encoding);

// Writes the bytes whole or not at all: through a temporary file beside the target that is
// renamed over it only when complete. A symbolic link that another user owns is never
// written through. Throws std::runtime_error with the reason on failure.
void WriteWholeFile(const QString& path, const QByteArray& bytes);

// Appends lines to a file in its encoding (no second mark), each followed by CR LF, and
// puts them on the disk (fdatasync) before it returns. Appended to a canonical file
// (TTextFile::Canonical), the file stays byte for byte what writing it whole would make.
// A symbolic link that another user owns is never written through. Throws
// std::runtime_error with the reason.
void AppendTextLines(const QString& path, const QStringList& lines, TTextEncoding encoding);
// The same for the compact lines from `from` on, encoded straight from them.
void AppendTextLines(const QString& path, const TTextLines& lines, qsizetype from,
                     TTextEncoding encoding);

// The bytes AppendTextLines appends for the compact lines from `from` on.
QByteArray EncodeAppendedLines(const TTextLines& lines, qsizetype from, TTextEncoding encoding);

// Whether an append waits until its bytes are on the disk.
enum class TFlush {
    Now,   // fdatasync before returning
    Later, // the caller puts the file on the disk itself (FlushFile)
};
// Appends the bytes to the file as AppendTextLines does; a symbolic link that another user
// owns is never written through. Throws std::runtime_error with the reason.
void AppendToFile(const QString& path, QByteArrayView bytes, TFlush flush);
// Puts what has been written to the file on the disk (fdatasync). Throws std::runtime_error
// with the reason.
void FlushFile(const QString& path);

// Decodes file bytes (a mark picks the encoding) into lines.
TTextFile DecodeTextFile(const QByteArray& bytes);
// Encodes lines with CR LF endings, the mark first where the encoding has one. Without a
// mark, a U+FEFF that begins the first line is left out, since it would read as the mark.
QByteArray EncodeTextFile(const QStringList& lines, TTextEncoding encoding);
QByteArray EncodeTextFile(const TTextLines& lines, TTextEncoding encoding);

QStringList SplitLines(QStringView text);
