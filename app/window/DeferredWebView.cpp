/*
 * Keeps the latest Navigate or ShowHtml request until Create builds the view through FMake, then
 * replays it; once the view exists, requests pass straight through. Only the latest request is
 * kept. WatchLoading tracks the load a Navigate started and reports it to OnLoadFailed when it
 * ends in failure.
 */
#include "DeferredWebView.h"

#include "WebPage.h"

#include <QUrl>
#include <utility>

TDeferredWebView::TDeferredWebView(std::function<TWebPage*()> make, QObject* parent)
    : QObject(parent), FMake(std::move(make)) {}

void TDeferredWebView::Navigate(const QString& url) {
    // A null url is turned into an empty one, because a null FNavigated means no navigation is
    // pending.
    FNavigated = url.isNull() ? QStringLiteral("") : url;
    FNavigationStarted = false;
    FKept = TRequest::Url;
    FKeptText = url;
    LoadKept();
}

void TDeferredWebView::ShowHtml(const QString& html) {
    // Clearing it keeps the HTML load from being reported as a failed navigation.
    FNavigated = QString();
    FKept = TRequest::Html;
    FKeptText = html;
    LoadKept();
}

void TDeferredWebView::Create() {
    if (FView)
        return;
    FView = FMake();
    WatchLoading();
    LoadKept();
}

void TDeferredWebView::LoadKept() {
    if (!FView)
        return;
    // Taken out with exchange, so each request is replayed only once.
    const TRequest kept = std::exchange(FKept, TRequest::None);
    const QString text = std::exchange(FKeptText, QString());
    if (kept == TRequest::Url)
        FView->Navigate(QUrl(text));
    else if (kept == TRequest::Html)
        FView->ShowHtml(text);
}

void TDeferredWebView::WatchLoading() {
    // Only the load that Navigate started counts: one it cut short ends too,
    // but before the new one starts.
    FView->OnLoadStarted = [this] {
        if (!FNavigated.isNull())
            FNavigationStarted = true;
    };
    FView->OnLoadEnded = [this](bool failed) {
        // Ignored when no navigation is pending or its load has not started, as when a load it cut
        // short ends first.
        if (FNavigated.isNull() || !FNavigationStarted)
            return;
        // Cleared here, so each navigation is reported at most once.
        const QString url = std::exchange(FNavigated, QString());
        FNavigationStarted = false;
        if (failed && OnLoadFailed)
            OnLoadFailed(url);
    };
}
