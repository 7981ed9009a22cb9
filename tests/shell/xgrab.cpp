// Saves what the X server shows, the whole screen, as a PNG file: run.sh uses
// it to keep a picture of the saver on a virtual display.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList slArguments = QCoreApplication::arguments();
    if (slArguments.size() != 2) {
        std::fprintf(stderr, "usage: calyte_xgrab FILE.png\n");
        return 2;
    }
    QScreen* pScreen = QGuiApplication::primaryScreen();
    if (!pScreen || !pScreen->grabWindow(0).save(slArguments.at(1), "PNG")) {
        std::fprintf(stderr, "calyte_xgrab: could not save %s\n", qPrintable(slArguments.at(1)));
        return 1;
    }
    return 0;
}
