#include "CWave.h"

#include "CCosTable.h"
#include "CStalledPools.h"
#include "CWaveKernel.h"

#include <QImage>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

namespace {

// qrand is what seeds and orders every source's draws; it is deprecated in
// Qt 5.15 but its sequence is part of what a given seed shows.
quint32 drawRandom()
{
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    return static_cast<quint32>(qrand());
QT_WARNING_POP
}

// The pool hands runnables over and reports them done through Qt's own locks,
// which ThreadSanitizer cannot see in an uninstrumented Qt: without these
// marks every handover would read as a race on the picture and the runnable.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* _pAddress);
extern "C" void __tsan_release(void* _pAddress);
void handOver(void* _pAddress) { __tsan_release(_pAddress); }
void takeOver(void* _pAddress) { __tsan_acquire(_pAddress); }
#else
void handOver(void*) {}
void takeOver(void*) {}
#endif

// Every frame starts and ends new pools of threads. glibc keeps freed thread
// stacks for reuse only up to 40 MiB in all; with its default of 8 MiB a stack
// (the stack limit), the threads of one pool overflow that cache, and every
// frame would map, fault in and unmap their stacks anew. A band needs a few
// kilobytes; 1 MiB is what Windows gives a thread by default.
constexpr uint kPoolStackSize = 1u << 20;

// How long a band may wait for its pool thread before the frame's own thread
// draws it: a thread that the system refused never comes, and Qt's pool still
// counts it as busy, so neither its waitForDone(-1) nor its destructor would
// return. A started thread takes well under a millisecond to arrive.
constexpr int kBandWaitMs = 20;
// How long a pool may take to go idle once every band is done, before it is
// set aside unfinished.
constexpr int kPoolIdleMs = 20;

// A table about to be rewritten in full: one that has to grow is released
// first, so its old entries are neither copied nor kept alongside, and the
// entries it gains are not written twice.
template <typename T>
void resizeForRewrite(CWave::Table<T>& _vTable, std::size_t _uSize)
{
    if (_uSize > _vTable.capacity()) {
        CWave::Table<T>().swap(_vTable);
        _vTable.reserve(_uSize);
    }
    _vTable.resize(_uSize);
}

} // namespace

CWave::CWave(QImage* _pImage, CCosTable* _pCosTable)
    : _pImage(_pImage)
    , _pCosTable(_pCosTable)
{
    init();
}

CWave::~CWave()
{
    releaseTables();
}

void CWave::releaseTables()
{
    Table<quint32>().swap(_vDistance);
    Table<QRgb>().swap(_vPalette);
    _kernel.clear();
}

void CWave::init()
{
    _ucBlue = static_cast<quint8>(drawRandom() % 256);
    _ucGreen = static_cast<quint8>(drawRandom() % 256);
    _ucRed = static_cast<quint8>(drawRandom() % 256);

    const int iHeight = _pImage->height();
    const int iWidth = _pImage->width();

    // A picture without pixels, or one whose tables would not fit 32-bit sizes,
    // gets no tables: the source then draws nothing until it is set up for a
    // real size. This also keeps the centre draws from dividing by zero.
    const quint64 uPixels = quint64(qMax(iWidth, 0)) * quint64(qMax(iHeight, 0));
    const quint64 uEntries = quint64(qMax(iWidth, 0)) * quint64(qMax(iWidth, 0))
                           + quint64(qMax(iHeight, 0)) * quint64(qMax(iHeight, 0));
    _iPhase = 0;
    if (uPixels == 0 || uEntries > 0xFFFFFFFFu) {
        _uStep = 0;
        _uCenterX = 0;
        _uCenterY = 0;
        releaseTables();
        return;
    }

    const quint32 uWidth = static_cast<quint32>(iWidth);
    const quint32 uHeight = static_cast<quint32>(iHeight);
    const quint32 uN = uWidth * uHeight;
    _uStep = uN / 500;
    _uCenterX = drawRandom() % uWidth;
    _uCenterY = drawRandom() % uHeight;

    // If a table cannot be allocated, leave none behind: a half-built source
    // must not be rendered against a picture of another size.
    try {
        buildDistances(uWidth, uHeight);
        buildPalette(uWidth, uHeight);
    } catch (...) {
        releaseTables();
        throw;
    }
}

