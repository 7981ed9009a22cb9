#include "CXClient.h"

#include <QtTest>

#include <memory>

// The real Calyte.scr, run as separate processes on an X server that
// scripts/xserver.sh started. Every run gets a folder of its own with its own
// copy of the program, since the settings file lies next to it.

namespace {

// Bounds on a run's start and end, not speed targets: sanitized programs start,
// draw and end (with the leak check at exit) several times slower, the more so
// on a loaded machine.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSlow = 5;
#else
constexpr int kSlow = 1;
#endif

const uint32_t kKeyA = 0x0061;
const uint32_t kKeyShiftL = 0xffe1;
const uint32_t kKeyRight = 0xff53;
const uint32_t kKeyReturn = 0xff0d;
const uint32_t kKeyEscape = 0xff1b;

class CRun
{
public:
    explicit CRun(const QStringList& _slArguments)
    {
        const QString sProgram = _dir.filePath(QStringLiteral("Calyte.scr"));
        if (!QFile::copy(QStringLiteral(CALYTE_SCR), sProgram))
            return;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("QT_FONT_DPI"));
        _process.setProcessEnvironment(environment);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.setStandardOutputFile(QProcess::nullDevice());
        _process.start(sProgram, _slArguments);
        _process.waitForStarted(5000);
    }

    ~CRun()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

    qint64 pid() const { return _process.processId(); }
    bool running() const { return _process.state() == QProcess::Running; }
    bool endedWithZero() const
    {
        return _process.state() == QProcess::NotRunning && _process.exitStatus() == QProcess::NormalExit
            && _process.exitCode() == 0;
    }

    QVariant stored(const QString& _sKey) const
    {
        return QSettings(_dir.filePath(QStringLiteral("Calyte.ini")), QSettings::IniFormat).value(_sKey);
    }
    void store(const QString& _sKey, const QVariant& _value)
    {
        QSettings(_dir.filePath(QStringLiteral("Calyte.ini")), QSettings::IniFormat).setValue(_sKey, _value);
    }
    // The file's text as it is now. Polled while the program writes: a
    // settings object that reads just as the file is replaced may keep the
    // old contents under the new file's size and time, and read them again.
    QByteArray text() const
    {
        QFile file(_dir.filePath(QStringLiteral("Calyte.ini")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir _dir;
    QProcess _process;
};

QList<QRect> screensOfServer()
{
    QList<QRect> screens;
    for (const QString& sScreen : qEnvironmentVariable("CALYTE_XSERVER_SCREENS").split(' ', Qt::SkipEmptyParts)) {
        const QStringList slParts = sScreen.split(QRegularExpression(QStringLiteral("[x+]")));
        if (slParts.size() == 4)
            screens << QRect(slParts[2].toInt(), slParts[3].toInt(), slParts[0].toInt(), slParts[1].toInt());
    }
    return screens;
}

} // namespace

class tst_ShellX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void saverEnds_data();
    void saverEnds();
    void screens_data();
    void screens();
    void preview_data();
    void preview();
    void badPreview_data();
    void badPreview();
    void dialog_data();
    void dialog();

private:
    QList<xcb_window_t> waitForWindows(const CRun& _run, int _iCount);
    std::unique_ptr<CXClient> _pX;
    QList<QRect> _screens;
};

void tst_ShellX11::initTestCase()
{
    _pX = std::make_unique<CXClient>();
    QVERIFY2(_pX->isConnected(), "no X server: run through scripts/xserver.sh");
    _screens = screensOfServer();
    QVERIFY2(!_screens.isEmpty(), "CALYTE_XSERVER_SCREENS is not set: run through scripts/xserver.sh");
}

QList<xcb_window_t> tst_ShellX11::waitForWindows(const CRun& _run, int _iCount)
{
    QList<xcb_window_t> windows;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000 * kSlow && _run.running()) {
        windows = _pX->viewableWindows(0, _run.pid());
        if (windows.size() >= _iCount)
            break;
        QTest::qWait(20);
    }
    return windows;
}

void tst_ShellX11::saverEnds_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("input");

    QTest::newRow("key") << QStringList{"/s"} << "key";
    QTest::newRow("modifier key alone") << QStringList{"/s"} << "shift";
    QTest::newRow("left button") << QStringList{"/S"} << "button1";
    QTest::newRow("right button") << QStringList{"/s"} << "button3";
    QTest::newRow("twelfth move") << QStringList{"/s"} << "moves";
    QTest::newRow("framework option first") << QStringList{"-reverse", "/s"} << "key";
    QTest::newRow("further arguments") << QStringList{"/s", "x", "658"} << "key";
}

