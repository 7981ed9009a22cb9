#include "CWave.h"
#include "QtWaves.h"

#include <QFile>
#include <QImage>
#include <QResizeEvent>
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <new>

// Large allocations can be made to fail: once armed, every allocation of at
// least kLarge bytes draws on a budget and throws when the budget is spent.
namespace {

constexpr std::size_t kLarge = 256 * 1024;
std::atomic<bool> g_bArmed{false};
std::atomic<std::size_t> g_uBudget{0};
std::atomic<int> g_iFailed{0};

void arm(std::size_t _uBudget)
{
    g_uBudget = _uBudget;
    g_iFailed = 0;
    g_bArmed = true;
}

void disarm()
{
    g_bArmed = false;
}

} // namespace

void* operator new(std::size_t _uSize)
{
    if (g_bArmed && _uSize >= kLarge) {
        std::size_t uLeft = g_uBudget;
        do {
            if (uLeft < _uSize) {
                ++g_iFailed;
                throw std::bad_alloc();
            }
        } while (!g_uBudget.compare_exchange_weak(uLeft, uLeft - _uSize));
    }
    if (void* const p = std::malloc(_uSize ? _uSize : 1))
        return p;
    throw std::bad_alloc();
}

// The frame step takes its pool and runnables this way; they must come from
// the same heap as the replaced delete releases them to.
void* operator new(std::size_t _uSize, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(_uSize);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* _p) noexcept
{
    std::free(_p);
}

void operator delete(void* _p, std::size_t) noexcept
{
    std::free(_p);
}

namespace {

// Tables of one source for a picture of this size.
std::size_t tableBytes(const QSize& _size)
{
    const std::size_t uWidth = std::size_t(_size.width());
    const std::size_t uHeight = std::size_t(_size.height());
    return 4 * (uWidth * uHeight + uWidth * uWidth + uHeight * uHeight);
}

void resizeView(QWidget* _pView, const QSize& _size)
{
    const QSize old = _pView->size();
    _pView->resize(_size);
    QResizeEvent event(_pView->size(), old);
    QCoreApplication::sendEvent(_pView, &event);
}

// Every listed source is alive and set up for the picture's size.
void verifyWholeSources(const QtWaves& _view)
{
    const QSize size = _view.image().size();
    for (const CWave* const pWave : _view.waves()) {
        QVERIFY(pWave);
        QCOMPARE(pWave->distances().size(), std::size_t(size.width()) * std::size_t(size.height()));
        QCOMPARE(4 * (pWave->distances().size() + pWave->palette().size()), tableBytes(size));
    }
}

bool isBlack(const QImage& _image)
{
    for (int y = 0; y < _image.height(); ++y) {
        const QRgb* const pRow = reinterpret_cast<const QRgb*>(_image.constScanLine(y));
        for (int x = 0; x < _image.width(); ++x) {
            if (pRow[x] != 0xFF000000u)
                return false;
        }
    }
    return true;
}

} // namespace

class tst_QtWavesFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void countChangeOutOfMemory_data();
    void countChangeOutOfMemory();
    void resizeOutOfMemory();
};

void tst_QtWavesFaults::init()
{
    QFile::remove(QCoreApplication::applicationDirPath() + QStringLiteral("/Calyte.ini"));
}

void tst_QtWavesFaults::cleanup()
{
    disarm();
}

void tst_QtWavesFaults::countChangeOutOfMemory_data()
{
    QTest::addColumn<double>("sourcesOfMemory");
    QTest::addColumn<int>("expected");

    QTest::newRow("none fits") << 0.0 << 0;
    QTest::newRow("one and a half fit") << 1.5 << 1;
    QTest::newRow("two and a half fit") << 2.5 << 2;
}

void tst_QtWavesFaults::countChangeOutOfMemory()
{
    QFETCH(double, sourcesOfMemory);
    QFETCH(int, expected);

    QtWaves view(nullptr);
    const QSize size = view.image().size();
    QVERIFY(tableBytes(size) / 4 > kLarge);

    arm(std::size_t(sourcesOfMemory * double(tableBytes(size))));
    view.setWaveCount(5);
    disarm();
    if (g_iFailed == 0)
        QSKIP("the tables are not allocated through operator new");

    // The list holds exactly the sources that could be built, all whole.
    QCOMPARE(view.waveCount(), expected);
    verifyWholeSources(view);
    view.nextFrame();
    QCOMPARE(isBlack(view.image()), expected == 0);

    // With memory back, a count change builds every source again.
    view.setWaveCount(5);
    QCOMPARE(view.waveCount(), 5);
    verifyWholeSources(view);
}

void tst_QtWavesFaults::resizeOutOfMemory()
{
    QtWaves view(nullptr);
    int iEmitted = 0;
    connect(&view, &QtWidget::drawEvent, this, [&iEmitted]() { ++iEmitted; });

    arm(0);
    resizeView(&view, QSize(800, 600));
    disarm();
    if (g_iFailed == 0)
        QSKIP("the tables are not allocated through operator new");

    // The sources stay listed and alive but draw nothing until the next resize.
    QCOMPARE(view.waveCount(), 2);
    for (const CWave* const pWave : view.waves())
        QVERIFY(pWave->distances().empty() || pWave->palette().empty());
    view.nextFrame();
    QCOMPARE(iEmitted, 1);
    QVERIFY(isBlack(view.image()));

    resizeView(&view, QSize(810, 600));
    QCOMPARE(view.waveCount(), 2);
    verifyWholeSources(view);
    view.nextFrame();
    QVERIFY(!isBlack(view.image()));
}

QTEST_MAIN(tst_QtWavesFaults)
#include "tst_qtwavesfaults.moc"
