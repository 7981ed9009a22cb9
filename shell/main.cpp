#include "CCommandLine.h"
#include "Calyte1F.h"
#include "Calyte2F.h"
#include "Calyte3F.h"

#include <QApplication>
#include <QDesktopWidget>

#include <algorithm>
#include <memory>

int main(int argc, char* argv[])
{
    // Takes the framework's own options (such as -reverse) out of the arguments.
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Calyte Qt"));
    const CCommandLine commandLine(QCoreApplication::arguments());

    switch (commandLine.run()) {
    case CCommandLine::Run::Saver: {
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QDesktopWidget* const pDesktop = QApplication::desktop();
        const int iScreens = std::max(1, pDesktop->screenCount());
        QT_WARNING_POP
        // All windows exist before the first is placed; delete[] destroys them
        // from the last screen's down to the first's.
        const std::unique_ptr<Calyte1F[]> pWindows(new Calyte1F[iScreens]);
        for (int j = 0; j < iScreens; ++j) {
            QT_WARNING_PUSH
            QT_WARNING_DISABLE_DEPRECATED
            const QRect screen = pDesktop->screenGeometry(j);
            QT_WARNING_POP
            pWindows[j].setGeometry(screen);
            pWindows[j].showFullScreen();
        }
        const int iResult = app.exec();
        // Every window is gone before the first of them writes its flag on
        // the way out: a write can wait a moment for a reader of the file.
        for (int j = 0; j < iScreens; ++j)
            pWindows[j].hide();
        return iResult;
    }
    case CCommandLine::Run::Preview: {
        const int iHandle = commandLine.handle();
        Calyte2F preview(iHandle, nullptr);
        // Without a host window there is nothing to draw into: a frameless,
        // stay-on-top window of its own could not be closed by anyone.
        if (!preview.isEmbedded())
            return 0;
        preview.show();
        return app.exec();
    }
    case CCommandLine::Run::Settings:
        break;
    }

    Calyte3F dialog(nullptr);
    dialog.show();
    return app.exec();
}
