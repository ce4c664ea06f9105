/*
 * Drives the whole update check of TTestWebUpdate against a local fixture server. The information
 * page is fetched and its META lines read, and the release's signature is fetched and checked
 * before the user is asked. Only then is the update file downloaded, checked against that same
 * signature, saved and optionally run. Each test starts with the update file, its signature by a
 * fresh key and a page pointing to both, with TMPDIR redirected to a per-test folder. A
 * TRecordingDesktop records the dialog, messages, started processes and termination requests, and
 * TEventLog records the order of the component's events, which most tests compare whole. Tests
 * then bend one answer at a time through the fixture's query parameters and check what was
 * requested, logged, written and started.
 */
#include "HttpFixture.h"
#include "MinisignTestKey.h"
#include "RecordingDesktop.h"
#include "TestWebUpdate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Builds one upper-case META line ending in CRLF: Meta("wuVersion", "2.0") gives <META
// NAME="wuVersion" CONTENT="2.0"> followed by a line break.
QByteArray Meta(const char* name, const QString& content) {
    return QStringLiteral("<META NAME=\"%1\" CONTENT=\"%2\">\r\n")
        .arg(QLatin1String(name), content)
        .toUtf8();
}

// An information page offering version 2.0, with its update file at download.
QByteArray InfoPage(const QString& download, const QString& version = QStringLiteral("2.0")) {
    // Every page carries a product, a version, a download address, a client file name and run
    // parameters.
    return "<html><head>\r\n" + Meta("wuProduct", "Velora") + Meta("wuVersion", version) +
           Meta("wuDownload", download) + Meta("wuClientSideName", "velora_new.bin") +
           Meta("wuRunParameters", "--update now") + "</head><body>Velora</body></html>\r\n";
}

// The page with the update file's signature named on it, so that a query
// that shapes the file's answer does not shape the signature's too.
QByteArray SignatureNamed(const QByteArray& page) {
    // When the signature is named explicitly, it is fetched from its plain path, while only the
    // update file's address carries the query.
    return page + Meta("wuSignature", "/update.bin.minisig");
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// 5003 bytes; the length cases below are set around this size.
const QByteArray kUpdateFile = QByteArray(5000, 'u') + "end";
// What the publisher signs about the release the page offers.
const QByteArray kComment = "Velora 2.0 2026-12-20";

class WebUpdateCheckTest : public testing::Test {
protected:
    // One server serves all tests; SetUp clears its log and puts the default files again.
    static void SetUpTestSuite() { Server = new THttpFixture; }
    static void TearDownTestSuite() {
        delete Server;
        Server = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(Server->Port(), 0) << "the fixture server did not start";
        Server->ClearLog();
        FOldTemp = qgetenv("TMPDIR");
        // The client file's default folder follows TMPDIR, so pointing it at Temp keeps each
        // test's download in its own folder. TearDown puts the old value back.
        qputenv("TMPDIR", Temp.path().toLocal8Bit());
        Server->Put("update.bin", kUpdateFile);
        // The default signature names 2.0, newer than the installed version the events show as
        // 1.0, so the default check is accepted.
        Server->Put("update.bin.minisig", Key.Sign(kUpdateFile, kComment));
        Server->Put("info.html", InfoPage("/update.bin"));
        Update.SetPublicKey(Key.PublicKeyText());
        // The page address below has no port; this call supplies the fixture's port.
        Update.SetHTTPPort(Server->Port());
        Update.ProductInfo().SetURL("http://127.0.0.1/info.html");
    }
    void TearDown() override { qputenv("TMPDIR", FOldTemp); }

    QString TempFile(const QString& name = QStringLiteral("velora_new.bin")) const {
        return Temp.filePath(name);
    }

    static THttpFixture* Server;
    TMinisignTestKey Key;
    QTemporaryDir Temp;
    TRecordingDesktop Desktop;
    // Declared after Desktop and before Log, so each member is built after the one it is given.
    TTestWebUpdate Update{&Desktop};
    TEventLog Log{Update};

private:
    QByteArray FOldTemp;
};

THttpFixture* WebUpdateCheckTest::Server = nullptr;

// --- the page ---

TEST_F(WebUpdateCheckTest, PageRequestHasItsFixedLineAndHeadersAndIsReadInSmallChunks) {
    // 4000 spaces push the last META line well past the first reads, so the page arrives in
    // several pieces and that last line must still be read.
    QByteArray page = InfoPage("/update.bin");
    page += QByteArray(4000, ' ') + "\r\n" + Meta("wuAuthor", "Velora team");
    Server->Put("info.html", page);
    // No scheme and a query holding a slash: the request line must carry the path and the query
    // unchanged.
    Update.ProductInfo().SetURL("127.0.0.1/info.html?lang=cs&x=/1");
    Update.GetInfo();

    ASSERT_TRUE(Update.DownloadResult());
    const QString log = Server->Log();
    // The page is requested with HTTP/1.0, unlike the HTTP/1.1 that wuHttpGet sends.
    EXPECT_TRUE(log.startsWith("GET /info.html?lang=cs&x=/1 HTTP/1.0\n")) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("Host: 127.0.0.1:%1\n").arg(Server->Port())));
    EXPECT_TRUE(log.contains("User-Agent: TwuWebUpdate\n"));
    EXPECT_TRUE(log.contains("Accept: */*\n"));
    EXPECT_TRUE(log.contains("Pragma: no-cache\n"));
    EXPECT_FALSE(log.contains("Authorization"));
    EXPECT_FALSE(log.contains("Cookie"));

    EXPECT_EQ(Update.ProductName(), "Velora");
    EXPECT_EQ(Update.ProductVersion(), "2.0");
    EXPECT_EQ(Update.Author(), "Velora team");
    // Info keeps each page line without its line break, including the last one.
    EXPECT_EQ(Update.Info().last(), "<META NAME=\"wuAuthor\" CONTENT=\"Velora team\">");

    ASSERT_FALSE(Log.Counts.isEmpty());
    // Counts holds the running byte total after each read and ends at the page size.
    EXPECT_EQ(Log.Counts.last(), page.size());
    for (qsizetype i = 0; i < Log.Counts.size(); ++i) {
        // A chunk is the step between two running totals: totals of 1025 and 2050 give 1025 for
        // the second read. Each chunk must be non-empty and no larger than 1025.
        const int chunk = Log.Counts[i] - (i ? Log.Counts[i - 1] : 0);
        EXPECT_TRUE(chunk > 0 && chunk <= 1025) << "chunk " << i << ": " << chunk;
        EXPECT_EQ(Log.Totals[i], page.size());
    }
    // One message pass happens for each progress report.
    EXPECT_EQ(Desktop.MessagesProcessed, Log.Counts.size());
}

