#pragma once

#include "WebPage.h"

class QWebEngineView;

// TWebPage drawn by Qt WebEngine, with its context menu in Czech (WebMenu.h).
class TWebEnginePage final : public TWebPage {
public:
    explicit TWebEnginePage(QWidget* parent = nullptr);
    ~TWebEnginePage() override;

    void Navigate(const QUrl& url) override;
    void ShowHtml(const QString& html) override;
    void Back() override;
    void Forward() override;
    void Reload() override;
    bool CanGoBack() const override;
    bool CanGoForward() const override;
    QUrl Url() const override;
    QString Title() const override;

private:
    void Changed();

    QWebEngineView* FView = nullptr;
};