void CWave::buildDistances(quint32 _uWidth, quint32 _uHeight)
{
    resizeForRewrite(_vDistance, std::size_t(_uWidth) * _uHeight);

    // Every row adds its own dy^2 to the same column squares.
    std::vector<quint32> vColumn(_uWidth);
    for (quint32 j = 0; j < _uWidth; ++j) {
        const quint32 uDx = j - _uCenterX;  // wraps; its square is still exact mod 2^32
        vColumn[j] = uDx * uDx;
    }
    const quint32* const pColumn = vColumn.data();
    quint32* pDistance = _vDistance.data();
    for (quint32 i = 0; i < _uHeight; ++i) {
        const quint32 uDy = i - _uCenterY;
        const quint32 uDy2 = uDy * uDy;
        for (quint32 j = 0; j < _uWidth; ++j)
            pDistance[j] = uDy2 + pColumn[j];
        pDistance += _uWidth;
    }
}

namespace {

// The cosine table's position of palette entry _uIndex before it is wrapped
// into the table, computed as CCosTable::value computes it. It never falls as
// the index grows (every step of it is monotone), and entries that share it
// read the same table entry and so have the same colour.
inline qint64 turnPosition(quint32 _uIndex, double _dK)
{
    const double dAngle = double(_uIndex) * _dK;
    double q = dAngle * CCosTable::kSize;
    q = q / CCosTable::kTurn;
    return static_cast<qint64>(q);
}

// The end of the run of entries from _uBegin on that share the position
// _iPosition: the first later index with a greater one, or _uSize. The estimate
// only saves probes; the answer rests on the exact positions alone.
quint32 runEnd(quint32 _uBegin, qint64 _iPosition, quint32 _uSize, double _dK, double _dPerIndex)
{
    double dGuess = std::ceil(double(_iPosition + 1) / _dPerIndex);
    dGuess = qBound(double(_uBegin) + 1.0, dGuess, double(_uSize));
    const quint32 uGuess = static_cast<quint32>(dGuess);

    quint32 uLow = _uBegin;  // shares the position
    quint32 uHigh = _uSize;  // _uSize, or past the run
    const auto probe = [&](quint32 _u) {
        if (turnPosition(_u, _dK) > _iPosition)
            uHigh = _u;
        else
            uLow = _u;
    };
    if (uGuess - 1 > uLow)
        probe(uGuess - 1);
    const bool bDown = uHigh < _uSize;
    if (uGuess > uLow && uGuess < uHigh)
        probe(uGuess);

    // A poor guess: gallop away from it, then halve.
    quint64 uStep = 1;
    while (uHigh - uLow > 1) {
        const quint32 uHalf = (uHigh - uLow) / 2;
        const quint32 uMove = uStep < uHalf ? quint32(uStep) : uHalf;
        probe(bDown ? uHigh - uMove : uLow + uMove);
        uStep *= 2;
    }
    return uHigh;
}

} // namespace

