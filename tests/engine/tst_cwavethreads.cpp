#include "CCosTable.h"
#include "CReferenceWave.h"
#include "CWave.h"

#include <QImage>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include <dlfcn.h>
#include <pthread.h>

// Qt starts every thread through pthread_create, reached from its library by
// symbol lookup, so this definition stands in for the C library's: calls that
// the test thread makes while armed are numbered from 0, and those in the
// chosen range fail as the system fails them when it has no thread or stack
// left to give (a thread limit, an address-space limit).
namespace {

std::atomic<bool> g_bArmed{false};
pthread_t g_testThread;
int g_iCalls = 0;
int g_iRefuseFirst = 0;
int g_iRefuseLast = -1;
int g_iRefused = 0;
std::size_t g_uSmallestStack = 0;
std::size_t g_uLargestStack = 0;

} // namespace

extern "C" int pthread_create(pthread_t* _pThread, const pthread_attr_t* _pAttr, void* (*_pStart)(void*),
                              void* _pArgument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (g_bArmed.load() && pthread_equal(pthread_self(), g_testThread)) {
        const int k = g_iCalls++;
        std::size_t uStack = 0;
        if (_pAttr != nullptr && pthread_attr_getstacksize(_pAttr, &uStack) == 0) {
            g_uSmallestStack = g_uSmallestStack == 0 ? uStack : qMin(g_uSmallestStack, uStack);
            g_uLargestStack = qMax(g_uLargestStack, uStack);
        }
        if (k >= g_iRefuseFirst && k <= g_iRefuseLast) {
            ++g_iRefused;
            return EAGAIN;
        }
    }
    return create(_pThread, _pAttr, _pStart, _pArgument);
}

namespace {

void arm(int _iRefuseFirst, int _iRefuseLast)
{
    g_testThread = pthread_self();
    g_iCalls = 0;
    g_iRefuseFirst = _iRefuseFirst;
    g_iRefuseLast = _iRefuseLast;
    g_iRefused = 0;
    g_uSmallestStack = 0;
    g_uLargestStack = 0;
    g_bArmed = true;
}

void disarm()
{
    g_bArmed = false;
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
    void initTestCase();
    void refusedThreads_data();
    void refusedThreads();
    void poolThreadStacks();

private:
    std::size_t _uDefaultStack = 0;
};

void tst_CWaveThreads::initTestCase()
{
    _uDefaultStack = defaultStackSize();
    QVERIFY(_uDefaultStack > 0);
}

void tst_CWaveThreads::refusedThreads_data()
{
    const int iThreads = QThread::idealThreadCount();

    QTest::addColumn<int>("first");   // first refused pthread_create call, from 0
    QTest::addColumn<int>("last");    // last refused call
    QTest::addColumn<int>("frames");

    // A pool starts a new thread only while none of its threads is idle, so a
    // frame may start fewer than one per band: the calls count on across
    // frames, and a row's refusal comes within its first few frames.
    QTest::newRow("first band's thread") << 0 << 0 << 12;
    QTest::newRow("a middle band's thread") << iThreads / 2 << iThreads / 2 << 12;
    QTest::newRow("every thread, for good") << 0 << INT_MAX << 2000;
    QTest::newRow("every thread of the first frame, then none") << 0 << iThreads - 1 << 40;
}

// However many of a frame's threads the system refuses, every frame returns,
// whole and exact; a source that lost a band this way draws itself for a
// while, tries a pool again only now and then, and takes pools up again once
// threads can be had.
void tst_CWaveThreads::refusedThreads()
{
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, frames);
    const int iThreads = QThread::idealThreadCount();

    SThreadFrame frame(uint(first * 31 + frames));
    arm(first, last);
    int iCallsBeforeLast = 0;
    bool bAllMatch = true;
    for (int i = 0; i < frames && bAllMatch; ++i) {
        iCallsBeforeLast = g_iCalls;
        bAllMatch = frame.nextFrameMatches();
    }
    disarm();
    const int iCalls = g_iCalls;

    QVERIFY(bAllMatch);
    QVERIFY2(g_iRefused > 0, "a thread start was refused");
    if (last == INT_MAX) {
        // A source whose pools stall tries one only now and then.
        QVERIFY2(iCalls <= 16 * iThreads, qPrintable(QStringLiteral("%1 thread starts").arg(iCalls)));
    } else if (frames > 30) {
        // Past the pause that followed the refusals, frames use pools again.
        QVERIFY(iCalls - iCallsBeforeLast > 0);
    }
}

// The frame's pools run their threads on 1 MiB stacks (larger ones are
// unmapped and mapped again on every frame), and leave every other thread of
// the process the system's default.
void tst_CWaveThreads::poolThreadStacks()
{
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
    QCOMPARE(defaultStackSize(), _uDefaultStack);
    const std::size_t uSlack = 64 * 1024;  // guard pages, alignment
    QVERIFY2(runnable.uStack + uSlack >= _uDefaultStack && runnable.uStack <= _uDefaultStack + uSlack,
             qPrintable(QStringLiteral("%1 bytes against %2").arg(runnable.uStack).arg(_uDefaultStack)));
}

QTEST_GUILESS_MAIN(tst_CWaveThreads)
#include "tst_cwavethreads.moc"
