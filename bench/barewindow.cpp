// The yardstick for start-up: a bare Qt window of the tool's size, built the way the tool
// builds its own, with nothing in it.

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(346, 316);
    window.show();
    return app.exec();
}