void CWave::buildPalette(quint32 _uWidth, quint32 _uHeight)
{
    const quint32 uN = _uWidth * _uHeight;
    const quint32 uM = _uHeight * _uHeight + _uWidth * _uWidth;
    resizeForRewrite(_vPalette, uM);

    const double dK = 25.0 / double(uN);
    const auto colourAt = [&](quint32 _uIndex) {
        const double dAngle = double(_uIndex) * dK;
        const double dX = _pCosTable->value(dAngle);
        const double dV = (dX + 1.0) * 0.5;
        const quint32 uRed = static_cast<quint32>(_ucRed * dV);
        const quint32 uGreen = static_cast<quint32>(_ucGreen * dV);
        const quint32 uBlue = static_cast<quint32>(_ucBlue * dV);
        return QRgb((uRed << 16) | (uGreen << 8) | uBlue);
    };

    // Entry 0 has the angle 0, which the table reads apart; every later entry
    // has a positive angle, and a run of entries with the same table position
    // gets one colour, computed once. The runs of changing colour are kept for
    // the block lookup, which needs every block of 8 entries (its smallest) to
    // hold at most one change. A run of one position is 1 / dPerIndex entries
    // long, rounded up or down, and a rounded position can step one entry
    // early: from 9 entries on, every run is sure to be at least 8. Shorter
    // runs (small or very narrow pictures) are not collected at all; the
    // kernel checks the runs it gets either way.
    const double dPerIndex = (dK * CCosTable::kSize) / CCosTable::kTurn;
    QRgb* const pPalette = _vPalette.data();
    std::vector<quint32> vStart;
    std::vector<QRgb> vColour;
    const std::size_t uMaxRuns = uM / 8 + 2;
    bool bRuns = dPerIndex * 9.0 <= 1.0;
    const auto addRun = [&](quint32 _uBegin, QRgb _uColour) {
        if (bRuns && (vColour.empty() || vColour.back() != _uColour)) {
            if (vStart.size() == uMaxRuns) {
                bRuns = false;
                return;
            }
            vStart.push_back(_uBegin);
            vColour.push_back(_uColour);
        }
    };

    pPalette[0] = colourAt(0);
    addRun(0, pPalette[0]);
    for (quint32 i = 1; i < uM;) {
        const quint32 uEnd = runEnd(i, turnPosition(i, dK), uM, dK, dPerIndex);
        const QRgb uColour = colourAt(i);
        std::fill(pPalette + i, pPalette + uEnd, uColour);
        addRun(i, uColour);
        i = uEnd;
    }

    if (bRuns)
        _kernel.build(vStart, vColour, uM);
    else
        _kernel.clear();
}

bool CWave::tablesFitPicture() const
{
    const int iWidth = _pImage->width();
    const int iHeight = _pImage->height();
    return iWidth > 0 && iHeight > 0 && !_vPalette.empty()
        && _vDistance.size() == std::size_t(iWidth) * std::size_t(iHeight);
}

void CWave::advance()
{
    const quint32 uRows = static_cast<quint32>(_pImage->height());
    const quint32 uThreads = static_cast<quint32>(QThread::idealThreadCount());

    if (tablesFitPicture()) {
        _pBits = _pImage->bits();
        _iBytesPerLine = _pImage->bytesPerLine();
        if (CStalledPools::instance().tryPool()) {
            renderOnPool(uRows, uThreads);
        } else {
            for (quint32 j = 0; j < uThreads; ++j)
                renderRows(bandBegin(j, uThreads, uRows), bandBegin(j + 1, uThreads, uRows));
        }
        _pBits = nullptr;
    }

    _iPhase = static_cast<qint32>(static_cast<quint32>(_iPhase) - _uStep);
}

void CWave::setUpFramePool(QThreadPool& _pool)
{
    _pool.setStackSize(kPoolStackSize);
    // A thread leaves as soon as it finds no band: an idle one would wait for
    // the pool's deletion, and one of a pool set aside would hold its place,
    // under a limit on threads, against the next pools' threads.
    _pool.setExpiryTimeout(0);
}

