#pragma once

#include <QObject>
#include <QString>
#include <functional>

class TWebPage;

// The main window's web view as the logic drives it. The browser (the view, its page, the
// web engine's module and helper processes, some hundred MiB) is made only by Create, when a
// page is to be seen; until then the last Navigate or ShowHtml is kept, and Create loads it.
// A program started hidden in the tray thus idles without a browser.
//
// Once made, the view stays. Releasing it after the window has long been hidden would end
// only the page's own process: the web engine's other helpers and its state in this process
// stay until the program ends, so most of the cost would remain, while the page the user
// left (a half-filled form in the CRM) would be gone.
class TDeferredWebView : public QObject {
public:
    // make: puts a new view in its place in the window; called once, by the first Create.
    explicit TDeferredWebView(std::function<TWebPage*()> make, QObject* parent = nullptr);

    // Loading starts now when the view exists, else at Create. Either returns at once.
    void Navigate(const QString& url);
    // A page of the program's own, kept alike.
    void ShowHtml(const QString& html);

    // Makes the view, once, and loads what was kept for it.
    void Create();
    // The view once made, else null.
    TWebPage* View() const { return FView; }

    // The page asked for by the last Navigate could not be loaded: no connection, no server,
    // or an HTTP error status. Raised with that URL as given, also for a page kept until
    // Create.
    std::function<void(const QString& url)> OnLoadFailed;

private:
    void WatchLoading();
    void LoadKept();

    std::function<TWebPage*()> FMake;
    TWebPage* FView = nullptr; // the window's
    enum class TRequest { None, Url, Html };
    TRequest FKept = TRequest::None; // asked for while there was no view
    QString FKeptText;               // its URL or HTML
    QString FNavigated;              // the URL of the last Navigate until its load ends; null after
    bool FNavigationStarted = false;
};
