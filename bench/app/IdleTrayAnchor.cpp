// The least a tray program of this toolkit costs: a tray icon and a hidden widget, the
// anchor beside which the idle footprint bench puts the program's own.
#include <QApplication>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QWidget window; // made like a main window, never shown
    QSystemTrayIcon tray(app.style()->standardIcon(QStyle::SP_ComputerIcon));
    tray.setToolTip(QStringLiteral("anchor"));
    tray.show();
    return app.exec();
}
