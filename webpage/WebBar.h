#pragma once

#include <QWidget>

class QAction;
class QToolButton;
class TWebPage;

// The bar over a web page: "Zpět", "Vpřed", "Obnovit" and "Otevřít v prohlížeči", which
// hands the page's address to the desktop's browser (QDesktopServices::openUrl). Back and
// Forward are enabled while the page can go there, opening only on an http or https page.
// Each is a tool button with the theme's icon and its text, reached with Tab before the page;
// Alt+Left, Alt+Right and F5 work in the page too. It takes the page's OnChanged.
class TWebBar : public QWidget {
public:
    // page: outlives the bar (both belong to the same panel).
    TWebBar(TWebPage& page, QWidget* parent);

    QAction* Back = nullptr;
    QAction* Forward = nullptr;
    QAction* Reload = nullptr;
    QAction* OpenInBrowser = nullptr;

private:
    void Update();
    QToolButton* Button(QAction* action);

    TWebPage& FPage;
};