void tst_ShellX11::saverEnds()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, input);
    if (_screens.size() != 1)
        QSKIP("runs on one screen");

    CRun run(arguments);
    const QList<xcb_window_t> windows = waitForWindows(run, 1);
    QCOMPARE(windows.size(), 1);
    const xcb_window_t window = windows.first();
    QCOMPARE(_pX->geometry(window), _screens.first());
    QCOMPARE(run.stored("1F").toBool(), true);
    // The rings are drawn: far more colours than a black or flat window has.
    QTRY_VERIFY_WITH_TIMEOUT(_pX->colours(window) > 64, 5000 * kSlow);

    _pX->focus(window);
    QVERIFY(_pX->ping(window));
    if (input == "key") {
        _pX->key(kKeyA);
    } else if (input == "shift") {
        _pX->key(kKeyShiftL);
    } else if (input == "button1") {
        _pX->button(1);
    } else if (input == "button3") {
        _pX->button(3);
    } else {
        // One at a time, each handled before the next is sent: moves that
        // arrive together are merged into one.
        for (int i = 0; i < 11; ++i) {
            _pX->motion(20 + 10 * i, 30 + (i % 2) * 10);
            QVERIFY(_pX->ping(window));
        }
        QVERIFY(run.running());
        QCOMPARE(_pX->viewableWindows(0, run.pid()).size(), 1);
        _pX->motion(15, 15);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!run.running(), 5000 * kSlow);
    QVERIFY(run.endedWithZero());
    QCOMPARE(run.stored("1F").toBool(), false);
}

void tst_ShellX11::screens_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("key") << "key";
    QTest::newRow("moves over both screens") << "moves";
}

// One window on every screen, each covering its own.
void tst_ShellX11::screens()
{
    QFETCH(QString, input);
    if (_screens.size() < 2)
        QSKIP("needs an X server with two screens (scripts/xserver.sh --screens 2)");

    CRun run({"/s"});
    const QList<xcb_window_t> windows = waitForWindows(run, _screens.size());
    QCOMPARE(windows.size(), _screens.size());
    QList<QRect> covered;
    for (const xcb_window_t window : windows)
        covered << _pX->geometry(window);
    for (const QRect& screen : _screens)
        QVERIFY2(covered.contains(screen), qPrintable(QStringLiteral("screen %1,%2 %3x%4 not covered")
                                                       .arg(screen.x()).arg(screen.y())
                                                       .arg(screen.width()).arg(screen.height())));

    if (input == "key") {
        _pX->focus(windows.last());
        QVERIFY(_pX->ping(windows.last()));
        _pX->key(kKeyA);
    } else {
        // Six moves over each screen in turn share one count.
        for (int i = 0; i < 11; ++i) {
            const QRect screen = _screens[i % 2];
            _pX->motion(screen.x() + 20 + 5 * i, screen.y() + 20);
            for (const xcb_window_t window : windows)
                QVERIFY(_pX->ping(window));
        }
        QVERIFY(run.running());
        _pX->motion(_screens[1].x() + 10, _screens[1].y() + 10);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!run.running(), 5000 * kSlow);
    QVERIFY(run.endedWithZero());
    QCOMPARE(run.stored("1F").toBool(), false);
}

void tst_ShellX11::preview_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("host window destroyed") << "destroy";
    QTest::newRow("1F set by another process") << "1F";
    QTest::newRow("3F set by another process") << "3F";
}