void CWave::renderOnPool(quint32 _uRows, quint32 _uThreads)
{
    CStalledPools& stalled = CStalledPools::instance();

    // Declared before the pool, the runnables outlive it.
    CStalledPools::Runnables vRunnables;
    const auto band = [&vRunnables](quint32 _j) { return static_cast<CWaveRunnable*>(vRunnables[_j].get()); };

    // A band that cannot be handed to a worker is rendered here instead, so
    // a frame is never left half drawn: without memory for the pool (the
    // nothrow new covers the object; its constructor allocates too), for the
    // list, for a runnable, or for the thread that QThreadPool::start makes.
    std::unique_ptr<QThreadPool> pPool;
    try {
        pPool.reset(new (std::nothrow) QThreadPool);
    } catch (const std::bad_alloc&) {
    }
    if (pPool)
        setUpFramePool(*pPool);
    try {
        vRunnables.resize(_uThreads);
    } catch (const std::bad_alloc&) {
        pPool.reset();
    }

    for (quint32 j = 0; j < _uThreads; ++j) {
        const quint32 uBegin = bandBegin(j, _uThreads, _uRows);
        const quint32 uEnd = bandBegin(j + 1, _uThreads, _uRows);
        CWaveRunnable* pRunnable = nullptr;
        if (pPool) {
            vRunnables[j].reset(new (std::nothrow) CWaveRunnable(this, uBegin, uEnd));
            pRunnable = band(j);
        }
        bool bStarted = false;
        if (pRunnable) {
            handOver(pRunnable);
            try {
                pPool->start(pRunnable, 0);
                bStarted = true;
            } catch (const std::bad_alloc&) {
            }
        }
        if (!bStarted) {
            if (pRunnable)
                pRunnable->renderUnlessTaken();
            else
                renderRows(uBegin, uEnd);
        }
    }
    if (!pPool) {
        stalled.poolFinished();
        return;
    }

    if (!pPool->waitForDone(kBandWaitMs)) {
        // Draw here every band that no pool thread has taken, then wait for
        // the ones being drawn, which finish whatever became of the rest.
        for (quint32 j = 0; j < _uThreads; ++j) {
            if (band(j))
                band(j)->renderUnlessTaken();
        }
        const auto allDone = [&] {
            for (quint32 j = 0; j < _uThreads; ++j) {
                if (band(j) && !band(j)->isDone())
                    return false;
            }
            return true;
        };
        while (!allDone() && !pPool->waitForDone(1)) {
        }
        if (!pPool->waitForDone(kPoolIdleMs)) {
            // Some thread of the pool never came (or is very late); deleting
            // the pool would wait for it.
            stalled.setAside(std::move(pPool), std::move(vRunnables));
            return;
        }
    }
    for (quint32 j = 0; j < _uThreads; ++j) {
        if (band(j))
            takeOver(band(j));
    }
    // The pool first, whose destructor ends its threads; then the runnables.
    pPool.reset();
    stalled.poolFinished();
}

void CWave::renderRows(const quint32& _uRowBegin, const quint32& _uRowEnd)
{
    if (_uRowBegin >= _uRowEnd)
        return;
    const quint32 uWidth = static_cast<quint32>(_pImage->width());
    _kernel.render(_vPalette.data(), static_cast<quint32>(_vPalette.size()), static_cast<quint32>(_iPhase),
                   _vDistance.data() + std::size_t(_uRowBegin) * uWidth, uWidth,
                   _pBits + qsizetype(_uRowBegin) * _iBytesPerLine, _iBytesPerLine, _uRowEnd - _uRowBegin);
}

CWave::CWaveRunnable::CWaveRunnable(CWave* _pWave, quint32 _uRowBegin, quint32 _uRowEnd)
    : _pWave(_pWave)
    , _uRowBegin(_uRowBegin)
    , _uRowEnd(_uRowEnd)
{
    setAutoDelete(false);
}

void CWave::CWaveRunnable::run()
{
    takeOver(this);
    renderUnlessTaken();
    // This thread's last touch of the runnable, whether it drew the band or
    // found it taken: the frame's thread deletes it once the pool is done.
    handOver(this);
}

void CWave::CWaveRunnable::renderUnlessTaken()
{
    int iPending = kPending;
    if (!_iState.compare_exchange_strong(iPending, kTaken, std::memory_order_acq_rel))
        return;
    _pWave->renderRows(_uRowBegin, _uRowEnd);
    _iState.store(kDone, std::memory_order_release);
}

CWave::CWaveRunnable::~CWaveRunnable() = default;
