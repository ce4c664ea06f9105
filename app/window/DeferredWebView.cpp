#include "DeferredWebView.h"

#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <utility>

TDeferredWebView::TDeferredWebView(std::function<QWebEngineView*()> make, QObject* parent)
    : QObject(parent), FMake(std::move(make)) {}

void TDeferredWebView::Navigate(const QString& url) {
    FNavigated = url.isNull() ? QStringLiteral("") : url;
    FNavigationStarted = false;
    FKept = TRequest::Url;
    FKeptText = url;
    LoadKept();
}

void TDeferredWebView::ShowHtml(const QString& html) {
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
    const TRequest kept = std::exchange(FKept, TRequest::None);
    const QString text = std::exchange(FKeptText, QString());
    if (kept == TRequest::Url)
        FView->load(QUrl(text));
    else if (kept == TRequest::Html)
        FView->setHtml(text);
}

void TDeferredWebView::WatchLoading() {
    // Only the load that Navigate started counts: one it cut short ends too,
    // but before the new one starts.
    connect(FView->page(), &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) {
                if (FNavigated.isNull())
                    return;
                if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
                    FNavigationStarted = true;
                    return;
                }
                if (!FNavigationStarted)
                    return;
                const QString url = std::exchange(FNavigated, QString());
                FNavigationStarted = false;
                const bool failed =
                    info.status() == QWebEngineLoadingInfo::LoadFailedStatus ||
                    (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain &&
                     info.errorCode() >= 400);
                if (failed && OnLoadFailed)
                    OnLoadFailed(url);
            });
}
