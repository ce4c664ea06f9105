/*
 * Exercises the HTTP layer behind the self-update download, wuHttpGet and wuHttpGetToFile, against
 * one fixture server shared by the suite, whose query parameters shape each answer: the status,
 * the announced length, or an endless body. Each SetUp clears the server's log and puts a
 * 70000-byte body at file.bin. It also prepares a request and handlers that record every response
 * head and every chunk. The plain tests check the headers sent, failures, proxy bypass and handler
 * control. The file tests stream into a TwuDownloadFile under a byte limit and compare the bytes
 * on disk with the announced length, the limit and the reported progress.
 */
#include "wuHttp.h"

#include "HttpFixture.h"
#include "wuDownloadFile.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers keep freed memory aside and shadow what is touched, so the
// process's memory says nothing about what the code holds.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A line of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when missing.
qint64 StatusKiB(const QByteArray& name) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A matching line reads like "VmRSS:   1234 kB". The text after the name and colon is trimmed
    // and split on spaces, and its first word parses to 1234. Requiring the colon right after the
    // name means only the exact field matches, not one whose name merely starts the same way.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts the peak resident size (VmHWM) afresh from the current one.
bool ResetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // True only when the file opened for writing and its one byte was accepted. On false the
    // memory test skips rather than read a peak left over from earlier work.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// The layer set up as the program's own self-update download uses it: its
// own headers, no proxy, an error status is a failure, progress from the
// announced length and the chunks.
class WebUpdateHttpTest : public testing::Test {
protected:
    // One server serves every test in the suite, so SetUp clears its log and puts the body again
    // each time.
    static void SetUpTestSuite() { Server = new THttpFixture; }
    static void TearDownTestSuite() {
        delete Server;
        Server = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(Server->Port(), 0);
        Server->ClearLog();
        Server->Put("file.bin", Body);
        Request.UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
        Request.Accept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
        Request.UseProxyEnvironment = false;
        // An error status must end the request as not completed; the ErrorStatus cases below
        // depend on it.
        Request.FailOnHttpError = true;
        // Each response head is recorded and the transfer is allowed to go on. The count of
        // records shows whether a request answered exactly once.
        Handlers.OnResponse = [this](const TwuHttpResponse& response) {
            Responses << response;
            return true;
        };
        Handlers.OnData = [this](const char* data, std::size_t size) {
            Received.append(data, static_cast<qsizetype>(size));
            ++Chunks;
            return true;
        };
    }

    static THttpFixture* Server;
    const QByteArray Body = QByteArray(70000, 'b');
    TwuHttpRequest Request;
    TwuHttpHandlers Handlers;
    QList<TwuHttpResponse> Responses;
    QByteArray Received;
    int Chunks = 0;
};

THttpFixture* WebUpdateHttpTest::Server = nullptr;

TEST_F(WebUpdateHttpTest, DownloadSendsItsOwnHeadersAndReportsLengthAndBody) {
    Request.Url = Server->Url("/file.bin");
    const TwuHttpResult result = wuHttpGet(Request, Handlers);
    EXPECT_TRUE(result.Completed) << qPrintable(result.Error);
    ASSERT_EQ(Responses.size(), 1);
    EXPECT_EQ(Responses[0].Status, 200);
    // The announced length is compared as header text, here "70000", not as a number.
    EXPECT_EQ(Responses[0].ContentLength, QByteArray::number(Body.size()));
    EXPECT_EQ(Received, Body);
    const QString log = Server->Log();
    EXPECT_TRUE(log.startsWith("GET /file.bin HTTP/1.1\n")) << qPrintable(log);
    EXPECT_TRUE(log.contains("User-Agent: Mozilla/3.0 (compatible; Indy Library)\n"));
    EXPECT_TRUE(
        log.contains("Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\n"));
    EXPECT_FALSE(log.contains("Pragma"));
}

TEST_F(WebUpdateHttpTest, ErrorStatusOrBrokenBodyIsAFailure) {
    // Three ways to fail: a path the server lacks, a forced 500, and the 70000-byte body announced
    // as 80000, so the connection ends 10000 bytes early. Each still yields exactly one response
    // head.
    for (const char* path : {"/missing.bin", "/file.bin?status=500", "/file.bin?length=80000"}) {
        Responses.clear();
        Request.Url = Server->Url(QString::fromLatin1(path));
        const TwuHttpResult result = wuHttpGet(Request, Handlers);
        EXPECT_FALSE(result.Completed) << path;
        EXPECT_FALSE(result.Error.isEmpty()) << path;
        EXPECT_EQ(Responses.size(), 1) << path;
    }
}

