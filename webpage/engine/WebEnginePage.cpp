#include "WebEnginePage.h"

#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

TWebEnginePage::TWebEnginePage(QWidget* parent) : TWebPage(parent) {
    FView = new QWebEngineView(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FView);
    setFocusProxy(FView);

    connect(FView->page(), &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) {
                if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
                    if (OnLoadStarted)
                        OnLoadStarted();
                } else if (OnLoadEnded) {
                    OnLoadEnded(
                        info.status() == QWebEngineLoadingInfo::LoadFailedStatus ||
                        (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain &&
                         info.errorCode() >= 400));
                }
                Changed();
            });
    connect(FView, &QWebEngineView::urlChanged, this, [this] { Changed(); });
    connect(FView, &QWebEngineView::titleChanged, this, [this] { Changed(); });
}

TWebEnginePage::~TWebEnginePage() {
    // Before the events go: the view may still tell of its load as it ends.
    delete FView;
}

void TWebEnginePage::Navigate(const QUrl& url) {
    FView->setUrl(url);
}

void TWebEnginePage::ShowHtml(const QString& html) {
    FView->setHtml(html);
}

void TWebEnginePage::Back() {
    FView->back();
}

void TWebEnginePage::Forward() {
    FView->forward();
}

void TWebEnginePage::Reload() {
    FView->reload();
}

bool TWebEnginePage::CanGoBack() const {
    return FView->history()->canGoBack();
}

bool TWebEnginePage::CanGoForward() const {
    return FView->history()->canGoForward();
}

QUrl TWebEnginePage::Url() const {
    return FView->url();
}

QString TWebEnginePage::Title() const {
    return FView->title();
}

void TWebEnginePage::Changed() {
    if (OnChanged)
        OnChanged();
}
