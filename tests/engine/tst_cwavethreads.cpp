#include "CCosTable.h"
#include "CReferenceWave.h"
#include "CStalledPools.h"
#include "CWave.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <pthread.h>

// Qt starts every thread through pthread_create, reached from its library by
// symbol lookup, so this definition stands in for the C library's: calls made
// while armed are numbered from 0, and the chosen ones fail as the system
// fails them when it has no thread or stack left to give (a thread limit, an
// address-space limit).
namespace {

std::atomic<bool> g_bArmed{false};
std::atomic<int> g_iCalls{0};
std::atomic<int> g_iRefused{0};
int g_iRefuseFirst = 0;
int g_iRefuseLast = -1;
int g_iRefuseEvery = 0;  // also every call k with k % every == every - 1; 0: none
std::mutex g_stackMutex;
std::size_t g_uSmallestStack = 0;
std::size_t g_uLargestStack = 0;

} // namespace

extern "C" int pthread_create(pthread_t* _pThread, const pthread_attr_t* _pAttr, void* (*_pStart)(void*),
                              void* _pArgument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (g_bArmed.load()) {
        const int k = g_iCalls++;
        std::size_t uStack = 0;
        if (_pAttr != nullptr && pthread_attr_getstacksize(_pAttr, &uStack) == 0) {
            const std::lock_guard<std::mutex> lock(g_stackMutex);
            g_uSmallestStack = g_uSmallestStack == 0 ? uStack : qMin(g_uSmallestStack, uStack);
            g_uLargestStack = qMax(g_uLargestStack, uStack);
        }
        if ((k >= g_iRefuseFirst && k <= g_iRefuseLast)
            || (g_iRefuseEvery > 0 && k % g_iRefuseEvery == g_iRefuseEvery - 1)) {
            ++g_iRefused;
            return EAGAIN;
        }
    }
    return create(_pThread, _pAttr, _pStart, _pArgument);
}

namespace {

void arm(int _iRefuseFirst, int _iRefuseLast, int _iRefuseEvery = 0)
{
    g_iCalls = 0;
    g_iRefuseFirst = _iRefuseFirst;
    g_iRefuseLast = _iRefuseLast;
    g_iRefuseEvery = _iRefuseEvery;
    g_iRefused = 0;
    g_uSmallestStack = 0;
    g_uLargestStack = 0;
    g_bArmed = true;
}

void disarm()
{
    g_bArmed = false;
}

// The pools set aside and the pause belong to the process, so every test
// function (and every row) runs in a process of its own: this program, run
// with "--alone" and the function and row.
bool g_bAlone = false;

void runAlone()
{
    QString sCase = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag() != nullptr)
        sCase += QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag());
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--alone"), sCase});
    const bool bFinished = process.waitForFinished(50000);
    if (!bFinished) {
        process.kill();
        process.waitForFinished();
    }
    const QByteArray output = process.readAll();
    QVERIFY2(bFinished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             output.constData());
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A small source and its reference, drawn from the same seed.
struct SThreadFrame
{
    explicit SThreadFrame(uint _uSeed)
        : image(64, 48, QImage::Format_ARGB32)
        , expected(64, 48, QImage::Format_ARGB32)
    {
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
        qsrand(_uSeed);
        pWave.reset(new CWave(&image, &cosTable));
        qsrand(_uSeed);
QT_WARNING_POP
        pReference.reset(new CReferenceWave(image.width(), image.height()));
    }

    // One frame of each; true when both pictures and phases agree.
    bool nextFrameMatches()
    {
        image.fill(Qt::black);
        pWave->advance();
        expected.fill(Qt::black);
        pReference->render(expected);
        return quint32(pWave->phase()) == pReference->phase()
            && std::memcmp(image.constBits(), expected.constBits(), std::size_t(image.sizeInBytes())) == 0;
    }

    CCosTable cosTable;
    QImage image;
    QImage expected;
    std::unique_ptr<CWave> pWave;
    std::unique_ptr<CReferenceWave> pReference;
};

std::size_t defaultStackSize()
{
    pthread_attr_t attr;
    std::size_t uStack = 0;
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &uStack);
        pthread_attr_destroy(&attr);
    }
    return uStack;
}

} // namespace