TEST_F(WebUpdateHttpTest, ProxyEnvironmentCanBeIgnored) {
    const QByteArray old = qgetenv("http_proxy");
    const QByteArray oldNo = qgetenv("no_proxy");
    // A proxy that does not exist: only a direct connection can succeed.
    qputenv("http_proxy", "http://127.0.0.1:9");
    qunsetenv("no_proxy");
    Request.Url = Server->Url("/file.bin");
    const TwuHttpResult result = wuHttpGet(Request, Handlers);
    qputenv("http_proxy", old);
    qputenv("no_proxy", oldNo);
    EXPECT_TRUE(result.Completed) << qPrintable(result.Error);
}

TEST_F(WebUpdateHttpTest, HandlersCanStopOrThrow) {
    Request.Url = Server->Url("/file.bin");
    // With at most 100 bytes per call the 70000-byte body needs at least 700 calls, so stopping on
    // the third is far from the end.
    Request.MaxChunk = 100;
    Handlers.OnData = [this](const char*, std::size_t size) {
        EXPECT_LE(size, 100u);
        // Chunks becomes 1 and 2 with true returned, then 3 with false, so the layer must stop
        // right after the third call.
        return ++Chunks < 3;
    };
    TwuHttpResult result = wuHttpGet(Request, Handlers);
    EXPECT_TRUE(result.Stopped);
    EXPECT_FALSE(result.Completed);
    EXPECT_EQ(Chunks, 3);

    Handlers.OnData = [](const char*, std::size_t) -> bool {
        throw std::runtime_error("disk");
    };
    // A handler's exception leaves wuHttpGet as that exception, not as an Error text in a result.
    EXPECT_THROW(wuHttpGet(Request, Handlers), std::runtime_error);
}

TEST_F(WebUpdateHttpTest, NoServerStillAnswersOnceWithoutAResponse) {
    quint16 closedPort = 0;
    {
        THttpFixture gone;
        closedPort = gone.Port();
    }
    Request.Url = QStringLiteral("http://127.0.0.1:%1/file.bin").arg(closedPort);
    const TwuHttpResult result = wuHttpGet(Request, Handlers);
    EXPECT_FALSE(result.Completed);
    // Even without a connection the response handler is called once, marked as never received and
    // without a length.
    ASSERT_EQ(Responses.size(), 1);
    EXPECT_FALSE(Responses[0].Received);
    EXPECT_FALSE(Responses[0].ContentLength.has_value());
}

// --- streamed into a file, with a limit ---

struct TFileCase {
    const char* Name;
    const char* Path;
    qint64 Limit;
    bool Completed;
    bool TooLong;
    bool Opened; // a file was started at all
};

class WebUpdateHttpFileTest : public WebUpdateHttpTest,
                              public testing::WithParamInterface<TFileCase> {};

TEST_P(WebUpdateHttpFileTest, BodyIsBoundedByTheSmallerOfItsLengthAndTheLimit) {
    const TFileCase& c = GetParam();
    QTemporaryDir folder;
    TwuDownloadFile file(folder.filePath(QStringLiteral("velora_new")));
    Request.Url = Server->Url(QString::fromLatin1(c.Path));
    // Read to the end of the connection, so that a longer body shows.
    Request.IgnoreContentLength = true;
    // -2 marks that OnBegin was never called; the bound below treats any negative length it
    // reports as unknown.
    qint64 begun = -2;
    qint64 progress = 0;
    TwuHttpFileHandlers handlers;
    handlers.OnBegin = [&](qint64 length) {
        begun = length;
    };
    handlers.OnProgress = [&](qint64 received) {
        EXPECT_GT(received, progress);
        progress = received;
    };
    const TwuHttpResult result = wuHttpGetToFile(Request, file, handlers, c.Limit);
    EXPECT_EQ(result.Completed, c.Completed) << qPrintable(result.Error);
    EXPECT_EQ(result.TooLong, c.TooLong);
    EXPECT_EQ(result.Error.isEmpty(), c.Completed) << qPrintable(result.Error);
    // The case announcing more than the limit and the error status are both refused before any
    // part file exists.
    EXPECT_EQ(!file.PartPath().isEmpty(), c.Opened);
    if (!c.Opened)
        return;
    EXPECT_NE(begun, -2);
    ASSERT_TRUE(file.Flush());
    const qint64 written = QFileInfo(file.PartPath()).size();
    // The file may not pass the smaller of the limit and the announced length. LongerThanAnnounced
    // allows min(1048576, 1000) = 1000 bytes, while NoLengthOverTheLimit has no length and so
    // allows its 50000-byte limit.
    EXPECT_LE(written, std::min<qint64>(c.Limit, begun < 0 ? c.Limit : begun));
    EXPECT_EQ(written, progress);
    if (c.Completed) {
        QFile part(file.PartPath());
        ASSERT_TRUE(part.open(QIODevice::ReadOnly));
        EXPECT_EQ(part.readAll(), Body);
    }
}

