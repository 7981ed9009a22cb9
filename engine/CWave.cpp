#include "CWave.h"

#include "CCosTable.h"

#include <QImage>
#include <QThread>
#include <QThreadPool>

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

} // namespace

CWave::CWave(QImage* _pImage, CCosTable* _pCosTable)
    : _pImage(_pImage)
    , _pCosTable(_pCosTable)
{
    init();
}

CWave::~CWave()
{
    std::vector<quint32>().swap(_vDistance);
    std::vector<QRgb>().swap(_vPalette);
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
        std::vector<quint32>().swap(_vDistance);
        std::vector<QRgb>().swap(_vPalette);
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
        std::vector<quint32>().swap(_vDistance);
        std::vector<QRgb>().swap(_vPalette);
        throw;
    }
}

void CWave::buildDistances(quint32 _uWidth, quint32 _uHeight)
{
    _vDistance.resize(std::size_t(_uWidth) * _uHeight);
    quint32* pDistance = _vDistance.data();
    for (quint32 i = 0; i < _uHeight; ++i) {
        const quint32 uDy = i - _uCenterY;  // wraps; its square is still exact mod 2^32
        for (quint32 j = 0; j < _uWidth; ++j) {
            const quint32 uDx = j - _uCenterX;
            *pDistance++ = uDy * uDy + uDx * uDx;
        }
    }
}

void CWave::buildPalette(quint32 _uWidth, quint32 _uHeight)
{
    const quint32 uN = _uWidth * _uHeight;
    const quint32 uM = _uHeight * _uHeight + _uWidth * _uWidth;
    _vPalette.resize(uM);

    const double dK = 25.0 / double(uN);
    for (quint32 i = 0; i < uM; ++i) {
        const double dAngle = double(i) * dK;
        const double dX = _pCosTable->value(dAngle);
        const double dV = (dX + 1.0) * 0.5;
        const quint32 uRed = static_cast<quint32>(_ucRed * dV);
        const quint32 uGreen = static_cast<quint32>(_ucGreen * dV);
        const quint32 uBlue = static_cast<quint32>(_ucBlue * dV);
        _vPalette[i] = (uRed << 16) | (uGreen << 8) | uBlue;
    }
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
        // Bands that cannot be handed to a worker (no memory for the pool or a
        // runnable) are rendered here instead, so a frame is never left half drawn.
        std::unique_ptr<QThreadPool> pPool(new (std::nothrow) QThreadPool);
        _pBits = _pImage->bits();
        _iBytesPerLine = _pImage->bytesPerLine();

        std::vector<std::unique_ptr<CWaveRunnable>> vRunnables(uThreads);
        for (quint32 j = 0; j < uThreads; ++j) {
            const quint32 uBegin = bandBegin(j, uThreads, uRows);
            const quint32 uEnd = bandBegin(j + 1, uThreads, uRows);
            if (pPool)
                vRunnables[j].reset(new (std::nothrow) CWaveRunnable(this, uBegin, uEnd));
            if (vRunnables[j]) {
                handOver(vRunnables[j].get());
                pPool->start(vRunnables[j].get(), 0);
            }
            else
                renderRows(uBegin, uEnd);
        }
        if (pPool)
            pPool->waitForDone(-1);
        for (const std::unique_ptr<CWaveRunnable>& pRunnable : vRunnables) {
            if (pRunnable)
                takeOver(pRunnable.get());
        }
        for (std::unique_ptr<CWaveRunnable>& pRunnable : vRunnables)
            pRunnable.reset();
        pPool.reset();
        _pBits = nullptr;
    }

    _iPhase = static_cast<qint32>(static_cast<quint32>(_iPhase) - _uStep);
}

void CWave::renderRows(const quint32& _uRowBegin, const quint32& _uRowEnd)
{
    const quint32 uWidth = static_cast<quint32>(_pImage->width());
    const quint32 uSize = static_cast<quint32>(_vPalette.size());
    const quint32 uPhase = static_cast<quint32>(_iPhase);
    const QRgb* const pPalette = _vPalette.data();

    for (quint32 i = _uRowBegin; i < _uRowEnd; ++i) {
        QRgb* const pRow = reinterpret_cast<QRgb*>(_pBits + qsizetype(i) * _iBytesPerLine);
        const quint32* const pDistance = _vDistance.data() + std::size_t(i) * uWidth;
        for (quint32 j = 0; j < uWidth; ++j) {
            const quint32 uIndex = (pDistance[j] + uPhase) % uSize;  // wraps at 2^32
            pRow[j] |= pPalette[uIndex];
        }
    }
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
    _pWave->renderRows(_uRowBegin, _uRowEnd);
    handOver(this);
}

CWave::CWaveRunnable::~CWaveRunnable() = default;
