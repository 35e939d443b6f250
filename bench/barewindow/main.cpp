// The baseline of the start-up benchmark: a bare Qt Widgets program that
// shows a QMainWindow with a menu bar and reports its first paint as the
// program does.
#include "platform/firstwindowprobe.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    vx::FirstWindowProbe::installIfAsked();
    QMainWindow window;
    for (const char *title : {"File", "Edit", "View", "Window", "Help"}) {
        QMenu *menu = window.menuBar()->addMenu(QString::fromLatin1(title));
        menu->addAction(QStringLiteral("Item"));
    }
    window.resize(800, 600);
    window.show();
    return app.exec();
}