TEST_F(WebUpdateCheckTest, ServedPageIsReadByTheMetaRules) {
    // The expectations show these rules: a lower-case META is ignored, and CONTENT may come before
    // NAME on a line. A 254-character value is kept while a 255-character one is dropped, and the
    // later of two equal names wins.
    Server->Put("rules.html", "<html><head>\r\n" + Meta("wuProduct", "Velora") +
                                  "<meta name=\"wuAuthor\" content=\"lower case\">\n"
                                  "content=\"x@velora.example\" <META NAME=\"wuEmail\">\r" +
                                  Meta("wuRunParameters", QString(254, 'p')) +
                                  Meta("wuDownload", QString(255, 'd')) + Meta("wuVersion", "1.0") +
                                  Meta("wuVersion", "2.5") + "</head></html>");
    Update.ProductInfo().SetURL("http://127.0.0.1/rules.html");
    Update.GetInfo();
    ASSERT_TRUE(Update.DownloadResult());
    EXPECT_EQ(Update.ProductName(), "Velora");
    EXPECT_TRUE(Update.Author().isEmpty());
    EXPECT_EQ(Update.EMail(), "x@velora.example");
    EXPECT_EQ(Update.RunParameters(), QString(254, 'p'));
    EXPECT_TRUE(Update.UpdateURL().isEmpty());
    EXPECT_EQ(Update.ProductVersion(), "2.5");
}

TEST_F(WebUpdateCheckTest, CredentialsAreOfferedWhenSet) {
    Update.SetUserName("user");
    Update.SetPassword("secret");
    Update.GetInfo();
    // With a name and password set, the request carries Basic authorization. The first page test
    // shows that no Authorization header is sent without them.
    EXPECT_TRUE(Server->Log().contains("Authorization: Basic dXNlcjpzZWNyZXQ=\n"));
}

TEST_F(WebUpdateCheckTest, PageWithoutLengthIsReadWholeAndReportsTheLastAnnouncedTotal) {
    const QByteArray page = InfoPage("/update.bin") + QByteArray(3000, '.');
    Server->Put("info.html", page);
    // length=none makes the fixture send no Content-Length, so the page is read to the end of the
    // connection.
    Update.ProductInfo().SetURL("http://127.0.0.1/info.html?length=none");
    Update.GetInfo();
    ASSERT_TRUE(Update.DownloadResult());
    EXPECT_EQ(Update.ProductVersion(), "2.0");
    EXPECT_EQ(Log.Counts.last(), page.size());
    EXPECT_EQ(Log.Totals.first(), 0) << "a new component has announced nothing yet";

    // A 5-byte page announces 5. The next page without a length then reports that last announced
    // total instead of 0.
    Server->Put("short.html", "12345");
    Update.ProductInfo().SetURL("http://127.0.0.1/short.html");
    Update.GetInfo();
    Update.ProductInfo().SetURL("http://127.0.0.1/info.html?length=none");
    // Cleared after the two fetches, so only the totals of the length-less fetch remain.
    Log.Totals.clear();
    Update.GetInfo();
    EXPECT_EQ(Log.Totals.last(), 5);
}

TEST_F(WebUpdateCheckTest, ErrorStatusPageIsADownloadError) {
    // A 302 without a location fails like the server errors do.
    for (const char* status : {"500", "404", "302"}) {
        Log.Events.clear();
        Update.ProductInfo().SetURL(QStringLiteral("http://127.0.0.1/info.html?status=") + status);
        Update.GetInfo();
        EXPECT_FALSE(Update.DownloadResult()) << status;
        EXPECT_TRUE(Update.ProductVersion().isEmpty());
        EXPECT_EQ(Log.Events, QStringList{"DownloadError"});
    }
}

TEST_F(WebUpdateCheckTest, ServerRedirectionAndAPortInTheAddressAreFollowed) {
    // Port 9 is the default here, so the request reaches the fixture only if the port written in
    // the address wins.
    Update.SetHTTPPort(9);
    Update.ProductInfo().SetURL(
        QStringLiteral("127.0.0.1:%1/old.html?location=%2")
            .arg(Server->Port())
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(Server->Url("/info.html")))));
    Update.GetInfo();
    // Two requests: the old page, then the page it redirected to.
    EXPECT_EQ(Server->RequestLines().size(), 2);
    EXPECT_EQ(Update.ProductVersion(), "2.0");
}

TEST_F(WebUpdateCheckTest, RedirectionChainIsFollowedToItsEnd) {
    // A page-level redirection by META, given with and without a scheme, chains a to b to info.
    Server->Put("a.html", Meta("wuProduct", "A") + Meta("wuRedirection", "127.0.0.1/b.html"));
    Server->Put("b.html", Meta("wuVersion", "9.9") +
                              Meta("wuRedirection", "http://127.0.0.1/info.html?from=b"));
    Update.ProductInfo().SetURL("http://127.0.0.1/a.html");
    Update.GetInfo();
    EXPECT_EQ(Server->RequestLines(), QStringList({"GET /a.html HTTP/1.0", "GET /b.html HTTP/1.0",
                                                   "GET /info.html?from=b HTTP/1.0"}));
    // Only the last page's values stay: the product comes from the final page, and its 2.0
    // replaces b's 9.9.
    EXPECT_EQ(Update.ProductName(), "Velora");
    EXPECT_EQ(Update.ProductVersion(), "2.0");
    EXPECT_TRUE(Update.RedirectionURL().isEmpty());
}