class tst_CWaveThreads : public QObject
{
    Q_OBJECT

private slots:
    void refusedThreads_data();
    void refusedThreads();
    void threadsLeaveAtOnce();
    void refusedForGood();
    void sourcesOnTwoThreads();
    void poolThreadStacks();
};

void tst_CWaveThreads::refusedThreads_data()
{
    const int iThreads = QThread::idealThreadCount();

    QTest::addColumn<int>("first");   // first refused pthread_create call, from 0
    QTest::addColumn<int>("last");    // last refused call

    QTest::newRow("first band's thread") << 0 << 0;
    QTest::newRow("a middle band's thread") << iThreads / 2 << iThreads / 2;
    QTest::newRow("every thread of the first frame") << 0 << iThreads - 1;
}

// However many of a frame's threads the system refuses, every frame returns,
// whole and exact. The pool that cannot finish is kept; for the pause that
// follows, frames try no pool, and after it they take pools up again.
void tst_CWaveThreads::refusedThreads()
{
    if (!g_bAlone)
        return runAlone();
    QFETCH(int, first);
    QFETCH(int, last);
    const CStalledPools& stalled = CStalledPools::instance();

    SThreadFrame frame(uint(first * 31 + last));
    arm(first, last);
    int iStallFrame = -1;
    int iCallsInPause = 0;
    int iCallsAfterPause = 0;
    bool bAllMatch = true;
    QElapsedTimer sinceStall;
    for (int i = 0; bAllMatch && i < 1000; ++i) {
        const bool bPausedBefore = stalled.isPaused();
        const int iCallsBefore = g_iCalls;
        bAllMatch = frame.nextFrameMatches();
        const int iCalls = g_iCalls - iCallsBefore;
        if (iStallFrame < 0) {
            if (stalled.keptPools() > 0) {
                iStallFrame = i;
                sinceStall.start();
            }
        } else if (bPausedBefore && stalled.isPaused()) {
            iCallsInPause += iCalls;
        } else if (!bPausedBefore) {
            iCallsAfterPause += iCalls;
            if (sinceStall.hasExpired(1500))
                break;
        }
        QThread::msleep(5);
    }
    disarm();

    QVERIFY(bAllMatch);
    QVERIFY2(g_iRefused > 0, "a thread start was refused");
    QVERIFY2(iStallFrame >= 0 && iStallFrame < 4, qPrintable(QStringLiteral("stalled at frame %1").arg(iStallFrame)));
    // Paused, the frames started no thread; after it, they do again, and
    // their pools finish: only the first is still kept.
    QCOMPARE(iCallsInPause, 0);
    QVERIFY2(iCallsAfterPause > 0, "no pool after the pause");
    QCOMPARE(stalled.keptPools(), std::size_t(1));
}

// A thread of a frame's pool leaves as soon as it finds no band, so the
// threads that did start for a pool that is kept unfinished hold no place
// under a limit on threads.
void tst_CWaveThreads::threadsLeaveAtOnce()
{
    if (!g_bAlone)
        return runAlone();
    if (QThread::idealThreadCount() < 2)
        QSKIP("needs two bands");
    SThreadFrame frame(5);
    const int iBefore = threadCount();

    arm(1, 1);
    QVERIFY(frame.nextFrameMatches());
    disarm();
    QCOMPARE(g_iRefused.load(), 1);
    QCOMPARE(CStalledPools::instance().keptPools(), std::size_t(1));

    QElapsedTimer timer;
    timer.start();
    while (threadCount() > iBefore && !timer.hasExpired(2000))
        QThread::msleep(10);
    QCOMPARE(threadCount(), iBefore);
}

