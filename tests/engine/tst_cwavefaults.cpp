#include "CCosTable.h"
#include "CReferenceWave.h"
#include "CWave.h"

#include <QImage>
#include <QThread>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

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
    if (void* const p = std::malloc(_uSize ? _uSize : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* _p) noexcept
{
    forget(_p);
    std::free(_p);
}

void operator delete(void* _p, std::size_t) noexcept
{
    forget(_p);
    std::free(_p);
}

class tst_CWaveFaults : public QObject
{
    Q_OBJECT

private slots:
    void allocationFailures_data();
    void allocationFailures();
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

    const CCosTable cosTable;
    QImage image(211, 97, QImage::Format_ARGB32);
    image.fill(Qt::black);
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    qsrand(99);
    CWave wave(&image, const_cast<CCosTable*>(&cosTable));
    qsrand(99);
QT_WARNING_POP
    CReferenceWave reference(211, 97);
    QImage expected = image.copy();
    reference.render(expected);

    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_bArmed = true;
        g_uFailMask = failMask;
        g_iCount = 0;
        g_iLive = 0;
        g_pFirst = nullptr;
    }
    wave.advance();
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
    QCOMPARE(quint32(wave.phase()), reference.phase());
    QVERIFY(std::memcmp(image.constBits(), expected.constBits(), size_t(image.sizeInBytes())) == 0);
}

QTEST_GUILESS_MAIN(tst_CWaveFaults)
#include "tst_cwavefaults.moc"
