// Shows one bare wave view. With --screenshot FILE it grabs the screen after
// a few frames (--after MS, default 3000), writes FILE and quits.
#include "QtWaves.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    QCommandLineParser parser;
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
        QStringLiteral("Grab the screen into <file> and quit."), QStringLiteral("file"));
    const QCommandLineOption after(QStringLiteral("after"),
        QStringLiteral("Milliseconds before the grab."), QStringLiteral("ms"), QStringLiteral("3000"));
    parser.addOption(screenshot);
    parser.addOption(after);
    parser.addHelpOption();
    // On --help or an unknown option this prints and ends the process, so the view is never made.
    parser.process(app);

    // With no parent the view is a top-level window; its constructor reads the wave count from the
    // ini file beside the executable, or takes 2 when the file is absent.
    QtWaves view(nullptr);
    view.show();

    if (parser.isSet(screenshot)) {
        const QString sFile = parser.value(screenshot);
        // A non-numeric --after value converts to 0, so the grab comes on the first pass of the
        // event loop.
        QTimer::singleShot(parser.value(after).toInt(), &app, [&]() {
            QScreen* const pScreen = QGuiApplication::primaryScreen();
            // Window id 0 grabs the whole screen; with no primary screen the grab is skipped and
            // counts as failed.
            const bool bSaved = pScreen && pScreen->grabWindow(0).save(sFile);
            std::fprintf(bSaved ? stdout : stderr, "%s %s\n",
                         bSaved ? "screenshot saved to" : "could not save screenshot to",
                         qPrintable(sFile));
            // This code becomes the value app.exec() returns below: 0 saved, 1 not.
            app.exit(bSaved ? 0 : 1);
        });
    }
    return app.exec();
}
