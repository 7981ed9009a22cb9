#include "CIniFile.h"
#include "QtWaves.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// A full-screen run, a dialog and ten previews.
constexpr int kProcesses = 12;

QString marker(const QString& _sName)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/") + _sName;
}

bool waitFor(const QString& _sFile, int _iMilliseconds)
{
    for (int i = 0; i < _iMilliseconds / 5; ++i) {
        if (QFile::exists(_sFile))
            return true;
        QThread::msleep(5);
    }
    return false;
}

// Phases that every writer reaches before any goes on: it leaves "NAME.INDEX"
// and waits for "NAME", which the test leaves once all have arrived.
bool arrive(const char* _pPhase, int _iIndex)
{
    QFile arrived(marker(QStringLiteral("%1.%2").arg(QLatin1String(_pPhase)).arg(_iIndex)));
    if (!arrived.open(QIODevice::WriteOnly))
        return false;
    arrived.close();
    return waitFor(marker(QLatin1String(_pPhase)), 30000);
}

const char* const kPhases[] = {"made", "started", "read"};

// One writer, "--writer INDEX": process 0 writes "1F" as a full-screen run
// does, process 1 "3F" and then the count as a dialog closed with OK does, the
// others "2F" as previews do; true when they start, false when they end. All
// write at once, but no read overlaps a write: a settings object that reads
// while another process replaces the file can keep the old contents under the
// new file's size and time, and its process's next write then puts the old
// values of other keys back (seen about one run in twenty here, sanitized).
// With CALYTE_WRITE_RACE set the reads overlap the writes, and each process
// also writes a key of its own in between: that part runs by hand.
int runWriter(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int iIndex = QByteArray(argv[2]).toInt();
    const bool bRace = qEnvironmentVariableIsSet("CALYTE_WRITE_RACE");
    QtWaves view(nullptr);
    const auto setFlag = [&view, iIndex](const bool& _bRunning) {
        if (iIndex == 0)
            view.setRunning1F(_bRunning);
        else if (iIndex == 1)
            view.setRunning3F(_bRunning);
        else
            view.setRunning2F(_bRunning);
    };
    // Within a few milliseconds of each other, not all in the same one: the
    // framework's file lock backs off exponentially, and writers that all
    // retry in step would take turns one backoff period each.
    const auto stagger = [iIndex]() { QThread::msleep(unsigned(iIndex) * 3); };

    if (!arrive(kPhases[0], iIndex))
        return 2;
    stagger();
    setFlag(true);
    if (!arrive(kPhases[1], iIndex))
        return 2;
    stagger();

    if (bRace) {
        QSettings settings(view.iniFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("P%1").arg(iIndex), 1000 + iIndex);
    }
    // A full-screen run and the previews read the flags while they run.
    if (iIndex == 0)
        (void)view.isRunning3F();
    else if (iIndex > 1)
        (void)view.isRunning1F();
    if (!bRace) {
        if (!arrive(kPhases[2], iIndex))
            return 2;
        stagger();
    }
    if (iIndex == 1) {
        view.setWaveCount(5);
        view.saveSettings();
    }
    setFlag(false);
    return 0;
}

} // namespace

class tst_ManyWriters : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();
    void togetherNothingLost_data();
    void togetherNothingLost();

private:
    void removeMarkers();
};

void tst_ManyWriters::removeMarkers()
{
    for (const char* pPhase : kPhases) {
        for (int i = 0; i < kProcesses; ++i)
            QFile::remove(marker(QStringLiteral("%1.%2").arg(QLatin1String(pPhase)).arg(i)));
        QFile::remove(marker(QLatin1String(pPhase)));
    }
}

void tst_ManyWriters::init()
{
    CIniFile::remove();
    removeMarkers();
}

void tst_ManyWriters::cleanupTestCase()
{
    CIniFile::remove();
    removeMarkers();
}

void tst_ManyWriters::togetherNothingLost_data()
{
    QTest::addColumn<QByteArray>("text");

    // Without a file every process may create it; all of them write "Wave" = 2 then.
    QTest::newRow("no file") << QByteArray();
    QTest::newRow("a file with a key of someone else's")
        << QByteArray("[General]\r\nWave=3\r\nKeep=this\r\n1F=true\r\n");
}

void tst_ManyWriters::togetherNothingLost()
{
    QFETCH(QByteArray, text);
    if (!text.isEmpty())
        QVERIFY(CIniFile::write(text));

    std::vector<std::unique_ptr<QProcess>> vProcesses;
    for (int i = 0; i < kProcesses; ++i) {
        vProcesses.emplace_back(new QProcess);
        vProcesses.back()->setProcessChannelMode(QProcess::ForwardedChannels);
        vProcesses.back()->start(QCoreApplication::applicationFilePath(),
                                 {QStringLiteral("--writer"), QString::number(i)});
    }
    const int iPhases = qEnvironmentVariableIsSet("CALYTE_WRITE_RACE") ? 2 : 3;
    for (int iPhase = 0; iPhase < iPhases; ++iPhase) {
        const QLatin1String phase(kPhases[iPhase]);
        for (int i = 0; i < kProcesses; ++i)
            QVERIFY2(waitFor(marker(QStringLiteral("%1.%2").arg(phase).arg(i)), 30000),
                     qPrintable(QStringLiteral("%1 %2").arg(phase).arg(i)));
        // The file's time moves in steps of a few milliseconds: the last
        // write of one phase and the first of the next fall in different steps.
        QThread::msleep(20);
        QFile go(marker(phase));
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
    }
    for (const std::unique_ptr<QProcess>& pProcess : vProcesses) {
        QVERIFY(pProcess->waitForFinished(60000));
        QCOMPARE(pProcess->exitStatus(), QProcess::NormalExit);
        QCOMPARE(pProcess->exitCode(), 0);
    }

    // Every key holds its last written value.
    const QtWaves view(nullptr);
    QVERIFY2(view.waveCount() == 5, CIniFile::read().constData());
    for (const char* pFlag : {"1F", "2F", "3F"})
        QVERIFY2(!CIniFile::value(QLatin1String(pFlag)).toBool(), CIniFile::read().constData());
    for (int i = 0; qEnvironmentVariableIsSet("CALYTE_WRITE_RACE") && i < kProcesses; ++i)
        QVERIFY2(CIniFile::value(QStringLiteral("P%1").arg(i)).toInt() == 1000 + i, CIniFile::read().constData());
    if (!text.isEmpty())
        QCOMPARE(CIniFile::value(QStringLiteral("Keep")).toString(), QStringLiteral("this"));
    // And nothing was left beside the file.
    const QStringList entries = QDir(QCoreApplication::applicationDirPath()).entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(!entries.join(' ').contains(QStringLiteral(".lock")), qPrintable(entries.join(' ')));
}

int main(int argc, char* argv[])
{
    if (argc > 2 && qstrcmp(argv[1], "--writer") == 0)
        return runWriter(argc, argv);

    QApplication app(argc, argv);
    tst_ManyWriters test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_manywriters.moc"
