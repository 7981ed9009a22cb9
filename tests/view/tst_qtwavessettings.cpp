#include "QtWaves.h"

#include <QApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QSemaphore>
#include <QSettings>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

QString iniFile()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Calyte.ini");
}

// Writes the file by hand. The framework takes a file of the same size and
// modification time (to the millisecond) as unchanged, so every hand-written
// file gets a modification time of its own.
void writeIni(const QByteArray& _text)
{
    static int s_iWrites = 0;
    QFile file(iniFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(_text), qint64(_text.size()));
    QVERIFY(file.flush());
    const QDateTime stamp(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    QVERIFY(file.setFileTime(stamp.addSecs(++s_iWrites), QFileDevice::FileModificationTime));
}

QByteArray readIni()
{
    QFile file(iniFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The second process: this executable run as "--flag KEY [VALUE]". With a
// value it writes the flag through its own view; without, it prints the flag.
int runFlagHelper(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QtWaves view(nullptr);
    const QString sKey = QString::fromLatin1(argv[2]);
    if (argc > 3) {
        const bool bValue = qstrcmp(argv[3], "true") == 0;
        if (sKey == QLatin1String("1F"))
            view.setRunning1F(bValue);
        else if (sKey == QLatin1String("2F"))
            view.setRunning2F(bValue);
        else
            view.setRunning3F(bValue);
        return 0;
    }
    const bool bValue = sKey == QLatin1String("1F") ? view.isRunning1F() : view.isRunning3F();
    std::fputs(bValue ? "true" : "false", stdout);
    return 0;
}

} // namespace

class tst_QtWavesSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();
    void noFile();
    void flagWriterCreatesFile();
    void storedCount_data();
    void storedCount();
    void storedFlag_data();
    void storedFlag();
    void saveZero();
    void writesMergeWithFile();
    void anotherProcessSeesEveryWrite();
    void writeBesideReader_data();
    void writeBesideReader();

private:
    QByteArray helper(const QStringList& _arguments);
};

QByteArray tst_QtWavesSettings::helper(const QStringList& _arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationFilePath(),
                  QStringList{QStringLiteral("--flag")} + _arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return QByteArray("(timed out)");
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QByteArray("(failed)");
    return process.readAllStandardOutput();
}

void tst_QtWavesSettings::init()
{
    QFile::remove(iniFile());
}

void tst_QtWavesSettings::cleanupTestCase()
{
    QFile::remove(iniFile());
}

void tst_QtWavesSettings::noFile()
{
    QtWaves view(nullptr);
    QCOMPARE(view.iniFile(), iniFile());
    QCOMPARE(view.waveCount(), 2);
    QVERIFY(!view.isRunning1F());
    QVERIFY(!view.isRunning3F());
    view.loadSettings();
    QCOMPARE(view.waveCount(), 2);
    // Reading never creates the file.
    QVERIFY(!QFile::exists(iniFile()));
}

void tst_QtWavesSettings::flagWriterCreatesFile()
{
    QtWaves view(nullptr);
    view.setRunning3F(true);
    QVERIFY(QFile::exists(iniFile()));
    QByteArray text = readIni();
    QVERIFY2(text.startsWith("[General]"), text.constData());
    QVERIFY2(text.contains("Wave=2"), text.constData());
    QVERIFY2(text.contains("3F=true"), text.constData());
    QVERIFY(view.isRunning3F());
    QVERIFY(!view.isRunning1F());

    // A first dialog that is cancelled leaves the count and a cleared flag.
    view.setRunning3F(false);
    text = readIni();
    QVERIFY2(text.contains("Wave=2"), text.constData());
    QVERIFY2(text.contains("3F=false"), text.constData());
    QVERIFY(!view.isRunning3F());
}

void tst_QtWavesSettings::storedCount_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("expected");

    QTest::newRow("only 1F") << QByteArray("[General]\r\n1F=true\r\n") << 0;
    QTest::newRow("empty file") << QByteArray() << 0;
    QTest::newRow("7") << QByteArray("[General]\r\nWave=7\r\n") << 7;
    QTest::newRow("25") << QByteArray("[General]\r\nWave=25\r\n") << 25;
    QTest::newRow("text") << QByteArray("[General]\r\nWave=many\r\n") << 0;
    QTest::newRow("no value") << QByteArray("[General]\r\nWave=\r\n") << 0;
    QTest::newRow("negative") << QByteArray("[General]\r\nWave=-3\r\n") << 0;
    QTest::newRow("too many") << QByteArray("[General]\r\nWave=2147483647\r\n")
                              << QtWaves::kMaxWaves;
}

void tst_QtWavesSettings::storedCount()
{
    QFETCH(QByteArray, text);
    QFETCH(int, expected);

    writeIni(text);
    QWidget parent;
    QtWaves* const pView = new QtWaves(&parent);
    QCOMPARE(pView->waveCount(), expected);
    // Reading leaves the file as it was.
    QCOMPARE(readIni(), text);
}

void tst_QtWavesSettings::storedFlag_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("expected");

    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("TRUE") << QByteArray("TRUE") << true;
    QTest::newRow("yes") << QByteArray("yes") << true;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("False") << QByteArray("False") << false;
    QTest::newRow("empty") << QByteArray("") << false;
}

