/*
 * Qt Test for the Calyte1F window, linked with CFakePlatform in place of the real CPlatform calls.
 * Before each row, init() deletes Calyte.ini next to the executable, resets the fake and zeroes
 * the static move count, so rows share no state. The rows check three things: the order of the
 * screen-saver announcements against the stored "1F" flag, that the twelfth mouse move closes the
 * window it reaches, and which inputs close a window. A final slot checks that a close ends the
 * event loop with exit code 0.
 */
#include "CFakePlatform.h"
#include "Calyte1F.h"

#include <QtTest>

#include <memory>
#include <vector>

class tst_Calyte1F : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void announcements_data();
    void announcements();
    void moveCounter_data();
    void moveCounter();
    void input_data();
    void input();
    // Last: it runs the application's event loop, which a close ends.
    void closeQuitsWithZero();

private:
    // Opens the file afresh on each call, at the same path that init() clears.
    static QVariant storedValue(const QString& _sKey);
    // The count is static in Calyte1F, so it is shared by every window and carries across rows
    // unless zeroed.
    static void setMoveCount(quint8 _uc) { Calyte1F::_ucMoveCount = _uc; }
    QString _sIniFile;
};

QVariant tst_Calyte1F::storedValue(const QString& _sKey)
{
    const QSettings settings(QCoreApplication::applicationDirPath() + "/Calyte.ini", QSettings::IniFormat);
    return settings.value(_sKey);
}

void tst_Calyte1F::init()
{
    _sIniFile = QCoreApplication::applicationDirPath() + "/Calyte.ini";
    // Removed so that the QFile::exists check in announcements proves a window wrote the file.
    QFile::remove(_sIniFile);
    CFakePlatform::reset();
    setMoveCount(0);
}

void tst_Calyte1F::cleanup()
{
    CFakePlatform::reset();
}

void tst_Calyte1F::announcements_data()
{
    QTest::addColumn<int>("windows");
    QTest::newRow("one screen") << 1;
    QTest::newRow("two screens") << 2;
}

// Each window announces the running saver after setting "1F" and withdraws it
// before clearing "1F"; the stored flag is what another process sees.
void tst_Calyte1F::announcements()
{
    QFETCH(int, windows);

    QStringList slSeen;
    // Records the stored "1F" at the moment of each announcement, which shows whether the flag was
    // written before or after the announcement.
    CFakePlatform::onScreenSaverRunning = [&slSeen](bool _bRunning) {
        slSeen << QStringLiteral("%1 while 1F=%2").arg(_bRunning).arg(storedValue("1F").toString());
    };
    {
        // new[] constructs the windows in index order, and delete[] destroys them in reverse, so
        // the last window is destroyed first.
        const std::unique_ptr<Calyte1F[]> pWindows(new Calyte1F[windows]);
        QVERIFY(QFile::exists(_sIniFile));
        QCOMPARE(storedValue("Wave").toInt(), 2);
        QCOMPARE(storedValue("1F").toBool(), true);
        QCOMPARE(CPlatform::screenSaverRunning(), true);
    }
    QCOMPARE(storedValue("1F").toBool(), false);
    QCOMPARE(CPlatform::screenSaverRunning(), false);

    QStringList slExpected;
    for (int i = 0; i < windows; ++i)
        slExpected << "1 while 1F=true";
    // The last screen's window goes first and clears the flag for all.
    slExpected << "0 while 1F=true";
    // With 2 windows the expected list is "1 while 1F=true" twice, then "0 while 1F=true", then "0
    // while 1F=false".
    for (int i = 1; i < windows; ++i)
        slExpected << "0 while 1F=false";
    QCOMPARE(slSeen, slExpected);
}

