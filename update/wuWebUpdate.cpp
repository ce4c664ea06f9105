/*
 * Checks a web page for a newer release, verifies the release's signature, then downloads the
 * release and can start it. CheckForAnUpdate drives the whole sequence. GetInfo fetches the
 * information page and follows its redirection tags, and ParseInfo fills the fields from the
 * page's META lines. The versions are then compared, and the signature file is fetched and checked
 * before the user sees the page. DownloadUpdate then streams the file through FetchURL, which
 * checks the file against the accepted signature before committing it. FDownloadResult carries
 * success from step to step, every transfer shares one abort token, and the owner's callbacks are
 * raised through the Do methods.
 */
#include "wuWebUpdate.h"

#include "wuBesideEvents.h"
#include "wuDesktop.h"
#include "wuDownloadFile.h"
#include "wuHttp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <stdexcept>

namespace {

const QString kHttp = QStringLiteral("http://");
const QString kHttps = QStringLiteral("https://");
// The platform's read size; every chunk is reported and followed by the GUI's events.
constexpr std::size_t kReadSize = 1025;
// Longer chains are taken for a loop.
constexpr int kMaxRedirections = 10;
// A real information page is a few kilobytes; more is not a page.
constexpr std::uint32_t kMaxPageSize = 4 * 1024 * 1024;
// A signature file is a few hundred bytes.
constexpr qsizetype kMaxSignatureSize = 64 * 1024;
// No update file is larger; a bigger one is refused before it is written.
constexpr qint64 kMaxFileSize = qint64(512) * 1024 * 1024;
// Names and values are looked for within this many characters.
constexpr qsizetype kTagWindow = 255;

// Case-insensitive, like the scheme stripping in SplitURL.
bool StartsWithHttps(const QString& url) {
    return url.startsWith(kHttps, Qt::CaseInsensitive);
}

// The text from start up to the first double quote within the window; empty
// when the window holds none.
QString QuotedValue(const QString& line, qsizetype start) {
    // mid stops at the line's end, so a start beyond the line gives an empty window and an empty
    // result.
    const QString window = line.mid(start, kTagWindow);
    const qsizetype quote = window.indexOf(QLatin1Char('"'));
    return quote < 0 ? QString() : window.left(quote);
}

// Upper-cases ASCII letters only, so that positions stay those of the line.
QString AsciiUpper(QString text) {
    // A full Unicode upper-casing can change the length of the text; changing only ASCII letters
    // keeps the positions found in the copy valid in the original line.
    for (QChar& c : text) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return text;
}

qint64 ContentLengthValue(const QByteArray& text) {
    bool ok = false;
    // A value that is not a number throws. Inside a handler, the exception stops the transfer and
    // reaches the caller's catch, which counts the fetch as failed.
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        throw std::runtime_error("Content-Length is not a number: " + text.toStdString());
    return value;
}

QStringList SplitLines(const QString& text) {
    // CRLF is tried before CR and LF, so it counts as one break and not two.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineBreak);
    // A final line break ends the last line; it does not start another one.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// ":{HTTPPort}" unless the host names its own port. The port goes into the
// address itself, so that a server's HTTP redirection is followed to wherever it points.
QString TwuWebUpdate::PortSuffix(const QString& host, bool tls) const {
    static const QRegularExpression ownPort(QStringLiteral(":\\d+$"));
    // Only the low 16 bits are used. For host "h" and port 80, a TLS address gets no suffix and a
    // plain one gets ":80"; a host such as "h:8080" is never given a suffix.
    const auto port = static_cast<quint16>(FHTTPPort & 0xFFFF);
    if (host.contains(ownPort) || (tls && port == 80))
        return QString();
    return QStringLiteral(":%1").arg(port);
}

QString TwuWebUpdate::RequestAddress(const QString& URL) {
    QString host;
    QString path;
    // An address that begins with a slash leaves the host empty.
    SplitURL(URL, host, path);
    bool tls = StartsWithHttps(URL);
    if (host.isEmpty()) {
        // A path alone is fetched from the information page's server.
        QString unusedPath;
        SplitURL(FProductInfo.URL(), host, unusedPath);
        tls = StartsWithHttps(FProductInfo.URL());
    }
    // A page read over TLS hands over to TLS addresses only.
    tls = tls || StartsWithHttps(FProductInfo.URL());
    return (tls ? kHttps : kHttp) + host + PortSuffix(host, tls) + path;
}

void TwuProductInfo::SetURL(const QString& value) {
    const bool hasScheme = value.startsWith(kHttp, Qt::CaseInsensitive) || StartsWithHttps(value);
    // An address without a scheme is taken as plain http; the scheme test ignores case.
    FURL = hasScheme ? value : kHttp + value;
}

// The token is created once and reused for every transfer, so Abort reaches whichever transfer is
// running.
TwuWebUpdate::TwuWebUpdate(TwuDesktop* desktop)
    : FAbortToken(std::make_shared<TwuHttpAbort>()), FPublicKey(VELORA_UPDATE_PUBLIC_KEY),
      FDesktop(desktop) {}

void TwuWebUpdate::Abort() {
    // FAborting is read by FetchURL's handlers, and the token stops the transfer even while it
    // waits on the network.
    FAborting = true;
    FAbortToken->Request();
}

bool TwuWebUpdate::HasPublicKey() const {
    // The key is parsed afresh on each call.
    return TwuMinisignPublicKey::Parse(FPublicKey).has_value();
}

QString TwuWebUpdate::SignatureAddress() const {
    // An address from the page's signature tag takes precedence over the derived one.
    if (!FSignatureURL.isEmpty())
        return FSignatureURL;
    if (FUpdateURL.trimmed().isEmpty())
        return QString();
    // Beside the file: the query, if any, stays at the end.
    const qsizetype query = FUpdateURL.indexOf(QLatin1Char('?'));
    QString address = FUpdateURL;
    // "f.exe?x=1" becomes "f.exe.minisig?x=1"; without a query, ".minisig" is appended at the end.
    return address.insert(query < 0 ? address.size() : query, QStringLiteral(".minisig"));
}

std::optional<QByteArray> TwuWebUpdate::FetchSignatureText() {
    const QString address = SignatureAddress();
    if (address.isEmpty())
        return std::nullopt;
    // Clears an abort left over from an earlier transfer, so that it cannot stop this fetch at
    // once.
    FAbortToken->Reset();
    TwuHttpRequest request;
    request.Url = RequestAddress(address);
    request.UserAgent = "TwuWebUpdate";
    request.Http10 = true;
    request.NoCache = true;
    // The body is read to the end of the connection, so the checks below see a body that is
    // shorter or longer than announced.
    request.IgnoreContentLength = true;
    request.CaFile = FCaFile;
    request.Abort = FAbortToken;
    QByteArray text;
    std::optional<qint64> announced;
    TwuHttpHandlers handlers;
    handlers.OnResponse = [&](const TwuHttpResponse& response) {
        if (response.ContentLength)
            announced = ContentLengthValue(*response.ContentLength);
        // Any answer outside 2xx stops the transfer, and the result is then not Completed.
        return response.Status >= 200 && response.Status <= 299;
    };
    handlers.OnData = [&](const char* data, std::size_t size) {
        text.append(data, static_cast<qsizetype>(size));
        // The check runs after each piece is appended, so the transfer stops as soon as the text
        // passes 64 KiB or the announced length.
        return text.size() <= kMaxSignatureSize && (!announced || text.size() <= *announced);
    };
    try {
        const TwuHttpResult result = wuHttpGet(request, handlers);
        // A body shorter than its announced length also fails here.
        if (!result.Completed || (announced && *announced != text.size()))
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    return text;
}

bool TwuWebUpdate::FetchSignature() {
    // Cleared first, so a failed fetch leaves no signature from an earlier check.
    FSignatureFile.reset();
    if (const std::optional<QByteArray> text = FetchSignatureText())
        FSignatureFile = TwuMinisignSignature::Parse(*text);
    return FSignatureFile.has_value();
}

const TwuSignedRelease& TwuWebUpdate::CheckSignedRelease() {
    FSignatureFile.reset();
    QByteArray text;
    // Without a key no signature is fetched, and Check then refuses with NoKey.
    if (HasPublicKey()) {
        text = FetchSignatureText().value_or(QByteArray());
        // Kept beside FSignedRelease; IsSigned requires both to hold the same signature.
        FSignatureFile = TwuMinisignSignature::Parse(text);
    }
    // With a key but empty text, Check refuses with NoSignature.
    FSignedRelease = TwuSignedRelease::Check(FPublicKey, text, FProductInfo.Version(),
                                             FProductInfo.VersionFormat());
    return FSignedRelease;
}

QString TwuWebUpdate::TrustedComment() const {
    return FSignedRelease.Accepted() ? FSignedRelease.Comment() : QString();
}

bool TwuWebUpdate::IsSigned(const QString& path) const {
    // The equality check ties the file check to the signature read by the same CheckSignedRelease;
    // if a later FetchSignature replaces FSignatureFile with a different signature, no file
    // verifies. The hash is then computed beside the event loop, so the interface keeps running
    // during a large file.
    if (!FSignedRelease.Accepted() || FSignatureFile != FSignedRelease.Signature())
        return false;
    // A copy: owner code that runs meanwhile may check another release.
    return wuRunBesideEvents(
        [release = FSignedRelease, path] { return release.VerifiesFile(path); });
}

bool TwuWebUpdate::VerifyDownload(const QString& PartPath) {
    // On failure, OnDownloadError is raised before false is returned.
    if (IsSigned(PartPath))
        return true;
    DoDownloadError();
    return false;
}

TwuWebUpdate::~TwuWebUpdate() {
    // Requests an abort, so a transfer still using the shared token stops.
    Abort();
}

TwuDesktop& TwuWebUpdate::Desktop() {
    // When the owner gave no desktop, a Qt desktop is created on first use and owned here.
    if (!FDesktop) {
        FOwnDesktop = std::make_unique<TwuQtDesktop>();
        FDesktop = FOwnDesktop.get();
    }
    return *FDesktop;
}

QString TwuWebUpdate::Version() const {
    // The two low bytes of FVersion give major and minor: 0x0203 gives "2.3".
    return QStringLiteral("%1.%2").arg((FVersion >> 8) & 0xFF).arg(FVersion & 0xFF);
}

// The version is fixed, so an assigned value is ignored.
void TwuWebUpdate::SetVersion(const QString&) {}

void TwuWebUpdate::DoDownload() {
    if (OnDownload)
        OnDownload(this, FFileSize, static_cast<std::int32_t>(FDownloadedSize));
}

void TwuWebUpdate::DoDownloadError() {
    if (OnDownloadError)
        OnDownloadError(this);
}

void TwuWebUpdate::DoBeforeDownload(const QString& FileName) {
    if (OnBeforeDownload)
        OnBeforeDownload(this, FileName);
}

void TwuWebUpdate::DoAfterDownload(const QString& FileName) {
    if (OnAfterDownload)
        OnAfterDownload(this, FileName);
}

void TwuWebUpdate::DoNoUpdateFound() {
    if (OnNoUpdateFound)
        OnNoUpdateFound(this);
}

void TwuWebUpdate::DoAfterGetInfo() {
    if (OnAfterGetInfo)
        OnAfterGetInfo(this);
}

void TwuWebUpdate::DoBeforeGetInfo() {
    if (OnBeforeGetInfo)
        OnBeforeGetInfo(this);
}

void TwuWebUpdate::DoCannotExecute() {
    if (OnCannotExecute)
        OnCannotExecute(this);
}

void TwuWebUpdate::SplitURL(const QString& URL, QString& Host, QString& Path) {
    QString rest = URL;
    if (rest.startsWith(kHttp, Qt::CaseInsensitive))
        rest.remove(0, kHttp.size());
    else if (StartsWithHttps(rest))
        rest.remove(0, kHttps.size());
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    Host = rest.left(slash + 1);
    Path = rest.mid(std::max<qsizetype>(slash, 0));
    if (Host.endsWith(QLatin1Char('/')))
        Host.chop(1);
}

void TwuWebUpdate::FetchURL(const QString& URL, const QString& UserName, const QString& Password,
                            bool RequireLength, bool ToFile, const QString& FileName) {
    // Both abort signals are cleared, so an Abort made before this call does not stop this fetch.
    FAborting = false;
    FAbortToken->Reset();
    // Created even for a page, but opened only when ToFile is set.
    TwuDownloadFile file(FileName);
    QByteArray text;
    bool stopped = false; // aborted, or a file that needs a length got none: no event
    bool refused = false; // an answer that is not the one asked for: a download error
    bool cannotWrite = false;
    bool lengthMissing = false;
    std::optional<qint64> announced;
    try {
        TwuHttpRequest request;
        request.Url = RequestAddress(URL);
        request.UserAgent = "TwuWebUpdate";
        request.Accept = "*/*";
        request.Http10 = true;
        request.NoCache = true;
        request.UserName = UserName;
        request.Password = Password;
        request.CaFile = FCaFile;
        request.IgnoreContentLength = true;
        request.MaxChunk = kReadSize;
        request.Abort = FAbortToken;

        TwuHttpHandlers handlers;
        handlers.OnResponse = [&](const TwuHttpResponse& response) {
            // An abort that arrives before the headers stops the fetch quietly, with no error
            // event.
            if (FAborting) {
                stopped = true;
                return false;
            }
            // A provisional value: true when a length was announced. The final value is set after
            // the transfer.
            FDownloadResult = response.ContentLength.has_value();
            if (response.Status < 200 || response.Status > 299) {
                refused = true;
                return false;
            }
            if (RequireLength && !response.ContentLength) {
                lengthMissing = true;
                return false;
            }
            if (response.ContentLength) {
                announced = ContentLengthValue(*response.ContentLength);
                // A negative length is refused in both modes; for a file, an empty body or one
                // larger than 512 MiB is also refused before the file is opened.
                if (*announced < 0 || (ToFile && (*announced == 0 || *announced > kMaxFileSize))) {
                    refused = true;
                    return false;
                }
                // Clamped so that a large announced length fits the 32-bit size that OnDownload
                // reports.
                FFileSize = static_cast<std::int32_t>(std::min<qint64>(*announced, INT32_MAX));
            }
            FDownloadedSize = 0;
            // Opened only after the answer has been accepted.
            if (ToFile && !file.Open()) {
                cannotWrite = true;
                return false;
            }
            return true;
        };
        handlers.OnData = [&](const char* data, std::size_t size) {
            if (FAborting) {
                stopped = true;
                return false;
            }
            // Never more than announced: the rest is not what was offered.
            if (announced && qint64(FDownloadedSize) + qint64(size) > *announced) {
                refused = true;
                return false;
            }
            // Each piece is at most MaxChunk bytes, so it fits the 32-bit field.
            FDownloadSize = static_cast<std::uint32_t>(size);
            if (ToFile) {
                if (!file.Write(data, static_cast<qint64>(size))) {
                    cannotWrite = true;
                    return false;
                }
            } else if (FDownloadedSize + FDownloadSize > kMaxPageSize) {
                refused = true;
                return false;
            } else {
                text.append(data, static_cast<qsizetype>(size));
            }
            FDownloadedSize += FDownloadSize;
            // Progress is reported and pending events are processed after each piece, so the
            // owner's interface updates and an Abort made from it is seen at the next handler
            // call.
            DoDownload();
            Desktop().ProcessMessages();
            return true;
        };
        const TwuHttpResult result = wuHttpGet(request, handlers);
        // The check before the read that would have found the end of the data.
        if (result.Aborted || (!result.Stopped && FAborting))
            stopped = true;
        // Aborts and write failures end without an error event; a refused, short or incomplete
        // answer raises one below.
        if (stopped || cannotWrite) {
            FDownloadResult = false;
            return;
        }
        if (lengthMissing || refused || !result.Completed)
            FDownloadResult = false;
        else if (ToFile)
            FDownloadResult = announced && *announced == qint64(FDownloadedSize);
        else
            FDownloadResult = FDownloadedSize > 0;
        if (!FDownloadResult) {
            DoDownloadError();
            return;
        }
        // The file is flushed before verification, so the hash reads every written byte.
        if (ToFile && !file.Flush()) {
            FDownloadResult = false;
            return;
        }
        if (ToFile) {
            // The file is committed only after it verifies. VerifyDownload has already raised the
            // error event on failure, but a failed Commit raises none.
            if (!VerifyDownload(file.PartPath()) || !file.Commit()) {
                FDownloadResult = false;
                return;
            }
        } else {
            // The page is decoded in the local 8-bit encoding and split into the lines that
            // ParseInfo reads.
            FInfo = SplitLines(QString::fromLocal8Bit(text));
        }
    } catch (...) {
        // Any exception, such as an unparsable Content-Length, counts as a failed fetch with no
        // error event.
        FDownloadResult = false;
    }
}

void TwuWebUpdate::GetInfo() {
    // Each pass clears the page fields, so a failing pass leaves none from the previous page.
    // FRedirectionURL itself is cleared only by ParseInfo.
    for (int followed = 0;; ++followed) {
        FProductVersion.clear();
        FUpdateURL.clear();
        FAuthor.clear();
        FEMail.clear();
        FProductName.clear();
        FRunParameters.clear();
        // At most eleven fetches, the first plus ten redirections; the pass after them fails with
        // an error event.
        if (followed > kMaxRedirections) {
            FDownloadResult = false;
            DoDownloadError();
            return;
        }
        // A redirection tag on the last page replaces the configured address.
        const QString address = FRedirectionURL.isEmpty() ? FProductInfo.URL() : FRedirectionURL;
        FetchURL(address, FUserName, FPassword, false, false, QString());
        if (!FDownloadResult)
            return;
        ParseInfo();
        // A page without a redirection tag ends the loop.
        if (FRedirectionURL.isEmpty())
            return;
    }
}

std::optional<QString> TwuWebUpdate::GetTagContent(const QString& Line) {
    // The search ignores ASCII case, but the value is cut from the original line at the same
    // index; adding 9 skips "CONTENT=" and the opening quote.
    const qsizetype at = AsciiUpper(Line).indexOf(QLatin1String("CONTENT="));
    if (at < 0)
        return std::nullopt;
    return QuotedValue(Line, at + 9);
}

void TwuWebUpdate::ParseInfo() {
    // Every field is cleared, so a tag missing from this page leaves its field empty rather than
    // keeping an earlier value.
    FRedirectionURL.clear();
    FProductVersion.clear();
    FUpdateURL.clear();
    FClientFileName.clear();
    FAuthor.clear();
    FEMail.clear();
    FProductName.clear();
    FRunParameters.clear();
    FSignatureURL.clear();
    const std::pair<QString, QString*> targets[] = {
        {FTagInfo.ProductName(), &FProductName},
        {FTagInfo.ClientFileName(), &FClientFileName},
        {FTagInfo.Version(), &FProductVersion},
        {FTagInfo.Author(), &FAuthor},
        {FTagInfo.Email(), &FEMail},
        {FTagInfo.Download(), &FUpdateURL},
        {FTagInfo.Redirection(), &FRedirectionURL},
        {FTagInfo.RunParameters(), &FRunParameters},
        {FTagInfo.Signature(), &FSignatureURL},
    };
    // "META NAME" must appear in exactly this case, unlike CONTENT=.
    for (const QString& line : std::as_const(FInfo)) {
        const qsizetype at = line.indexOf(QLatin1String("META NAME"));
        if (at < 0)
            continue;
        // The two characters after "META NAME" (normally =") are not examined.
        const QString name = QuotedValue(line, at + 11);
        // Every target whose tag matches takes the value, and a later line with the same name
        // overwrites an earlier one.
        for (const auto& [tag, field] : targets) {
            if (name != tag)
                continue;
            // A line without CONTENT= leaves the value as it was.
            if (const std::optional<QString> content = GetTagContent(line))
                *field = *content;
        }
    }
}

bool TwuWebUpdate::IsNewerVersion() {
    const bool newer =
        wuIsNewerVersion(FProductInfo.Version(), FProductVersion, FProductInfo.VersionFormat());
    // Raises OnNoUpdateFound itself, so callers get the event without raising it.
    if (!newer)
        DoNoUpdateFound();
    return newer;
}

QString TwuWebUpdate::GetTargetFileName() {
    // Only the file-name part: a page must not place the file elsewhere.
    const QString name = QFileInfo(FClientFileName).fileName();
    // A configured folder that does not exist falls back to the temporary folder.
    if (!FTargetFolder.isEmpty() && QFileInfo(FTargetFolder).isDir()) {
        QString folder = FTargetFolder;
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        return folder + name;
    }
    const QString temp = QDir::tempPath();
    if (temp.isEmpty())
        return QString();
    // A separator is added only when the path lacks one: "/tmp" + "/" + name.
    return temp + (temp.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + name;
}

bool TwuWebUpdate::ShowUpdateInfo() {
    bool showInfo = true;
    bool checkForUpdate = true;
    if (OnBeforeShowInfo)
        OnBeforeShowInfo(this, showInfo, checkForUpdate);
    // When the owner skips the dialog, the check continues as if the user had agreed.
    if (!showInfo)
        return true;
    // Created once and reused by later checks.
    if (!frm_ShowInfoUpdate)
        frm_ShowInfoUpdate = Desktop().CreateInfoDialog();
    TwuInfoDialog& dialog = *frm_ShowInfoUpdate;
    dialog.SetCheckForUpdate(checkForUpdate);
    dialog.SetCaptions(FInfoCaption.OkButton(), FInfoCaption.CancelButton(),
                       FInfoCaption.CheckForUpdate());
    // Empty unless the release was accepted.
    dialog.SetSignedComment(TrustedComment());
    // Shows the page that was parsed last, after any redirections.
    dialog.Navigate(FRedirectionURL.isEmpty() ? FProductInfo.URL() : FRedirectionURL);
    const bool answer = dialog.ShowModal();
    if (OnAfterShowInfo)
        OnAfterShowInfo(this, dialog.CheckForUpdate());
    return answer;
}

void TwuWebUpdate::DownloadUpdate() {
    FFileName = GetTargetFileName();
    if (OnGetClientFileName)
        OnGetClientFileName(this, FFileName);
    FDownloadResult = false;
    // An existing file is replaced only with uoOverwrite set or the owner's consent.
    if (QFileInfo(FFileName).isFile()) {
        bool overwrite = FOptions.testFlag(uoOverwrite);
        if (OnClientFileExists)
            OnClientFileExists(this, FFileName, overwrite);
        if (!overwrite) {
            DoDownloadError();
            return;
        }
    }
    // Without an address there is nothing to fetch; never the server's root.
    if (FUpdateURL.trimmed().isEmpty()) {
        DoDownloadError();
        return;
    }
    DoBeforeDownload(FFileName);
    // The file must announce its length. DoAfterDownload follows whatever the outcome, and
    // FDownloadResult says whether the download succeeded.
    FetchURL(FUpdateURL, FUserName, FPassword, true, true, FFileName);
    DoAfterDownload(FFileName);
}

bool TwuWebUpdate::CheckForAnUpdate() {
    // A call made from an event processed during a transfer returns false at once; the scope guard
    // clears the flag on every exit.
    if (FActive)
        return false;
    FActive = true;
    const auto endOfCheck = qScopeGuard([this] { FActive = false; });
    FRedirectionURL.clear();
    FSignatureFile.reset();
    // Reset to the default, which refuses, so IsSigned cannot pass with a release from an earlier
    // check.
    FSignedRelease = TwuSignedRelease();
    DoBeforeGetInfo();
    GetInfo();
    DoAfterGetInfo();
    // A page without a name or a version counts as failed even when its fetch succeeded.
    if (FProductName.isEmpty() || FProductVersion.isEmpty()) {
        DoDownloadError();
        FDownloadResult = false;
    }
    if (!FDownloadResult || !IsNewerVersion())
        return false;
    bool canUpdate = true;
    if (OnUpdateAvailable)
        OnUpdateAvailable(this, FProductInfo.Version(), FProductVersion, canUpdate);
    if (!canUpdate)
        return false;
    // Nothing of a release is fetched, and the user is not asked, before its
    // signature says which version it is.
    if (!CheckSignedRelease().Accepted()) {
        // The refusal text is shown to the user before the error event is raised.
        Desktop().ShowMessage(FSignedRelease.RefusalText());
        DoDownloadError();
        return false;
    }
    if (!ShowUpdateInfo())
        return false;
    DownloadUpdate();
    if (!FDownloadResult)
        return false;
    if (FOptions.testFlag(uoRunUpdate)) {
        // A failed start raises OnCannotExecute, but the method still returns true because the
        // download succeeded.
        if (!Desktop().StartFile(FFileName, FRunParameters))
            DoCannotExecute();
        // Also after a failed start: the owner asked for it.
        if (FOptions.testFlag(uoTerminate))
            Desktop().Terminate();
    }
    return true;
}
