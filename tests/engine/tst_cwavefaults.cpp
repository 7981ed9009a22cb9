#include "CCosTable.h"
#include "CReferenceWave.h"
#include "CWave.h"

#include <QImage>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

// The frame step takes its pool and runnables with nothrow new, so a failed
// allocation can be simulated here without touching the framework's own.
namespace {

std::mutex g_mutex;
bool g_bArmed = false;
quint64 g_uFailMask = 0;  // bit k: fail the k-th nothrow allocation after arming
int g_iCount = 0;
void* g_apLive[1024];
int g_iLive = 0;
void* g_pFirst = nullptr;  // the first nothrow allocation after arming: the pool

} // namespace

void* operator new(std::size_t _uSize, const std::nothrow_t&) noexcept
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (g_bArmed) {
        const int k = g_iCount++;
        if (k < 64 && (g_uFailMask >> k) & 1u)
            return nullptr;
    }
    void* const p = std::malloc(_uSize ? _uSize : 1);
    if (p && g_bArmed && g_iLive < 1024) {
        if (g_iCount == 1)
            g_pFirst = p;
        g_apLive[g_iLive++] = p;
    }
    return p;
}

// Throwing allocations, which Qt makes for the pool's insides and its threads:
// once armed, the throwing allocations of the arming thread made after its
// nothrow allocation number g_iThrowAfter are counted, and those numbered
// g_iThrowFirst to g_iThrowLast throw. The pool's threads are held at their
// first allocation (Qt makes a thread's event dispatcher before it runs a
// runnable), so a band that was started is unfinished while the frame step
// goes on; they go on when a runnable is freed, which must not happen before
// its band is done, or after a while.
namespace {

std::atomic<bool> g_bCounting{false};
std::atomic<int> g_iCounted{0};
std::atomic<bool> g_bThrowArmed{false};
std::thread::id g_guiThread;
int g_iThrowAfter = 0;
int g_iThrowFirst = 0;
int g_iThrowLast = 0;
int g_iThrowSeen = 0;
int g_iThrown = 0;

std::mutex g_gateMutex;
std::condition_variable g_gate;
bool g_bGateOpen = true;
int g_iHeld = 0;
int g_iFreedEarly = 0;

void throwOrHold()
{
    if (g_bCounting)
        ++g_iCounted;
    if (!g_bThrowArmed)
        return;
    if (std::this_thread::get_id() == g_guiThread) {
        {
            const std::lock_guard<std::mutex> lock(g_mutex);
            if (g_iCount < g_iThrowAfter)
                return;
            const int k = ++g_iThrowSeen;
            if (k < g_iThrowFirst || k > g_iThrowLast)
                return;
            ++g_iThrown;
        }
        throw std::bad_alloc();
    }
    std::unique_lock<std::mutex> lock(g_gateMutex);
    if (g_bGateOpen)
        return;
    ++g_iHeld;
    if (!g_gate.wait_for(lock, std::chrono::milliseconds(500), [] { return g_bGateOpen; })) {
        g_bGateOpen = true;
        g_gate.notify_all();
    }
}

// True when _p is a runnable freed while the pool's threads are held, that is
// before any band has run: its memory is kept, so that its band can still
// run. The first nothrow allocation, always first in the list, is the pool.
bool freedEarly(void* _p)
{
    if (!g_bThrowArmed)
        return false;
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (g_iLive < 2 || std::find(g_apLive + 1, g_apLive + g_iLive, _p) == g_apLive + g_iLive)
        return false;
    const std::lock_guard<std::mutex> gateLock(g_gateMutex);
    if (g_bGateOpen)
        return false;
    ++g_iFreedEarly;
    g_bGateOpen = true;
    g_gate.notify_all();
    return true;
}

} // namespace

static void forget(void* _p)
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    for (int i = 0; i < g_iLive; ++i) {
        if (g_apLive[i] == _p) {
            g_apLive[i] = g_apLive[--g_iLive];
            break;
        }
    }
}