void tst_QtWavesSettings::storedFlag()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, expected);

    QtWaves view(nullptr);
    writeIni("[General]\r\nWave=1\r\n1F=" + value + "\r\n");
    QCOMPARE(view.isRunning1F(), expected);
    QVERIFY(!view.isRunning3F());

    writeIni("[General]\r\nWave=1\r\n3F=" + value + "\r\n");
    QCOMPARE(view.isRunning3F(), expected);
    QVERIFY(!view.isRunning1F());
}

void tst_QtWavesSettings::saveZero()
{
    {
        QtWaves view(nullptr);
        view.setWaveCount(0);
        view.saveSettings();
    }
    const QByteArray text = readIni();
    QVERIFY2(text.contains("Wave=0"), text.constData());
    const QtWaves view(nullptr);
    QCOMPARE(view.waveCount(), 0);
}

void tst_QtWavesSettings::writesMergeWithFile()
{
    writeIni("[General]\r\nWave=4\r\n3F=true\r\n");
    QtWaves view(nullptr);
    QCOMPARE(view.waveCount(), 4);
    view.setWaveCount(6);
    view.setRunning1F(true);
    view.setRunning2F(true);
    // The flag writers leave an existing count alone; only OK stores it.
    QSettings settings(iniFile(), QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("Wave")).toInt(), 4);
    QCOMPARE(settings.value(QStringLiteral("1F")).toBool(), true);
    QCOMPARE(settings.value(QStringLiteral("2F")).toBool(), true);
    QCOMPARE(settings.value(QStringLiteral("3F")).toBool(), true);
}

void tst_QtWavesSettings::anotherProcessSeesEveryWrite()
{
    QtWaves view(nullptr);
    QVERIFY(!view.isRunning1F());

    QCOMPARE(helper({QStringLiteral("1F"), QStringLiteral("true")}), QByteArray());
    QVERIFY(view.isRunning1F());
    QVERIFY(!view.isRunning3F());

    QCOMPARE(helper({QStringLiteral("3F"), QStringLiteral("true")}), QByteArray());
    QVERIFY(view.isRunning1F());
    QVERIFY(view.isRunning3F());

    QCOMPARE(helper({QStringLiteral("1F"), QStringLiteral("false")}), QByteArray());
    QVERIFY(!view.isRunning1F());
    QVERIFY(view.isRunning3F());

    // And the other way round: this process's write is in the file on return.
    view.setRunning1F(true);
    QCOMPARE(helper({QStringLiteral("1F")}), QByteArray("true"));
    view.setRunning3F(false);
    QCOMPARE(helper({QStringLiteral("3F")}), QByteArray("false"));
    QCOMPARE(helper({QStringLiteral("1F")}), QByteArray("true"));
}

void tst_QtWavesSettings::writeBesideReader_data()
{
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<bool>("kept");

    // A reader's usual clash: the write waits for it and is kept.
    QTest::newRow("brief reader") << 50 << true;
    // One that stays far longer than a clash: on Windows the write gives up
    // after its retry time and is lost; elsewhere a reader never hinders it.
#ifdef Q_OS_WIN
    const bool bKept = false;
#else
    const bool bKept = true;
#endif
    QTest::newRow("reader that stays") << 5 * QtWaves::kWriteRetryMs << bKept;
}

// A reader that has the file open while a flag is written. On Windows that
// makes the framework's write fail (it cannot replace an open file) until the
// reader lets go.
void tst_QtWavesSettings::writeBesideReader()
{
    QFETCH(int, holdMs);
    QFETCH(bool, kept);

    writeIni("[General]\r\nWave=4\r\n");
    QtWaves view(nullptr);
    QSemaphore opened;
    bool bOpened = false;
    const std::unique_ptr<QThread> pReader(QThread::create([&opened, &bOpened, holdMs] {
        QFile file(iniFile());
        bOpened = file.open(QIODevice::ReadOnly);
        opened.release();
        if (bOpened)
            QThread::msleep(static_cast<unsigned long>(holdMs));
    }));
    pReader->start();
    opened.acquire();

    QElapsedTimer clock;
    clock.start();
    view.setRunning1F(true);
    const qint64 iWriteMs = clock.elapsed();
    QVERIFY(pReader->wait(10000));
    QVERIFY(bOpened);

    // The file's text: this process's settings class keeps a lost write's
    // value, and would read it back.
    const QByteArray text = readIni();
    QCOMPARE(text.contains("1F=true"), kept);
    QVERIFY(text.contains("Wave=4"));
    // The window that writes waits no longer than the retry time, and a
    // little for the tries themselves.
    QVERIFY2(iWriteMs < holdMs + QtWaves::kWriteRetryMs && iWriteMs < QtWaves::kWriteRetryMs + 400,
             qPrintable(QStringLiteral("the write took %1 ms").arg(iWriteMs)));
#ifdef Q_OS_WIN
    // The reader did hinder the write: it waited for the reader.
    QVERIFY2(iWriteMs >= std::min(holdMs, QtWaves::kWriteRetryMs) - 20,
             qPrintable(QStringLiteral("the write took only %1 ms").arg(iWriteMs)));
#endif
}

int main(int argc, char* argv[])
{
    if (argc > 2 && qstrcmp(argv[1], "--flag") == 0)
        return runFlagHelper(argc, argv);

    QApplication app(argc, argv);
    tst_QtWavesSettings test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qtwavessettings.moc"
