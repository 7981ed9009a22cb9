#include "CXClient.h"

#include <QtTest>

#include <memory>
#include <vector>

#include <csignal>
#include <unistd.h>

// The real Calyte.scr as separate processes on an X server of their own
// (scripts/xserver.sh), sharing one folder and so one settings file, the way
// the host starts them from one installed program.

namespace {

const uint32_t kKeyA = 0x0061;
const uint32_t kKeyRight = 0xff53;
const uint32_t kKeyReturn = 0xff0d;

// Sanitized programs start and draw several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSlow = 5;
#else
constexpr int kSlow = 1;
#endif

// Next to this executable when run from a folder of its own (as another user),
// else the one the build made.
QString program()
{
    const QString sBeside = QCoreApplication::applicationDirPath() + QStringLiteral("/Calyte.scr");
    return QFile::exists(sBeside) ? sBeside : QStringLiteral(CALYTE_SCR);
}

// A folder holding its own copy of the program; every run started from it
// shares its settings file.
class CFolder
{
public:
    CFolder() { _bReady = _dir.isValid() && QFile::copy(program(), path(QStringLiteral("Calyte.scr"))); }

    bool isReady() const { return _bReady; }
    QString path(const QString& _sName) const { return _dir.filePath(_sName); }
    QString ini() const { return path(QStringLiteral("Calyte.ini")); }

    bool write(const QByteArray& _text) const
    {
        QFile file(ini());
        return file.open(QIODevice::WriteOnly) && file.write(_text) == _text.size();
    }
    QByteArray read() const
    {
        QFile file(ini());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QVariant stored(const QString& _sKey) const
    {
        return QSettings(ini(), QSettings::IniFormat).value(_sKey);
    }

private:
    QTemporaryDir _dir;
    bool _bReady = false;
};

class CRun
{
public:
    CRun(const CFolder& _folder, const QStringList& _slArguments, bool _bKeepErrors = false)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        _process.setProcessEnvironment(environment);
        _process.setProcessChannelMode(_bKeepErrors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
        _process.setStandardOutputFile(QProcess::nullDevice());
        _process.start(_folder.path(QStringLiteral("Calyte.scr")), _slArguments);
        _process.waitForStarted(5000);
        _clock.start();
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
    // Milliseconds from the start until the end was seen, -1 while running.
    qint64 lifetime() const { return _iLifetime; }
    void poll()
    {
        if (_iLifetime < 0 && !running())
            _iLifetime = _clock.elapsed();
    }
    void kill()
    {
        ::kill(pid_t(pid()), SIGKILL);
        _process.waitForFinished(5000);
    }
    QByteArray errors() { return _process.readAllStandardError(); }

private:
    QProcess _process;
    QElapsedTimer _clock;
    qint64 _iLifetime = -1;
};

} // namespace

class tst_ReliabilityX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startedTogether();
    void killedSaverLeavesFlag();
    void hostDestroyedQuietly();
    void unwritable_data();
    void unwritable();

private:
    xcb_window_t waitForWindow(const CRun& _run);
    xcb_window_t waitForChild(const CRun& _run, xcb_window_t _host);
    bool endAndWait(CRun* _pRun, int _iMilliseconds);

    std::unique_ptr<CXClient> _pX;
};

void tst_ReliabilityX11::initTestCase()
{
    _pX = std::make_unique<CXClient>();
    QVERIFY2(_pX->isConnected(), "no X server: run through scripts/xserver.sh");
}

xcb_window_t tst_ReliabilityX11::waitForWindow(const CRun& _run)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000 && _run.running()) {
        const QList<xcb_window_t> windows = _pX->viewableWindows(0, _run.pid());
        if (!windows.isEmpty())
            return windows.first();
        QTest::qWait(20);
    }
    return 0;
}

xcb_window_t tst_ReliabilityX11::waitForChild(const CRun& _run, xcb_window_t _host)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000 && _run.running()) {
        const QList<xcb_window_t> children = _pX->viewableWindows(_host, 0);
        if (!children.isEmpty())
            return children.first();
        QTest::qWait(20);
    }
    return 0;
}

// Waits up to _iMilliseconds for the run to end, kSlow times that sanitized:
// ending includes the leak check at exit, which takes seconds on a loaded machine.
bool tst_ReliabilityX11::endAndWait(CRun* _pRun, int _iMilliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (_pRun->running() && clock.elapsed() < qint64(_iMilliseconds) * kSlow)
        QTest::qWait(10);
    _pRun->poll();
    return !_pRun->running();
}

