#include "CIniFile.h"
#include "QtWaves.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <dlfcn.h>

// The framework writes the settings file by renaming a new copy over it. On
// Windows that rename fails while another process holds the file open; here
// this definition stands in for the C library's rename, which the framework
// reaches by symbol lookup, and fails it for the settings file until a chosen
// moment, as a reader that holds the file until then would make it fail.
namespace {

using Clock = std::chrono::steady_clock;
std::atomic<Clock::rep> g_heldUntil{0};
std::atomic<int> g_iRefused{0};

void holdFor(int _iMs)
{
    g_iRefused = 0;
    g_heldUntil = (Clock::now() + std::chrono::milliseconds(_iMs)).time_since_epoch().count();
}

} // namespace

extern "C" int rename(const char* _pOld, const char* _pNew)
{
    using Rename = int (*)(const char*, const char*);
    static const Rename next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    const char* const pName = std::strrchr(_pNew, '/');
    if (pName != nullptr && std::strcmp(pName, "/Calyte.ini") == 0
        && Clock::now().time_since_epoch().count() < g_heldUntil.load()) {
        ++g_iRefused;
        errno = EACCES;
        return -1;
    }
    return next(_pOld, _pNew);
}

namespace {

// Slack for the tries themselves and a busy machine.
constexpr int kSlackMs = 300;

} // namespace

class tst_QtWavesHeld : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();
    void heldFile_data();
    void heldFile();
    void countChosenWithOk();
    void wayOutSharesOneBudget();
};

void tst_QtWavesHeld::init()
{
    g_heldUntil = 0;
    QVERIFY(CIniFile::write("[General]\nWave=4\n"));
}

void tst_QtWavesHeld::cleanupTestCase()
{
    CIniFile::remove();
}

void tst_QtWavesHeld::heldFile_data()
{
    QTest::addColumn<int>("window");   // 0: never shown, 1: shown, 2: shown and gone
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<int>("budgetMs");  // the longest the write may take, slack aside

    const int iShort = QtWaves::kWriteRetryMs;
    const int iFinal = QtWaves::kFinalWriteRetryMs;
    QTest::newRow("starting, a clash") << 0 << 100 << true << iShort;
    QTest::newRow("starting, held 1 s") << 0 << 1000 << false << iShort;
    QTest::newRow("shown, a clash") << 1 << 150 << true << iShort;
    QTest::newRow("shown, held 1 s") << 1 << 1000 << false << iShort;
    QTest::newRow("gone, held 3 s") << 2 << 3000 << true << 3000;
    QTest::newRow("gone, held past the budget") << 2 << iFinal + 1000 << false << iFinal;
}

// A write that meets a file held by a reader: while a window is shown (or
// before any is) it waits at most the short budget, and once every window is
// gone the longer one. The write that is given up is not in the file.
void tst_QtWavesHeld::heldFile()
{
    QFETCH(int, window);
    QFETCH(int, holdMs);
    QFETCH(bool, kept);
    QFETCH(int, budgetMs);

    QtWaves view(nullptr);
    if (window >= 1)
        view.show();
    if (window == 2)
        view.hide();

    holdFor(holdMs);
    QElapsedTimer clock;
    clock.start();
    view.setRunning1F(true);
    const qint64 iWriteMs = clock.elapsed();
    g_heldUntil = 0;

    QVERIFY(g_iRefused > 0);
    QCOMPARE(CIniFile::read().contains("1F=true"), kept);
    QVERIFY(CIniFile::read().contains("Wave=4"));
    QVERIFY2(iWriteMs <= budgetMs + kSlackMs, qPrintable(QStringLiteral("the write took %1 ms").arg(iWriteMs)));
    if (kept)
        QVERIFY2(iWriteMs >= holdMs - 20, qPrintable(QStringLiteral("kept after %1 ms").arg(iWriteMs)));
    else
        QVERIFY2(iWriteMs >= budgetMs - 20, qPrintable(QStringLiteral("given up after %1 ms").arg(iWriteMs)));
}

// The dialog's OK while a reader holds the file for 3 s: OK's own write waits
// only the short budget, so the dialog closes at once; the count it could not
// write goes with the flag that the dialog clears on its way out, which waits
// for the reader.
void tst_QtWavesHeld::countChosenWithOk()
{
    QtWaves view(nullptr);
    view.setRunning3F(true);
    view.show();
    view.setWaveCount(7);

    holdFor(3000);
    QElapsedTimer clock;
    clock.start();
    view.saveSettings();
    const qint64 iOkMs = clock.elapsed();
    QVERIFY2(iOkMs <= QtWaves::kWriteRetryMs + kSlackMs, qPrintable(QStringLiteral("OK took %1 ms").arg(iOkMs)));
    QVERIFY(CIniFile::read().contains("Wave=4"));

    view.hide();
    view.setRunning3F(false);
    const qint64 iOutMs = clock.elapsed();
    g_heldUntil = 0;
    const QByteArray text = CIniFile::read();
    QVERIFY2(text.contains("Wave=7") && text.contains("3F=false"), text.constData());
    QVERIFY2(iOutMs >= 3000 - 20 && iOutMs <= 3000 + kSlackMs, qPrintable(QStringLiteral("stored after %1 ms").arg(iOutMs)));
}

// Two full-screen windows, both gone, each clearing its flag while the file
// stays held: the second write does not start the budget again.
void tst_QtWavesHeld::wayOutSharesOneBudget()
{
    QtWaves first(nullptr);
    QtWaves second(nullptr);
    first.show();
    second.show();
    first.hide();
    second.hide();

    holdFor(QtWaves::kFinalWriteRetryMs + 2000);
    QElapsedTimer clock;
    clock.start();
    second.setRunning1F(false);
    first.setRunning1F(false);
    const qint64 iMs = clock.elapsed();
    g_heldUntil = 0;
    QVERIFY(!CIniFile::read().contains("1F"));
    QVERIFY2(iMs >= QtWaves::kFinalWriteRetryMs - 20 && iMs <= QtWaves::kFinalWriteRetryMs + kSlackMs,
             qPrintable(QStringLiteral("both writes took %1 ms").arg(iMs)));

    // Once a window is shown again, the way out that follows has its own budget.
    first.show();
    first.hide();
    holdFor(1000);
    clock.restart();
    first.setRunning1F(false);
    g_heldUntil = 0;
    QVERIFY(CIniFile::read().contains("1F=false"));
    QVERIFY2(clock.elapsed() >= 1000 - 20, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
}

QTEST_MAIN(tst_QtWavesHeld)
#include "tst_qtwavesheld.moc"
