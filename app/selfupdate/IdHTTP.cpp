/*
 * Performs the self-update GET with fixed request headers, streaming the body into a
 * TwuDownloadFile and turning the HTTP layer's begin and progress callbacks into the client's
 * OnWorkBegin, OnWork and OnWorkEnd events.
 */
#include "IdHTTP.h"

#include "wuHttp.h"

#include <stdexcept>

namespace {

// Raises OnWorkEnd when the transfer leaves, also by an exception.
class TWorkScope {
public:
    TWorkScope(TIdHTTP* sender, const TWorkEndEvent& end) : FSender(sender), FEnd(end) {}
    ~TWorkScope() {
        // Nothing was begun when the connection failed before the headers arrived, so no end event
        // is raised then.
        if (FBegun && FEnd)
            FEnd(FSender, wmRead);
    }
    TWorkScope(const TWorkScope&) = delete;
    TWorkScope& operator=(const TWorkScope&) = delete;
    void Begun() { FBegun = true; }

private:
    TIdHTTP* FSender;
    // Held by reference, so OnWorkEnd is read when the scope ends, not when it is made.
    const TWorkEndEvent& FEnd;
    bool FBegun = false;
};

} // namespace

void TIdHTTP::Get(const QString& URL, TwuDownloadFile& file) {
    TwuHttpRequest request;
    request.Url = URL;
    request.UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
    request.Accept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
    request.UseProxyEnvironment = false;
    request.FollowRedirects = false;
    request.CaFile = FCaFile;

    TWorkScope work(this, OnWorkEnd);
    TwuHttpFileHandlers handlers;
    handlers.OnBegin = [&](qint64 length) {
        work.Begun();
        if (OnWorkBegin)
            OnWorkBegin(this, wmRead, length < 0 ? 0 : length);
    };
    handlers.OnProgress = [&](qint64 received) {
        if (OnWork)
            OnWork(this, wmRead, received);
    };
    const TwuHttpResult result = wuHttpGetToFile(request, file, handlers);
    // The throw happens while work is still in scope, so OnWorkEnd still fires during unwinding.
    if (!result.Completed)
        throw std::runtime_error(
            QStringLiteral("Stahování %1 selhalo: %2").arg(URL, result.Error).toStdString());
}