TEST_F(WebUpdateCheckTest, RedirectionLoopEndsAsAFailedFetch) {
    Server->Put("loop.html",
                InfoPage("/update.bin") + Meta("wuRedirection", "http://127.0.0.1/loop.html"));
    Update.ProductInfo().SetURL("http://127.0.0.1/loop.html");
    EXPECT_FALSE(Update.CheckForAnUpdate());
    EXPECT_EQ(Server->RequestLines().size(), 11) << "the page and ten redirections";
    // Too many redirections fail the fetch, and the failed check raises a second DownloadError
    // after AfterGetInfo.
    EXPECT_EQ(Log.Events, QStringList({"BeforeGetInfo", "Download", "DownloadError", "AfterGetInfo",
                                       "DownloadError"}));
    // Active is cleared even when the check fails.
    EXPECT_FALSE(Update.Active());
}

TEST_F(WebUpdateCheckTest, PageOverFourMebibytesFailsAndIsNotRead) {
    const qsizetype limit = 4 * 1024 * 1024;
    QByteArray page = InfoPage("/update.bin", "3.0");
    // Padding brings the page to exactly 4194304 bytes, the largest size accepted.
    page += QByteArray(limit - page.size(), 'x');
    Server->Put("big.html", page);
    Update.ProductInfo().SetURL("http://127.0.0.1/big.html");
    Update.GetInfo();
    ASSERT_TRUE(Update.DownloadResult()) << "exactly 4 MiB is still a page";
    EXPECT_EQ(Update.ProductVersion(), "3.0");
    const QStringList before = Update.Info();

    // One byte more: the fetch fails after progress began, the version is cleared, and Info keeps
    // the lines of the previous good page.
    Server->Put("big.html", page + "x");
    Log.Events.clear();
    Update.GetInfo();
    EXPECT_FALSE(Update.DownloadResult());
    EXPECT_EQ(Log.Events, QStringList({"Download", "DownloadError"}));
    EXPECT_TRUE(Update.ProductVersion().isEmpty());
    EXPECT_EQ(Update.Info(), before);
}

TEST_F(WebUpdateCheckTest, UnreachableServerFailsTheCheck) {
    quint16 closedPort = 0;
    {
        THttpFixture gone;
        // The fixture's port is closed when the block ends.
        closedPort = gone.Port();
    }
    Update.SetHTTPPort(closedPort);
    // Lines kept from earlier must survive a fetch that never connected.
    Update.InfoLines() = {"kept"};
    EXPECT_FALSE(Update.CheckForAnUpdate());
    EXPECT_EQ(Log.Events,
              QStringList({"BeforeGetInfo", "DownloadError", "AfterGetInfo", "DownloadError"}));
    EXPECT_EQ(Update.Info(), QStringList({"kept"}));
}

TEST_F(WebUpdateCheckTest, PageWithoutProductOrVersionFailsAfterReadingIt) {
    // A page naming a version but no product is read whole, then fails the check.
    Server->Put("noname.html", Meta("wuVersion", "2.0"));
    Update.ProductInfo().SetURL("http://127.0.0.1/noname.html");
    EXPECT_FALSE(Update.CheckForAnUpdate());
    EXPECT_EQ(Log.Events,
              QStringList({"BeforeGetInfo", "Download", "AfterGetInfo", "DownloadError"}));
}

TEST_F(WebUpdateCheckTest, SecureAddressIsFetchedOverTls) {
    // The fixture speaks plain HTTP: a TLS handshake fails there, and no
    // mangled "http://https://…" request may reach it either.
    Update.ProductInfo().SetURL(
        QStringLiteral("https://127.0.0.1:%1/info.html").arg(Server->Port()));
    EXPECT_FALSE(Update.CheckForAnUpdate());
    EXPECT_TRUE(Server->RequestLines().isEmpty()) << qPrintable(Server->Log());
    EXPECT_EQ(Log.Events,
              QStringList({"BeforeGetInfo", "DownloadError", "AfterGetInfo", "DownloadError"}));
}

TEST_F(WebUpdateCheckTest, ProxyFromTheEnvironmentIsUsed) {
    const QByteArray oldProxy = qgetenv("http_proxy");
    const QByteArray oldNoProxy = qgetenv("no_proxy");
    // Both spellings of the exclusion list are cleared, so no entry can route the request around
    // the proxy.
    const QByteArray oldNoProxyUpper = qgetenv("NO_PROXY");
    qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(Server->Port()).toLatin1());
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    // Port 80 keeps any port out of the absolute address the proxy receives.
    Update.SetHTTPPort(80);
    Update.ProductInfo().SetURL("http://www.velora.example/info.html");
    Update.GetInfo();
    qputenv("http_proxy", oldProxy);
    qputenv("no_proxy", oldNoProxy);
    qputenv("NO_PROXY", oldNoProxyUpper);
    // The fixture, acting as the proxy, sees the full address in the request line, as a proxy
    // request requires.
    EXPECT_EQ(Server->RequestLines(),
              QStringList({"GET http://www.velora.example/info.html HTTP/1.0"}));
    EXPECT_EQ(Update.ProductVersion(), "2.0");
}

// --- the whole check ---