void tst_Calyte1F::moveCounter_data()
{
    // Which window each move goes to; the twelfth closes the one it reaches.
    QTest::addColumn<int>("windows");
    QTest::addColumn<QVector<int>>("targets");

    QTest::newRow("one window") << 1 << QVector<int>(12, 0);
    QTest::newRow("six and six") << 2 << QVector<int>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    QTest::newRow("alternating, twelfth on the first")
        << 2 << QVector<int>{1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
    QTest::newRow("eleven on one, twelfth on the other")
        << 2 << QVector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
}

void tst_Calyte1F::moveCounter()
{
    QFETCH(int, windows);
    QFETCH(QVector<int>, targets);

    std::vector<std::unique_ptr<Calyte1F>> vWindows;
    for (int i = 0; i < windows; ++i) {
        vWindows.push_back(std::make_unique<Calyte1F>());
        vWindows.back()->show();
        QVERIFY(QTest::qWaitForWindowExposed(vWindows.back().get()));
    }
    // Zeroed again after the windows are shown, so the count starts from the moves sent below,
    // whatever showing and exposure did.
    setMoveCount(0);

    // All moves to one and the same point, with no button held: each counts.
    const QPoint point(5, 5);
    // The first eleven moves close nothing, however they are spread. In "six and six" the twelfth
    // move is only window 1's sixth, so the count is shared across windows.
    for (int i = 0; i < 11; ++i) {
        QMouseEvent move(QEvent::MouseMove, point, point, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(vWindows[size_t(targets[i])].get(), &move);
    }
    for (const auto& pWindow : vWindows)
        QVERIFY(pWindow->isVisible());

    // Only the window that receives the twelfth move may close; every other window stays visible.
    const int iLast = targets[11];
    QMouseEvent move(QEvent::MouseMove, point, point, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(vWindows[size_t(iLast)].get(), &move);
    for (int i = 0; i < windows; ++i)
        QCOMPARE(vWindows[size_t(i)]->isVisible(), i != iLast);
}

void tst_Calyte1F::input_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("closes");

    QTest::newRow("key A") << int(QEvent::KeyPress) << int(Qt::Key_A) << true;
    QTest::newRow("shift alone") << int(QEvent::KeyPress) << int(Qt::Key_Shift) << true;
    QTest::newRow("escape") << int(QEvent::KeyPress) << int(Qt::Key_Escape) << true;
    QTest::newRow("left button") << int(QEvent::MouseButtonPress) << int(Qt::LeftButton) << true;
    QTest::newRow("right button") << int(QEvent::MouseButtonPress) << int(Qt::RightButton) << true;
    QTest::newRow("middle button") << int(QEvent::MouseButtonPress) << int(Qt::MiddleButton) << true;
    QTest::newRow("double click") << int(QEvent::MouseButtonDblClick) << int(Qt::LeftButton) << true;
    QTest::newRow("key release") << int(QEvent::KeyRelease) << int(Qt::Key_A) << false;
    QTest::newRow("button release") << int(QEvent::MouseButtonRelease) << int(Qt::LeftButton) << false;
    QTest::newRow("wheel") << int(QEvent::Wheel) << 0 << false;
}

void tst_Calyte1F::input()
{
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(bool, closes);

    Calyte1F window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QPoint point(10, 10);
    const auto eType = QEvent::Type(type);
    if (eType == QEvent::KeyPress || eType == QEvent::KeyRelease) {
        // A Shift press carries ShiftModifier, as a real press would.
        QKeyEvent event(eType, code, code == Qt::Key_Shift ? Qt::ShiftModifier : Qt::NoModifier);
        QApplication::sendEvent(&window, &event);
    } else if (eType == QEvent::Wheel) {
        // One wheel notch (120) up, at the same point as the mouse cases.
        QWheelEvent event(point, window.mapToGlobal(point), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&window, &event);
    } else {
        const auto eButton = Qt::MouseButton(code);
        // A release leaves no button held; a press or double click holds the button it names.
        const Qt::MouseButtons buttons = eType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(eButton);
        QMouseEvent event(eType, point, window.mapToGlobal(point), eButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&window, &event);
    }
    // A row that closes leaves the window hidden; any other input leaves it visible.
    QCOMPARE(window.isVisible(), !closes);
}

void tst_Calyte1F::closeQuitsWithZero()
{
    Calyte1F window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Queued for 100 ms later, so the key arrives from inside the event loop started below.
    QTimer::singleShot(100, &window, [&window] { QTest::keyClick(&window, Qt::Key_Space); });
    QTimer guard;
    guard.setSingleShot(true);
    // If nothing ends the loop within 10 s, it exits with 3, so a hang fails the comparison
    // instead of blocking the run.
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    guard.start(10000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!window.isVisible());
}

// Creates the application object and runs the slots in declaration order, which is why
// closeQuitsWithZero is last.
QTEST_MAIN(tst_Calyte1F)
#include "tst_calyte1f.moc"