// ShorterThanAnnounced fails without being too long: the body ends 10000 bytes before its
// announced 80000.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebUpdateHttpFileTest,
    testing::Values(
        TFileCase{"Whole", "/file.bin", 1 << 20, true, false, true},
        TFileCase{"AtTheLimit", "/file.bin", 70000, true, false, true},
        TFileCase{"AnnouncedOverTheLimit", "/file.bin", 69999, false, true, false},
        TFileCase{"LongerThanAnnounced", "/file.bin?length=1000", 1 << 20, false, true, true},
        TFileCase{"NoLengthOverTheLimit", "/file.bin?length=none", 50000, false, true, true},
        TFileCase{"NoLengthWithinTheLimit", "/file.bin?length=none", 70000, true, false, true},
        TFileCase{"ShorterThanAnnounced", "/file.bin?length=80000", 1 << 20, false, false, true},
        TFileCase{"ErrorStatus", "/file.bin?status=404", 1 << 20, false, false, false}),
    [](const auto& info) { return info.param.Name; });

TEST_F(WebUpdateHttpTest, EndlessBodyIsCutAtTheLimit) {
    QTemporaryDir folder;
    TwuDownloadFile file(folder.filePath(QStringLiteral("velora_new")));
    Request.Url = Server->Url("/file.bin?length=none&endless=1");
    const qint64 limit = 8 * 1024 * 1024;
    const TwuHttpResult result = wuHttpGetToFile(Request, file, {}, limit);
    EXPECT_FALSE(result.Completed);
    EXPECT_TRUE(result.TooLong);
    EXPECT_TRUE(result.Error.contains(QString::number(limit))) << qPrintable(result.Error);
    ASSERT_TRUE(file.Flush());
    EXPECT_LE(QFileInfo(file.PartPath()).size(), limit);
    // More than half the limit on disk shows the cut came near the limit, not at the first piece.
    EXPECT_GT(QFileInfo(file.PartPath()).size(), limit / 2);
}

TEST_F(WebUpdateHttpTest, EndlessBodyKeepsMemoryFlat) {
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer's own memory hides what the code holds";
    if (!ResetPeakMemory())
        GTEST_SKIP() << "the kernel does not let the peak memory be reset";
    QTemporaryDir folder;
    TwuDownloadFile file(folder.filePath(QStringLiteral("velora_new")));
    Request.Url = Server->Url("/file.bin?length=none&endless=1");
    const qint64 limit = 160 * 1024 * 1024;
    const qint64 before = StatusKiB("VmRSS");
    const TwuHttpResult result = wuHttpGetToFile(Request, file, {}, limit);
    // Peak since the reset minus the size before, converted from KiB to bytes. A start of 50000
    // KiB and a peak of 60000 KiB give 10240000 bytes, well under the 41943040 allowed.
    const qint64 grown = (StatusKiB("VmHWM") - before) * 1024;
    EXPECT_TRUE(result.TooLong);
    ASSERT_TRUE(file.Flush());
    EXPECT_GT(QFileInfo(file.PartPath()).size(), limit / 2) << "the body did stream";
    // What is in flight at once: the worker's queue, a few pieces, the file's
    // gathering buffer; nothing of the body as a whole.
    EXPECT_LT(grown, 40 * 1024 * 1024) << "grew by " << grown << " bytes";
}

} // namespace
