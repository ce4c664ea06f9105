/*
 * Sets up the application object: the focus ring style, a default error report, and a notify
 * override that catches exceptions thrown by event handlers so the event loop goes on.
 */
#include "Application.h"

#include "DesktopOperations.h"
#include "FocusRingStyle.h"

#include <QMessageBox>
#include <cstdlib>
#include <exception>
#include <unistd.h>

void TApplication::PrepareWebView() {
    // Set only when running as root and only when the variable is unset, so a value already in the
    // environment wins.
    if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // QApplication takes ownership of the style object.
    setStyle(new TFocusRingStyle);
    OnException = [](const QString& text) {
        QMessageBox::critical(nullptr, QApplication::applicationDisplayName(), text);
    };
}

// Any caught exception makes the event count as not handled; TCloseCancelled is swallowed
// silently, and an empty OnException drops the report.
bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const TCloseCancelled&) {
        // The user chose to keep the window open; there is nothing to report.
    } catch (const std::exception& e) {
        if (OnException)
            OnException(QString::fromUtf8(e.what()));
    } catch (...) {
        if (OnException)
            OnException(QStringLiteral("Neznámá chyba"));
    }
    return false;
}