TEST_F(WebUpdateCheckTest, DefaultCheckShowsTheDialogDownloadsRunsAndTerminates) {
    bool activeInside = false;
    // Replacing the handler drops the BeforeDownload event from the log. The handler records
    // whether the component counts as active during the download.
    Update.OnBeforeDownload = [&](TwuWebUpdate*, const QString&) {
        activeInside = Update.Active();
    };
    EXPECT_TRUE(Update.CheckForAnUpdate());
    EXPECT_FALSE(Update.Active());
    EXPECT_TRUE(activeInside);

    // The signature comes first, then the dialog, then the file; UpdateAvailable carries the
    // installed and the offered versions.
    EXPECT_EQ(Log.Events,
              QStringList({"BeforeGetInfo", "Download", "AfterGetInfo", "UpdateAvailable 1.0 2.0",
                           "BeforeShowInfo", "AfterShowInfo checked", "GetClientFileName",
                           "Download", "AfterDownload"}))
        << "OnBeforeDownload was replaced above";
    EXPECT_EQ(Desktop.Dialog.Shown, 1);
    EXPECT_EQ(Desktop.Dialog.Url, "http://127.0.0.1/info.html");
    // The dialog shows the trusted comment that was verified.
    EXPECT_EQ(Desktop.Dialog.SignedComment, kComment);
    EXPECT_TRUE(Desktop.Messages.isEmpty());
    EXPECT_EQ(Desktop.Dialog.Captions,
              QStringList({"&OK", "&Cancel", "C&heck for updates in the future"}));
    EXPECT_TRUE(Desktop.Dialog.InitialCheck);
    EXPECT_EQ(ReadFile(TempFile()), kUpdateFile);
    // Each started entry joins the file path and the run parameters with a bar.
    EXPECT_EQ(Desktop.Started, QStringList({TempFile() + "|--update now"}));
    // With the options these tests set up, the file is both run and terminated.
    EXPECT_EQ(Desktop.TerminateRequests, 1);
    // The signature first: the user is asked only about a signed version.
    EXPECT_EQ(Server->RequestLines(),
              QStringList({"GET /info.html HTTP/1.0", "GET /update.bin.minisig HTTP/1.0",
                           "GET /update.bin HTTP/1.0"}));
}

TEST_F(WebUpdateCheckTest, NoNewerVersionEndsTheCheck) {
    // Installed equals offered, so the check stops with NoUpdateFound and no dialog.
    Update.ProductInfo().SetVersion("2.0");
    EXPECT_FALSE(Update.CheckForAnUpdate());
    EXPECT_EQ(Log.Events,
              QStringList({"BeforeGetInfo", "Download", "AfterGetInfo", "NoUpdateFound"}));
}

TEST_F(WebUpdateCheckTest, SkippedDialogCountsAsConsent) {
    // Turning the dialog off goes on as if the user had pressed OK.
    Update.OnBeforeShowInfo = [](TwuWebUpdate*, bool& showInfo, bool&) {
        showInfo = false;
    };
    EXPECT_TRUE(Update.CheckForAnUpdate());
    EXPECT_EQ(Desktop.DialogsCreated, 0);
    EXPECT_FALSE(Log.Events.join(',').contains("AfterShowInfo"));
    EXPECT_EQ(ReadFile(TempFile()), kUpdateFile);
}

TEST_F(WebUpdateCheckTest, DialogStartsWithTheOwnersCheckBoxStateAndReportsTheUsersChoice) {
    // The owner starts the check box cleared; the user ticks it, and the report says checked.
    Update.OnBeforeShowInfo = [](TwuWebUpdate*, bool&, bool& check) {
        check = false;
    };
    Update.InfoCaption().SetCheckForUpdate("Kontrolovat nadále aktualizace");
    Desktop.Dialog.UserTouchesCheck = true;
    Desktop.Dialog.UserCheck = true;
    EXPECT_TRUE(Update.CheckForAnUpdate());
    EXPECT_FALSE(Desktop.Dialog.InitialCheck);
    EXPECT_EQ(Desktop.Dialog.Captions.last(), "Kontrolovat nadále aktualizace");
    EXPECT_TRUE(Log.Events.contains("AfterShowInfo checked"));

    // The dialog is kept for the next check and shown again.
    Update.OnBeforeShowInfo = nullptr;
    Desktop.Dialog.UserCheck = false;
    // The first run left the client file in Temp; without overwrite, that file would stop the
    // second download.
    Update.SetOptions(uoOverwrite);
    EXPECT_TRUE(Update.CheckForAnUpdate());
    EXPECT_TRUE(Desktop.Dialog.InitialCheck);
    EXPECT_TRUE(Log.Events.contains("AfterShowInfo cleared"));
    // One dialog is created and shown twice; without the owner's handler it starts checked again.
    EXPECT_EQ(Desktop.DialogsCreated, 1);
    EXPECT_EQ(Desktop.Dialog.Shown, 2);
}

TEST_F(WebUpdateCheckTest, CancelInTheDialogDownloadsNothing) {
    Desktop.Dialog.Answer = false;
    EXPECT_FALSE(Update.CheckForAnUpdate());
    EXPECT_EQ(Log.Events.last(), "AfterShowInfo checked");
    EXPECT_FALSE(QFileInfo::exists(TempFile()));
    // The signature is fetched before the dialog, but the update file never is.
    EXPECT_EQ(Server->RequestLines(),
              QStringList({"GET /info.html HTTP/1.0", "GET /update.bin.minisig HTTP/1.0"}));
}

TEST_F(WebUpdateCheckTest, OwnerRefusingTheUpdateEndsTheCheck) {
    // The owner's veto stops the check before the dialog and before any file is written.
    Update.OnUpdateAvailable = [](TwuWebUpdate*, const QString&, const QString&, bool& canUpdate) {
        canUpdate = false;
    };
    EXPECT_FALSE(Update.CheckForAnUpdate());
    EXPECT_EQ(Desktop.Dialog.Shown, 0);
    EXPECT_FALSE(QFileInfo::exists(TempFile()));
}