// Every thread refused for good, sources made, drawn once and destroyed over
// and over, as the dialog's slider does: every frame is exact, a source made
// during the pause tries no pool, each pause is twice the one before (up to
// 64 s), and no more than the bound of pools is kept; once it is reached no
// pool is tried at all.
void tst_CWaveThreads::refusedForGood()
{
    if (!g_bAlone)
        return runAlone();
    CStalledPools& stalled = CStalledPools::instance();

    arm(0, INT_MAX);
    std::size_t uKept = 0;
    int iCallsAtBound = -1;
    for (int i = 0; i < 200; ++i) {
        // The pauses last seconds: end each one at once.
        if (i % 20 == 19)
            stalled.endPause();
        SThreadFrame frame{uint(i)};
        const bool bPaused = stalled.isPaused();
        const int iCallsBefore = g_iCalls;
        QVERIFY2(frame.nextFrameMatches(), qPrintable(QStringLiteral("source %1").arg(i)));
        if (bPaused)
            QVERIFY2(g_iCalls == iCallsBefore, qPrintable(QStringLiteral("source %1 tried a pool").arg(i)));

        const std::size_t uNow = stalled.keptPools();
        QVERIFY(uNow <= CStalledPools::kMaxPools);
        if (uNow > uKept) {
            // Stall number uNow in a row: a pause of 2^(uNow - 1) s, at most 64 s.
            const qint64 iPauseMs = 1000 << qMin(uNow - 1, std::size_t(CStalledPools::kMaxPauseDoublings));
            const qint64 iLeftMs = stalled.pauseLeft().count();
            QVERIFY2(iLeftMs <= iPauseMs && iLeftMs > iPauseMs - 500,
                     qPrintable(QStringLiteral("stall %1: %2 ms of pause left").arg(uNow).arg(iLeftMs)));
            uKept = uNow;
        }
        if (uKept == CStalledPools::kMaxPools && iCallsAtBound < 0)
            iCallsAtBound = g_iCalls;
    }
    disarm();

    QCOMPARE(uKept, CStalledPools::kMaxPools);
    QCOMPARE(g_iCalls.load(), iCallsAtBound);
}

// Sources on two threads at once, some of their pools' threads refused:
// every frame is exact, and the bound on kept pools holds.
void tst_CWaveThreads::sourcesOnTwoThreads()
{
    if (!g_bAlone)
        return runAlone();
    std::atomic<int> iMismatches{0};
    const auto draw = [&iMismatches](uint _uSeed) {
        SThreadFrame frame(_uSeed);
        for (int i = 0; i < 150; ++i) {
            if (!frame.nextFrameMatches())
                ++iMismatches;
            // Pools tried on both threads, again and again.
            CStalledPools::instance().endPause();
        }
    };
    arm(0, -1, 23);
    std::thread first(draw, 1u);
    std::thread second(draw, 2u);
    first.join();
    second.join();
    disarm();

    QCOMPARE(iMismatches.load(), 0);
    QVERIFY(g_iRefused > 0);
    QVERIFY(CStalledPools::instance().keptPools() <= CStalledPools::kMaxPools);
}

// The frame's pools run their threads on 1 MiB stacks (larger ones are
// unmapped and mapped again on every frame), and leave every other thread of
// the process the system's default.
void tst_CWaveThreads::poolThreadStacks()
{
    if (!g_bAlone)
        return runAlone();
    const std::size_t uDefaultStack = defaultStackSize();
    QVERIFY(uDefaultStack > 0);

    SThreadFrame frame(7);
    arm(0, -1);
    QVERIFY(frame.nextFrameMatches());
    disarm();
    QVERIFY(g_iCalls > 0);
    QCOMPARE(g_uSmallestStack, std::size_t(1) << 20);
    QCOMPARE(g_uLargestStack, std::size_t(1) << 20);

    class CStackRunnable : public QRunnable
    {
    public:
        void run() override
        {
            pthread_attr_t attr;
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                pthread_attr_getstacksize(&attr, &uStack);
                pthread_attr_destroy(&attr);
            }
        }
        std::size_t uStack = 0;
    };
    CStackRunnable runnable;
    runnable.setAutoDelete(false);
    {
        QThreadPool pool;
        pool.start(&runnable);
        pool.waitForDone(-1);
    }
    QCOMPARE(defaultStackSize(), uDefaultStack);
    const std::size_t uSlack = 64 * 1024;  // guard pages, alignment
    QVERIFY2(runnable.uStack + uSlack >= uDefaultStack && runnable.uStack <= uDefaultStack + uSlack,
             qPrintable(QStringLiteral("%1 bytes against %2").arg(runnable.uStack).arg(uDefaultStack)));
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    tst_CWaveThreads test;
    QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--alone")) {
        g_bAlone = true;
        arguments.removeAt(1);
    }
    return QTest::qExec(&test, arguments);
}

#include "tst_cwavethreads.moc"