// A full-screen run, a dialog and ten previews started at once, then ended:
// the previews give way within about a second of their first poll, and the
// file ends with every key at its last written value and nothing else lost.
void tst_ReliabilityX11::startedTogether()
{
    CFolder folder;
    QVERIFY(folder.isReady());
    QVERIFY(folder.write("[General]\r\nWave=4\r\nKeep=this\r\n"));

    std::vector<xcb_window_t> hosts;
    for (int i = 0; i < 10; ++i)
        hosts.push_back(_pX->createWindow(QRect(10 + 20 * i, 10 + 15 * i, 120, 90)));

    CRun saver(folder, {QStringLiteral("/s")});
    CRun dialog(folder, {});
    std::vector<std::unique_ptr<CRun>> previews;
    for (const xcb_window_t host : hosts)
        previews.emplace_back(new CRun(folder, {QStringLiteral("/p"), QString::number(host)}));

    QElapsedTimer clock;
    clock.start();
    bool bAllEnded = false;
    while (!bAllEnded && clock.elapsed() < 15000 * kSlow) {
        bAllEnded = true;
        for (const std::unique_ptr<CRun>& pPreview : previews) {
            pPreview->poll();
            bAllEnded = bAllEnded && !pPreview->running();
        }
        QTest::qWait(10);
    }
    QVERIFY(bAllEnded);
    qint64 iLongest = 0;
    for (const std::unique_ptr<CRun>& pPreview : previews)
        iLongest = qMax(iLongest, pPreview->lifetime());
    qInfo("the longest of the ten previews ran %lld ms", iLongest);
    for (const std::unique_ptr<CRun>& pPreview : previews) {
        QVERIFY(pPreview->endedWithZero());
        // Start-up, one poll a second after construction, and the last write.
        QVERIFY2(pPreview->lifetime() < 4000 * kSlow, qPrintable(QString::number(pPreview->lifetime())));
    }
    QVERIFY(saver.running());
    QVERIFY(dialog.running());

    const xcb_window_t dialogWindow = waitForWindow(dialog);
    QVERIFY(dialogWindow);
    _pX->focus(dialogWindow);
    QVERIFY(_pX->ping(dialogWindow));
    _pX->key(kKeyRight);
    QVERIFY(_pX->ping(dialogWindow));
    _pX->key(kKeyReturn);
    QVERIFY(endAndWait(&dialog, 5000));
    QVERIFY(dialog.endedWithZero());

    const xcb_window_t saverWindow = waitForWindow(saver);
    QVERIFY(saverWindow);
    _pX->focus(saverWindow);
    QVERIFY(_pX->ping(saverWindow));
    _pX->key(kKeyA);
    QVERIFY(endAndWait(&saver, 5000));
    QVERIFY(saver.endedWithZero());

    QCOMPARE(folder.stored(QStringLiteral("Wave")).toInt(), 5);
    QCOMPARE(folder.stored(QStringLiteral("1F")).toString(), QStringLiteral("false"));
    QCOMPARE(folder.stored(QStringLiteral("2F")).toString(), QStringLiteral("false"));
    QCOMPARE(folder.stored(QStringLiteral("3F")).toString(), QStringLiteral("false"));
    QCOMPARE(folder.stored(QStringLiteral("Keep")).toString(), QStringLiteral("this"));
    QVERIFY(!QFile::exists(folder.path(QStringLiteral("Calyte.ini.lock"))));
    for (const xcb_window_t host : hosts)
        _pX->destroyWindow(host);
}

// Killed, the full-screen run leaves "1F" true; a preview started afterwards
// gives way at its first poll.
void tst_ReliabilityX11::killedSaverLeavesFlag()
{
    CFolder folder;
    QVERIFY(folder.isReady());
    {
        CRun saver(folder, {QStringLiteral("/s")});
        QVERIFY(waitForWindow(saver));
        QCOMPARE(folder.stored(QStringLiteral("1F")).toBool(), true);
        saver.kill();
    }
    QCOMPARE(folder.stored(QStringLiteral("1F")).toBool(), true);

    const xcb_window_t host = _pX->createWindow(QRect(40, 30, 160, 120));
    CRun preview(folder, {QStringLiteral("/p"), QString::number(host)});
    QVERIFY(endAndWait(&preview, 5000));
    QVERIFY(preview.endedWithZero());
    QVERIFY2(preview.lifetime() < 2500 * kSlow, qPrintable(QString::number(preview.lifetime())));
    QCOMPARE(folder.stored(QStringLiteral("1F")).toBool(), true);
    QCOMPARE(folder.stored(QStringLiteral("2F")).toBool(), false);
    _pX->destroyWindow(host);
}