// "/p" with a window of another process: the preview lies inside it, covers
// its client area, and gives way when the host or the flags say so.
void tst_ShellX11::preview()
{
    QFETCH(QString, end);

    const xcb_window_t host = _pX->createWindow(QRect(30, 20, 200, 150));
    // The host has the keyboard, as the screen-saver settings have when a
    // saver is picked in their list, and keeps it.
    _pX->focus(host);
    QCOMPARE(_pX->inputFocus(), host);
    CRun run({"/p", QString::number(host)});

    QList<xcb_window_t> children;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000 * kSlow && run.running() && children.isEmpty()) {
        children = _pX->viewableWindows(host, 0);
        QTest::qWait(20);
    }
    QCOMPARE(children.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(_pX->geometry(children.first()), QRect(0, 0, 200, 150), 5000 * kSlow);
    // Nothing of the preview's lies on the desktop itself.
    QVERIFY(_pX->viewableWindows(0, run.pid()).isEmpty());
    QCOMPARE(run.stored("2F").toBool(), true);
    QTRY_VERIFY_WITH_TIMEOUT(_pX->colours(children.first()) > 16, 5000 * kSlow);
    QCOMPARE(_pX->inputFocus(), host);

    clock.restart();
    if (end == "destroy")
        _pX->destroyWindow(host);
    else
        run.store(end, true);
    // The poll runs once a second: the preview has closed and cleared its flag
    // well within 2.5 s. Ending the process can take longer on a loaded
    // machine, under a sanitizer most (its leak check runs at exit).
    QTRY_VERIFY_WITH_TIMEOUT(run.text().contains("2F=false"), 5000);
    const qint64 iClosed = clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(!run.running(), 10000 * kSlow);
    QVERIFY2(iClosed < 2500, qPrintable(QStringLiteral("closed after %1 ms, ended after %2 ms")
                                            .arg(iClosed).arg(clock.elapsed())));
    QVERIFY(run.endedWithZero());
    QCOMPARE(run.stored("2F").toBool(), false);
    if (end != "destroy")
        _pX->destroyWindow(host);
}

void tst_ShellX11::badPreview_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("/p alone") << QStringList{"/p"};
    QTest::newRow("handle 0") << QStringList{"/p", "0"};
    QTest::newRow("not a number") << QStringList{"/p", "abc"};
    QTest::newRow("hexadecimal") << QStringList{"/p", "0x29A"};
    QTest::newRow("negative") << QStringList{"/p", "-1"};
    QTest::newRow("beyond 32 bits") << QStringList{"/p", "99999999999"};
    QTest::newRow("names no window") << QStringList{"/p", "gone"};
}

// Without a usable host window the run ends at once and shows nothing.
void tst_ShellX11::badPreview()
{
    QFETCH(QStringList, arguments);
    if (arguments.value(1) == "gone") {
        const xcb_window_t window = _pX->createWindow(QRect(0, 0, 10, 10));
        _pX->destroyWindow(window);
        arguments[1] = QString::number(window);
    }

    QElapsedTimer clock;
    clock.start();
    CRun run(arguments);
    bool bShown = false;
    while (run.running() && clock.elapsed() < 10000 * kSlow) {
        bShown = bShown || !_pX->viewableWindows(0, run.pid()).isEmpty();
        QTest::qWait(5);
    }
    QVERIFY(!run.running());
    QVERIFY(run.endedWithZero());
    QVERIFY(!bShown);
    QVERIFY2(clock.elapsed() < 5000 * kSlow, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(run.stored("2F").toBool(), false);
}

void tst_ShellX11::dialog_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<uint>("closingKey");
    QTest::addColumn<int>("stored");

    // Without a file the dialog starts at 2 waves; Right makes it 3.
    QTest::newRow("OK by Return") << QStringList{} << kKeyReturn << 3;
    QTest::newRow("Cancel by Escape") << QStringList{} << kKeyEscape << 2;
    QTest::newRow("/c:658, OK") << QStringList{"/c:658"} << kKeyReturn << 3;
}

void tst_ShellX11::dialog()
{
    QFETCH(QStringList, arguments);
    QFETCH(uint, closingKey);
    QFETCH(int, stored);

    CRun run(arguments);
    const QList<xcb_window_t> windows = waitForWindows(run, 1);
    QCOMPARE(windows.size(), 1);
    const xcb_window_t window = windows.first();
    QCOMPARE(run.stored("3F").toBool(), true);
    QCOMPARE(run.stored("Wave").toInt(), 2);

    _pX->focus(window);
    QVERIFY(_pX->ping(window));
    _pX->key(kKeyRight);
    QVERIFY(_pX->ping(window));
    _pX->key(closingKey);
    QTRY_VERIFY_WITH_TIMEOUT(!run.running(), 5000 * kSlow);
    QVERIFY(run.endedWithZero());
    QCOMPARE(run.stored("Wave").toInt(), stored);
    QCOMPARE(run.stored("3F").toBool(), false);
}

QTEST_GUILESS_MAIN(tst_ShellX11)
#include "tst_shell_x11.moc"