TEST_F(WebUpdateCheckTest, TargetFolderIsUsedOnlyWhenItExists) {
    QTemporaryDir target;
    // Options are cleared, so nothing is run or terminated. A missing target folder falls back to
    // TMPDIR.
    Update.SetOptions({});
    Update.SetTargetFolder(target.path() + "/missing");
    EXPECT_TRUE(Update.CheckForAnUpdate());
    EXPECT_EQ(ReadFile(TempFile()), kUpdateFile);

    QString used;
    Update.OnAfterDownload = [&](TwuWebUpdate*, const QString& name) {
        used = name;
    };
    // An existing folder is used as is, with the client file name appended.
    Update.SetTargetFolder(target.path());
    EXPECT_TRUE(Update.CheckForAnUpdate());
    EXPECT_EQ(used, target.path() + "/velora_new.bin");
    EXPECT_EQ(ReadFile(used), kUpdateFile);
}

TEST_F(WebUpdateCheckTest, ReplacedFileNameIsTestedAndUsed) {
    QFile existing(TempFile());
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    // The handler sees the default path and swaps in a free name, so the existing-file event is
    // never raised.
    Update.OnGetClientFileName = [this](TwuWebUpdate*, QString& name) {
        EXPECT_EQ(name, TempFile());
        name = TempFile("renamed.bin");
    };
    EXPECT_TRUE(Update.CheckForAnUpdate());
    EXPECT_FALSE(Log.Events.contains("ClientFileExists"));
    EXPECT_EQ(ReadFile(TempFile("renamed.bin")), kUpdateFile);
    // The empty file at the default name is left untouched.
    EXPECT_TRUE(ReadFile(TempFile()).isEmpty());
}

TEST_F(WebUpdateCheckTest, ExistingFileIsKeptUnlessOverwriteIsAllowed) {
    QFile existing(TempFile());
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    existing.close();
    // Without a handler, an existing file with no overwrite ends the check right after the name is
    // chosen and leaves the old content.
    Update.OnClientFileExists = nullptr;
    EXPECT_FALSE(Update.CheckForAnUpdate());
    EXPECT_EQ(Log.Events.mid(Log.Events.indexOf("GetClientFileName")),
              QStringList({"GetClientFileName", "DownloadError"}));
    EXPECT_EQ(ReadFile(TempFile()), "old");

    Update.SetOptions(TwuUpdateOptions(uoRunUpdate) | uoOverwrite);
    EXPECT_TRUE(Update.CheckForAnUpdate());
    EXPECT_EQ(ReadFile(TempFile()), kUpdateFile);

    // The owner's answer wins over the option, and its new name is not tested again.
    Update.OnClientFileExists = [this](TwuWebUpdate*, QString& name, bool& overwrite) {
        EXPECT_TRUE(overwrite);
        overwrite = false;
        name = TempFile("other.bin");
    };
    EXPECT_FALSE(Update.CheckForAnUpdate());
    EXPECT_FALSE(QFileInfo::exists(TempFile("other.bin")));
}

TEST_F(WebUpdateCheckTest, RunAndTerminateFollowTheOptions) {
    struct TCase {
        TwuUpdateOptions Options;
        bool StartSucceeds;
        int Started;
        int Terminated;
        bool CannotExecute;
    };
    // Terminate alone does nothing without a run. A run that cannot start still asks to terminate
    // and reports CannotExecute last. The check itself succeeds in every row.
    const TCase cases[] = {
        {uoTerminate | uoOverwrite, true, 0, 0, false},
        {uoRunUpdate | uoOverwrite, true, 1, 0, false},
        {uoRunUpdate | uoTerminate | uoOverwrite, false, 1, 1, true},
        {uoOverwrite, true, 0, 0, false},
    };
    for (const TCase& c : cases) {
        Desktop.Started.clear();
        Desktop.TerminateRequests = 0;
        Desktop.StartSucceeds = c.StartSucceeds;
        Log.Events.clear();
        Update.SetOptions(c.Options);
        EXPECT_TRUE(Update.CheckForAnUpdate()) << c.Options.toInt();
        EXPECT_EQ(Desktop.Started.size(), c.Started) << c.Options.toInt();
        EXPECT_EQ(Desktop.TerminateRequests, c.Terminated) << c.Options.toInt();
        EXPECT_EQ(Log.Events.last() == "CannotExecute", c.CannotExecute) << c.Options.toInt();
    }
}

TEST_F(WebUpdateCheckTest, NestedCheckDuringATransferIsTurnedAway) {
    int nested = 0;
    // Called during the transfer's message passes: a nested check must return false at once and
    // log nothing.
    Desktop.DuringMessages = [&] {
        const qsizetype before = Log.Events.size();
        EXPECT_FALSE(Update.CheckForAnUpdate());
        EXPECT_EQ(Log.Events.size(), before);
        ++nested;
    };
    EXPECT_TRUE(Update.CheckForAnUpdate());
    // More than one pass shows the refusal held throughout the transfer, not only at its first
    // report.
    EXPECT_GT(nested, 1);
}

struct TFileCase {
    const char* Name;
    const char* Query;
};

class WebUpdateFileTest : public WebUpdateCheckTest,
                          public testing::WithParamInterface<TFileCase> {};