// The host's window goes while its preview draws: the preview ends with 0 and
// says little about the window it lost.
void tst_ReliabilityX11::hostDestroyedQuietly()
{
    CFolder folder;
    QVERIFY(folder.isReady());
    const xcb_window_t host = _pX->createWindow(QRect(40, 30, 200, 150));
    CRun preview(folder, {QStringLiteral("/p"), QString::number(host)}, true);
    QVERIFY(waitForChild(preview, host));
    // Let it draw for a while first.
    QTest::qWait(500);
    (void)preview.errors();

    _pX->destroyWindow(host);
    QVERIFY(endAndWait(&preview, 3000));
    QVERIFY(preview.endedWithZero());
    // Qt may note once that the window it unmaps is gone already.
    const QByteArray errors = preview.errors();
    int iErrorLines = 0;
    for (const QByteArray& line : errors.split('\n'))
        iErrorLines += line.toLower().contains("error") ? 1 : 0;
    qInfo("after the host went: %d error lines", iErrorLines);
    QVERIFY2(iErrorLines <= 3, errors.constData());
    QCOMPARE(folder.stored(QStringLiteral("2F")).toBool(), false);
}

void tst_ReliabilityX11::unwritable_data()
{
    QTest::addColumn<bool>("readOnlyFile");
    QTest::addColumn<int>("count");

    QTest::newRow("read-only file") << true << 5;
    QTest::newRow("unwritable folder, no file") << false << 2;
}

// Settings that cannot be written: the saver, the preview and the dialog
// still run and end with 0, and OK in the dialog changes nothing.
void tst_ReliabilityX11::unwritable()
{
    QFETCH(bool, readOnlyFile);
    QFETCH(int, count);
    if (::geteuid() == 0)
        QSKIP("root writes anywhere: run this through run-unprivileged.sh");

    CFolder folder;
    QVERIFY(folder.isReady());
    const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::ReadGroup
                                            | QFileDevice::ReadOther;
    const QFileDevice::Permissions folderReadable = readable | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                                  | QFileDevice::ExeOther;
    if (readOnlyFile) {
        QVERIFY(folder.write("[General]\r\nWave=5\r\n"));
        QVERIFY(QFile::setPermissions(folder.ini(), readable));
    }
    const QString sFolder = QFileInfo(folder.ini()).absolutePath();
    if (!readOnlyFile)
        QVERIFY(QFile::setPermissions(sFolder, folderReadable));
    const QByteArray before = folder.read();
    const auto restore = qScopeGuard([&]() {
        QFile::setPermissions(sFolder, folderReadable | QFileDevice::WriteOwner);
        QFile::setPermissions(folder.ini(), readable | QFileDevice::WriteOwner);
    });

    {
        CRun saver(folder, {QStringLiteral("/s")});
        const xcb_window_t window = waitForWindow(saver);
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(_pX->colours(window) > 16 || count == 0, 5000 * kSlow);
        _pX->focus(window);
        QVERIFY(_pX->ping(window));
        _pX->key(kKeyA);
        QVERIFY(endAndWait(&saver, 5000));
        QVERIFY(saver.endedWithZero());
    }
    {
        // No flag can be seen, so it runs until its host goes.
        const xcb_window_t host = _pX->createWindow(QRect(40, 30, 160, 120));
        CRun preview(folder, {QStringLiteral("/p"), QString::number(host)});
        QVERIFY(waitForChild(preview, host));
        QTest::qWait(1500);
        QVERIFY(preview.running());
        _pX->destroyWindow(host);
        QVERIFY(endAndWait(&preview, 3000));
        QVERIFY(preview.endedWithZero());
    }
    {
        CRun dialog(folder, {});
        const xcb_window_t window = waitForWindow(dialog);
        QVERIFY(window);
        _pX->focus(window);
        QVERIFY(_pX->ping(window));
        _pX->key(kKeyRight);
        QVERIFY(_pX->ping(window));
        _pX->key(kKeyReturn);
        QVERIFY(endAndWait(&dialog, 5000));
        QVERIFY(dialog.endedWithZero());
    }
    QCOMPARE(folder.read(), before);
    QCOMPARE(QFile::exists(folder.ini()), readOnlyFile);
    QCOMPARE(QDir(sFolder).entryList(QDir::Files | QDir::Hidden).size(), readOnlyFile ? 2 : 1);
}

QTEST_GUILESS_MAIN(tst_ReliabilityX11)
#include "tst_reliability_x11.moc"