void* operator new(std::size_t _uSize)
{
    throwOrHold();
    if (void* const p = std::malloc(_uSize ? _uSize : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* _p) noexcept
{
    if (freedEarly(_p))
        return;
    forget(_p);
    std::free(_p);
}

void operator delete(void* _p, std::size_t) noexcept
{
    if (freedEarly(_p))
        return;
    forget(_p);
    std::free(_p);
}

// What a nothrow new calls when the constructor throws; the sanitizers'
// runtimes would free it themselves, past the bookkeeping.
void operator delete(void* _p, const std::nothrow_t&) noexcept
{
    forget(_p);
    std::free(_p);
}

namespace {

// A small source drawn from _uSeed, before any fault is armed, and the frame
// and phase the reference gives for it.
struct SFaultFrame
{
    explicit SFaultFrame(uint _uSeed)
        : image(211, 97, QImage::Format_ARGB32)
    {
        image.fill(Qt::black);
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
        qsrand(_uSeed);
        pWave.reset(new CWave(&image, &cosTable));
        qsrand(_uSeed);
QT_WARNING_POP
        pReference.reset(new CReferenceWave(image.width(), image.height()));
        expected = image.copy();
        pReference->render(expected);
    }

    bool pictureMatches() const
    {
        return std::memcmp(image.constBits(), expected.constBits(), size_t(image.sizeInBytes())) == 0;
    }

    CCosTable cosTable;
    QImage image;
    std::unique_ptr<CWave> pWave;
    std::unique_ptr<CReferenceWave> pReference;
    QImage expected;
};

} // namespace

class tst_CWaveFaults : public QObject
{
    Q_OBJECT

private slots:
    void allocationFailures_data();
    void allocationFailures();
    void throwingAllocations_data();
    void throwingAllocations();
};

void tst_CWaveFaults::allocationFailures_data()
{
    const quint64 uThreads = quint64(QThread::idealThreadCount());
    const quint64 uRunnables = ((quint64(1) << uThreads) - 1) << 1;

    QTest::addColumn<quint64>("failMask");
    QTest::newRow("nothing fails") << quint64(0);
    QTest::newRow("pool") << quint64(1);
    QTest::newRow("first runnable") << quint64(2);
    QTest::newRow("last runnable") << (quint64(1) << uThreads);
    QTest::newRow("every other runnable") << (uRunnables & 0x5555555555555554ull);
    QTest::newRow("every runnable") << uRunnables;
}

// Whatever cannot be allocated, the frame is whole, the phase moves on, and
// every started runnable is finished and freed when advance returns.
void tst_CWaveFaults::allocationFailures()
{
    QFETCH(quint64, failMask);

    SFaultFrame frame(99);

    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_bArmed = true;
        g_uFailMask = failMask;
        g_iCount = 0;
        g_iLive = 0;
        g_pFirst = nullptr;
    }
    frame.pWave->advance();
    int iLive;
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_bArmed = false;
        iLive = g_iLive;
#if defined(Q_OS_WIN) && !defined(QT_STATIC)
        // The pool is deleted through its virtual destructor, which lives in
        // Qt's DLL and frees with the runtime DLL's operator delete: on
        // Windows a program's replacement does not reach calls made inside a
        // DLL, so the pool's block is freed without passing here.
        if (iLive == 1 && g_apLive[0] == g_pFirst)
            iLive = 0;
#endif
    }

    QCOMPARE(iLive, 0);
    QCOMPARE(quint32(frame.pWave->phase()), frame.pReference->phase());
    QVERIFY(frame.pictureMatches());
}

void tst_CWaveFaults::throwingAllocations_data()
{
    QTest::addColumn<int>("after");   // nothrow allocations before the first counted one
    QTest::addColumn<int>("first");   // first throwing allocation that throws, from 1
    QTest::addColumn<int>("count");   // how many throw
    QTest::addColumn<bool>("held");   // a band is running when the first one throws

    const int iThreads = QThread::idealThreadCount();
    // Each allocation below is the first throwing one of its step: the pool's
    // private part, and the thread that QThreadPool::start makes for a band.
    QTest::newRow("pool's constructor") << 1 << 1 << 1 << false;
    QTest::newRow("first band's thread") << 2 << 1 << 1 << false;
    QTest::newRow("second band's thread") << 3 << 1 << 1 << true;
    QTest::newRow("every thread after the first") << 3 << 1 << iThreads - 1 << true;
}

// Where Qt's own allocations throw inside the frame step, the frame is still
// whole, the phase moves on, no runnable is freed while a thread may still
// run it, and every one is freed once the pool's threads have gone on.
void tst_CWaveFaults::throwingAllocations()
{
    QFETCH(int, after);
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(bool, held);
    if (after > 2 && QThread::idealThreadCount() < 2)
        QSKIP("needs two bands");
    // A QObject's private part is allocated inside Qt.
    g_iCounted = 0;
    g_bCounting = true;
    {
        const QObject probe;
    }
    g_bCounting = false;
    if (g_iCounted == 0)
        QSKIP("the replaced allocator does not see the allocations made inside Qt (Qt's DLLs on Windows)");

    SFaultFrame frame(98);

    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_bArmed = true;
        g_uFailMask = 0;
        g_iCount = 0;
        g_iLive = 0;
        g_guiThread = std::this_thread::get_id();
        g_iThrowAfter = after;
        g_iThrowFirst = first;
        g_iThrowLast = first + count - 1;
        g_iThrowSeen = 0;
        g_iThrown = 0;
        const std::lock_guard<std::mutex> gateLock(g_gateMutex);
        g_bGateOpen = false;
        g_iHeld = 0;
        g_iFreedEarly = 0;
    }
    g_bThrowArmed = true;
    bool bThrew = false;
    try {
        frame.pWave->advance();
    } catch (const std::bad_alloc&) {
        bThrew = true;
    }
    g_bThrowArmed = false;
    int iLive;
    int iThrown;
    int iHeld;
    int iFreedEarly;
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_bArmed = false;
        iLive = g_iLive;
        iThrown = g_iThrown;
        const std::lock_guard<std::mutex> gateLock(g_gateMutex);
        g_bGateOpen = true;
        iHeld = g_iHeld;
        iFreedEarly = g_iFreedEarly;
    }

    g_gate.notify_all();

    QCOMPARE(iFreedEarly, 0);
    QVERIFY(!bThrew);
    QCOMPARE(iThrown, count);
    // Else the started band may have finished before the step went on.
    QVERIFY(!held || iHeld > 0);
    QCOMPARE(quint32(frame.pWave->phase()), frame.pReference->phase());
    QVERIFY(frame.pictureMatches());

    // A pool whose threads were still held when its bands were done was set
    // aside; once they have gone on, a later frame frees it with its runnables.
    QElapsedTimer timer;
    timer.start();
    while (iLive > 0 && !timer.hasExpired(5000)) {
        QThread::msleep(5);
        frame.pWave->advance();
        const std::lock_guard<std::mutex> lock(g_mutex);
        iLive = g_iLive;
    }
    QCOMPARE(iLive, 0);
}

QTEST_GUILESS_MAIN(tst_CWaveFaults)
#include "tst_cwavefaults.moc"