TEST_P(WebUpdateFileTest, MismatchedLengthFailsTheDownload) {
    // Only the update file's answer is bent; the named signature still covers the full 5003 bytes.
    Server->Put("info.html",
                SignatureNamed(InfoPage(QStringLiteral("/update.bin?") + GetParam().Query)));
    EXPECT_FALSE(Update.CheckForAnUpdate());
    const QStringList tail = Log.Events.mid(Log.Events.indexOf("BeforeDownload") + 1);
    ASSERT_GE(tail.size(), 2) << qPrintable(Log.Events.join(','));
    // DownloadError comes before AfterDownload: the failure is reported before the download phase
    // closes.
    EXPECT_EQ(tail.last(2), QStringList({"DownloadError", "AfterDownload"}));
    // Nothing of a failed download is left.
    EXPECT_FALSE(QFileInfo::exists(TempFile()));
    // Not even a hidden part file remains in the folder.
    EXPECT_EQ(QDir(Temp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList());
    EXPECT_TRUE(Desktop.Started.isEmpty());
}

// Cases announce 6000 or 4000 against 5003 real bytes, an announced size above the limit, an empty
// file and an error status; each one fails the download.
INSTANTIATE_TEST_SUITE_P(Cases, WebUpdateFileTest,
                         testing::Values(TFileCase{"NoLength", "length=none"},
                                         TFileCase{"LongerAnnounced", "length=6000"},
                                         TFileCase{"ShorterAnnounced", "length=4000"},
                                         TFileCase{"OverTheLimit", "length=536870913"},
                                         TFileCase{"Empty", "length=0"},
                                         TFileCase{"ErrorStatus", "status=404"}),
                         [](const auto& info) { return info.param.Name; });

TEST_F(WebUpdateCheckTest, UnreadableLengthEndsTheTransferWithoutAnEvent) {
    // A length with trailing letters and one too large for any integer both end the transfer
    // without DownloadError.
    for (const char* length : {"length=12x", "length=9999999999999999999999"}) {
        Log.Events.clear();
        Server->Put("info.html", SignatureNamed(InfoPage(QStringLiteral("/update.bin?") + length)));
        EXPECT_FALSE(Update.CheckForAnUpdate());
        ASSERT_GE(Log.Events.size(), 2);
        EXPECT_EQ(Log.Events.last(2), QStringList({"BeforeDownload", "AfterDownload"}));
    }
}

TEST_F(WebUpdateCheckTest, AbortFromOnDownloadStopsBeforeTheNextRead) {
    // The fixture sends the next piece only once the report of the one before
    // has aborted the transfer.
    Server->Put("info.html", InfoPage("/update.bin?piece=1000&gate=progress"));
    bool downloading = false;
    Update.OnBeforeDownload = [&](TwuWebUpdate*, const QString&) {
        downloading = true;
    };
    int reportsAfterAbort = 0;
    std::int32_t written = 0;
    // Ignores the page's progress. In the file phase it aborts on the first report and stores the
    // count the gated fixture waits for.
    Update.OnDownload = [&](TwuWebUpdate* sender, std::int32_t, std::int32_t downloaded) {
        if (!downloading)
            return;
        ++reportsAfterAbort;
        written = downloaded;
        sender->Abort();
        Server->Put("progress", QByteArray::number(downloaded));
    };
    Log.Events.clear();
    Update.OnDownloadError = [&](TwuWebUpdate*) {
        Log.Add("DownloadError");
    };
    EXPECT_FALSE(Update.CheckForAnUpdate());
    // Exactly one report arrives: the abort took effect before another read.
    EXPECT_EQ(reportsAfterAbort, 1);
    // An abort is not an error.
    EXPECT_FALSE(Log.Events.contains("DownloadError"));
    EXPECT_EQ(Log.Events.last(), "AfterDownload");
    EXPECT_GT(written, 0);
    EXPECT_LT(written, kUpdateFile.size());
    EXPECT_FALSE(QFileInfo::exists(TempFile())) << "nothing of an aborted download stays";

    // An abort while nothing is transferred does not touch the next transfer.
    Update.Abort();
    Server->Put("info.html", InfoPage("/update.bin"));
    Update.OnDownload = nullptr;
    Update.SetOptions(uoOverwrite);
    EXPECT_TRUE(Update.CheckForAnUpdate());
}

TEST_F(WebUpdateCheckTest, FileThatCannotBeCreatedFailsWithoutAnError) {
    // An empty client file name cannot be created; the download phase opens and closes without
    // DownloadError.
    Server->Put("info.html", InfoPage("/update.bin").replace("velora_new.bin", ""));
    EXPECT_FALSE(Update.CheckForAnUpdate());
    EXPECT_EQ(Log.Events.last(2), QStringList({"BeforeDownload", "AfterDownload"}));
}

TEST_F(WebUpdateCheckTest, PageCannotPlaceTheFileOutsideTheFolder) {
    QTemporaryDir target;
    ASSERT_TRUE(QDir(target.path()).mkdir("inner"));
    Update.SetTargetFolder(target.path() + "/inner/");
    // A ../ in the page's file name is not followed: the file stays inside the target folder.
    Server->Put("info.html", InfoPage("/update.bin").replace("velora_new.bin", "../escaped.bin"));
    QString used;
    Update.OnGetClientFileName = [&](TwuWebUpdate*, QString& name) {
        used = name;
    };
    EXPECT_TRUE(Update.CheckForAnUpdate());
    EXPECT_EQ(used, target.path() + "/inner/escaped.bin");
    EXPECT_FALSE(QFileInfo::exists(target.path() + "/escaped.bin"));
}

TEST_F(WebUpdateCheckTest, HandlerErrorInsideATransferFailsItQuietly) {
    // Throwing on the first report ends the page fetch quietly: no Download event and no message
    // pass, and the check fails with DownloadError.
    Update.OnDownload = [](TwuWebUpdate*, std::int32_t, std::int32_t) {
        throw std::runtime_error("handler failed");
    };
    EXPECT_FALSE(Update.CheckForAnUpdate());
    EXPECT_EQ(Log.Events, QStringList({"BeforeGetInfo", "AfterGetInfo", "DownloadError"}));
    EXPECT_EQ(Desktop.MessagesProcessed, 0);
}

TEST_F(WebUpdateCheckTest, HandlerErrorOutsideATransferReachesTheCaller) {
    Update.OnAfterGetInfo = [](TwuWebUpdate*) {
        throw std::runtime_error("owner failed");
    };
    // Outside a transfer, the owner's exception reaches the caller, Active is reset, and the next
    // check succeeds.
    EXPECT_THROW(Update.CheckForAnUpdate(), std::runtime_error);
    EXPECT_FALSE(Update.Active());
    Update.OnAfterGetInfo = nullptr;
    Update.SetOptions({});
    EXPECT_TRUE(Update.CheckForAnUpdate());
}

// --- signatures ---

TEST_F(WebUpdateCheckTest, OnlyTheSignedReleaseIsFetchedAndPutInPlace) {
    TMinisignTestKey other;
    QByteArray tampered = kUpdateFile;
    tampered[100] = 'x';
    const QByteArray good = Key.Sign(kUpdateFile, kComment);
    const QString unreadable = QStringLiteral("Aktualizace nebyla stažena: její podpis se "
                                              "nepodařilo načíst.");
    const QString invalid = QStringLiteral("Aktualizace nebyla stažena: její podpis není platný.");
    // Missing or unreadable signatures, another key and a changed comment are all refused before
    // any file is fetched. Only the tampered file is fetched, and it is then refused on its
    // content.
    struct Case {
        const char* Name;
        QByteArray File;
        std::optional<QByteArray> Signature; // nullopt: none on the server
        bool Fetched;                        // the update file was requested
        bool Installed;
        QString Message; // what the user is told, before anything is fetched
    } cases[] = {
        {"signed", kUpdateFile, good, true, true, {}},
        {"signed a later version",
         kUpdateFile,
         Key.Sign(kUpdateFile, "Velora 3.1"),
         true,
         true,
         {}},
        {"tampered file", tampered, good, true, false, {}},
        {"unsigned", kUpdateFile, std::nullopt, false, false, unreadable},
        {"legacy form", kUpdateFile, Key.Sign(kUpdateFile, kComment, true), false, false,
         unreadable},
        {"truncated signature", kUpdateFile, good.left(good.size() - 20), false, false, unreadable},
        {"another key", kUpdateFile, other.Sign(kUpdateFile, kComment), false, false, invalid},
        {"changed trusted comment", kUpdateFile, QByteArray(good).replace("2.0", "2.1"), false,
         false, invalid},
        {"no version named", kUpdateFile, Key.Sign(kUpdateFile, "timestamp:1 file:update.bin"),
         false, false,
         QStringLiteral("Aktualizace nebyla stažena: její podpis neuvádí verzi programu.")},
        {"the installed version", kUpdateFile, Key.Sign(kUpdateFile, "Velora 1.0"), false, false,
         QStringLiteral("Aktualizace nebyla stažena: podepsaná verze 1.0 není novější než "
                        "nainstalovaná verze 1.0.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts clean: no client file, events, messages or log. The signature is
        // removed so that the unsigned case truly has none.
        QFile::remove(TempFile());
        Log.Events.clear();
        Desktop.Messages.clear();
        Server->ClearLog();
        Server->Put("update.bin", c.File);
        QFile::remove(QDir(Server->Root()).filePath("update.bin.minisig"));
        if (c.Signature)
            Server->Put("update.bin.minisig", *c.Signature);
        EXPECT_EQ(Update.CheckForAnUpdate(), c.Installed);
        EXPECT_EQ(Server->RequestLines().contains("GET /update.bin HTTP/1.0"), c.Fetched);
        // The user is told only about refusals made before the download; a tampered file found
        // after it produces no message.
        EXPECT_EQ(Desktop.Messages, c.Message.isEmpty() ? QStringList() : QStringList{c.Message});
        EXPECT_EQ(ReadFile(TempFile()), c.Installed ? c.File : QByteArray());
        EXPECT_EQ(Desktop.Started.size(), c.Installed ? 1 : 0);
        EXPECT_EQ(Log.Events.contains("DownloadError"), !c.Installed);
        // The dialog sits between the signature check and the file fetch, so it appears exactly
        // when the file was fetched.
        EXPECT_EQ(Log.Events.join(',').contains("ShowInfo"), c.Fetched);
        EXPECT_EQ(
            QDir(Temp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
            c.Installed ? QStringList{"velora_new.bin"} : QStringList());
        Desktop.Started.clear();
    }
}

TEST_F(WebUpdateCheckTest, OlderSignedReleaseIsRefusedBeforeAnyDownloadAndTheUserIsTold) {
    // The page is not signed: it may offer anything. The signature is a
    // genuine one, of an older release.
    Update.ProductInfo().SetVersion("2.0");
    // The page offers 3.0, but the genuine signature names 1.5, older than the installed 2.0.
    Server->Put("info.html", InfoPage("/update.bin", "3.0"));
    Server->Put("update.bin.minisig", Key.Sign(kUpdateFile, "Velora 1.5 2025-06-01"));
    EXPECT_FALSE(Update.CheckForAnUpdate());
    EXPECT_EQ(Server->RequestLines(),
              QStringList({"GET /info.html HTTP/1.0", "GET /update.bin.minisig HTTP/1.0"}));
    EXPECT_EQ(Desktop.Messages, QStringList{"Aktualizace nebyla stažena: podepsaná verze 1.5 "
                                            "není novější než nainstalovaná verze 2.0."});
    EXPECT_EQ(Desktop.Dialog.Shown, 0);
    EXPECT_EQ(Log.Events.last(2), QStringList({"UpdateAvailable 2.0 3.0", "DownloadError"}));
    // The refusal is kept on SignedRelease for the owner to read.
    EXPECT_EQ(Update.SignedRelease().Refusal(), TwuReleaseRefusal::NotNewer);
    EXPECT_TRUE(Update.TrustedComment().isEmpty()) << "only an accepted release's comment is shown";
    EXPECT_TRUE(Desktop.Started.isEmpty());
}

TEST_F(WebUpdateCheckTest, FileMustCarryTheSignatureThatWasCheckedBeforehand) {
    const QByteArray older = QByteArray(3000, 'o');
    // Options are cleared, so an accepted file would only be saved, not run.
    Update.SetOptions({});
    // Between the check and the download the server swaps in the signed file
    // of another release, and its signature.
    Update.OnBeforeDownload = [&](TwuWebUpdate*, const QString&) {
        Server->Put("update.bin", older);
        // A genuine signature of a genuine file, but not of the release checked before the dialog.
        Server->Put("update.bin.minisig", Key.Sign(older, "Velora 1.9"));
    };
    EXPECT_FALSE(Update.CheckForAnUpdate());
    EXPECT_FALSE(QFileInfo::exists(TempFile()));

    // A signature fetched again after the check must still be the one checked.
    Server->Put("update.bin", kUpdateFile);
    Server->Put("update.bin.minisig", Key.Sign(kUpdateFile, kComment));
    // A fresh signature whose comment differs from the one checked must be refused, even though it
    // is valid for the file.
    Update.OnBeforeDownload = [&](TwuWebUpdate* sender, const QString&) {
        Server->Put("update.bin.minisig", Key.Sign(kUpdateFile, "Velora 2.0 again"));
        sender->FetchSignature();
    };
    EXPECT_FALSE(Update.CheckForAnUpdate());
    EXPECT_FALSE(QFileInfo::exists(TempFile()));
}

TEST_F(WebUpdateCheckTest, SignatureNamedOnThePageIsUsedAndItsCommentRead) {
    Server->Put("sig.txt", Key.Sign(kUpdateFile, "Velora 2.0 podepsala firma"));
    // The default signature path holds junk, so success shows the named signature was used.
    Server->Put("update.bin.minisig", "not a signature");
    Server->Put("info.html", InfoPage("/update.bin") + Meta("wuSignature", "/sig.txt"));
    EXPECT_TRUE(Update.CheckForAnUpdate());
    EXPECT_EQ(Update.SignatureURL(), "/sig.txt");
    EXPECT_EQ(Update.TrustedComment(), "Velora 2.0 podepsala firma");
}

TEST_F(WebUpdateCheckTest, WithoutAPublicKeyNothingIsFetched) {
    // Cases are an empty key and a malformed one: the page is fetched and nothing more, and the
    // user gets one message.
    for (const QByteArray& key : {QByteArray(), QByteArray("RWQ-not-a-key")}) {
        Server->ClearLog();
        Desktop.Messages.clear();
        Update.SetPublicKey(key);
        EXPECT_FALSE(Update.HasPublicKey());
        EXPECT_FALSE(Update.CheckForAnUpdate());
        EXPECT_EQ(Server->RequestLines(), QStringList{"GET /info.html HTTP/1.0"});
        EXPECT_EQ(Desktop.Messages.size(), 1);
        EXPECT_FALSE(QFileInfo::exists(TempFile()));
    }
}

// --- answers that are not what was asked for ---

TEST_F(WebUpdateCheckTest, MissingDownloadAddressIsAnErrorAndFetchesNothing) {
    // The download META is removed entirely rather than left empty.
    Server->Put("info.html",
                InfoPage("").replace("<META NAME=\"wuDownload\" CONTENT=\"\">\r\n", ""));
    EXPECT_FALSE(Update.CheckForAnUpdate());
    EXPECT_TRUE(Log.Events.contains("DownloadError"));
    EXPECT_FALSE(Log.Events.join(',').contains("BeforeDownload"));
    EXPECT_EQ(Server->RequestLines(), QStringList{"GET /info.html HTTP/1.0"});
}

TEST_F(WebUpdateCheckTest, BodyLongerThanAnnouncedIsNeverWrittenBeyondTheLength) {
    const QByteArray big(200000, 'b');
    Server->Put("big.bin", big);
    // The signature matches the first 10 bytes, which is the announced length.
    Server->Put("big.bin.minisig", Key.Sign(big.left(10), kComment));
    Server->Put("info.html", InfoPage("/big.bin?length=10"));
    qint64 largest = 0;
    bool file = false;
    Update.OnBeforeDownload = [&](TwuWebUpdate*, const QString&) {
        file = true;
    };
    Update.OnDownload = [&](TwuWebUpdate*, std::int32_t, std::int32_t downloaded) {
        if (file)
            largest = std::max<qint64>(largest, downloaded);
    };
    // Nothing past 10 bytes is reported, and the failed download leaves no file.
    EXPECT_FALSE(Update.CheckForAnUpdate());
    EXPECT_LE(largest, 10);
    EXPECT_FALSE(QFileInfo::exists(TempFile()));
}

// --- the window stays alive ---

// A server that takes connections and never answers.
class TSilentServer {
public:
    TSilentServer() {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Port 0 lets the system choose; getsockname below reads back the port it picked.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(FSocket, 8);
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &size);
        // The listen backlog completes connections without any accept, so the client connects and
        // then waits for an answer that never comes.
        FPort = ntohs(address.sin_port);
    }
    ~TSilentServer() { ::close(FSocket); }
    quint16 Port() const { return FPort; }

private:
    int FSocket = -1;
    quint16 FPort = 0;
};

TEST_F(WebUpdateCheckTest, TimersRunWhileTheServerIsSilentAndAbortEndsTheCheck) {
    TSilentServer silent;
    Update.SetHTTPPort(silent.Port());
    int ticks = 0;
    QTimer timer;
    // Ticks every 10 ms; reaching 20 ticks shows the event loop ran while the check waited.
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // The check waits for the page meanwhile; after a few ticks the user gives up.
        if (++ticks == 20)
            Update.Abort();
    });
    timer.start();
    EXPECT_FALSE(Update.CheckForAnUpdate());
    EXPECT_GE(ticks, 20);
    // No progress was ever reported, since the page never arrived.
    EXPECT_FALSE(Log.Events.join(',').contains("Download,"));
    EXPECT_EQ(Log.Events.first(), "BeforeGetInfo");
    // The aborted page fetch still closes with AfterGetInfo.
    EXPECT_TRUE(Log.Events.contains("AfterGetInfo"));
}

} // namespace
