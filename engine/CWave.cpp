#include "CWave.h"

#include "CCosTable.h"

#include <QImage>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#if defined(__GNUC__) && defined(__x86_64__)
// The AVX-512 header's deliberately undefined pass-through values read as
// uninitialised to GCC 12 once inlined.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif
#include <cstdint>
#include <memory>
#include <new>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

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

// A fresh table of many megabytes costs a page fault per 4 KiB page when it is
// first written, which at full screen outweighs building it; Linux's
// transparent huge pages make that one fault per 2 MiB. Advice only.
void adviseHugePages(const void* _pData, std::size_t _uBytes)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t(1) << 21;
    const std::uintptr_t uData = reinterpret_cast<std::uintptr_t>(_pData);
    const std::uintptr_t uBegin = (uData + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t uEnd = (uData + _uBytes) & ~(kHuge - 1);
    if (uEnd > uBegin)
        madvise(reinterpret_cast<void*>(uBegin), uEnd - uBegin, MADV_HUGEPAGE);
#else
    Q_UNUSED(_pData)
    Q_UNUSED(_uBytes)
#endif
}

// Sizes a table that is about to be rewritten in full: a table that has to grow
// is released first, so its old entries are neither copied nor kept alongside.
template <typename T>
void resizeForRewrite(std::vector<T>& _vTable, std::size_t _uSize)
{
    if (_uSize > _vTable.capacity()) {
        std::vector<T>().swap(_vTable);
        _vTable.reserve(_uSize);
        adviseHugePages(_vTable.data(), _uSize * sizeof(T));
    }
    _vTable.resize(_uSize);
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
    std::vector<quint64>().swap(_vBlock);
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
        std::vector<quint64>().swap(_vBlock);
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
        std::vector<quint64>().swap(_vBlock);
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

// Fills _vBlock from the palette's runs (_vStart ascending from 0, each
// with a colour unlike the one before). Gives up, leaving it empty, when a block
// large enough to pay would hold two steps or a colour uses the alpha byte.
void buildBlocks(const std::vector<quint32>& _vStart, const std::vector<QRgb>& _vColour,
                 quint32 _uSize, std::vector<quint64>& _vBlock, quint32& _uShift)
{
    constexpr quint32 kMinShift = 3;
    constexpr quint32 kMaxShift = 16;  // the offset has 16 bits

    _vBlock.clear();
    _uShift = 0;
    QRgb uColours = 0;
    for (const QRgb uColour : _vColour)
        uColours |= uColour;
    if (uColours > 0x00FFFFFFu || _vStart.empty())
        return;

    // A block of 2^b holds two steps s < t when they agree above bit b and s
    // does not begin it: every b from the larger of the two limits on fails.
    quint32 uShift = kMaxShift;
    for (std::size_t r = 1; r + 1 < _vStart.size(); ++r) {
        const quint32 s = _vStart[r];
        const quint32 t = _vStart[r + 1];
        const quint32 uTogether = 32u - quint32(qCountLeadingZeroBits(s ^ t));
        const quint32 uInside = quint32(qCountTrailingZeroBits(s)) + 1u;
        const quint32 uLimit = qMax(uTogether, uInside);
        if (uLimit - 1 < uShift)
            uShift = uLimit - 1;
        if (uShift < kMinShift)
            return;
    }

    const quint32 uBlock = 1u << uShift;
    _vBlock.resize((std::size_t(_uSize) + uBlock - 1) >> uShift);
    std::size_t r = 0;
    for (std::size_t b = 0; b < _vBlock.size(); ++b) {
        const quint64 uBegin = quint64(b) << uShift;
        while (r + 1 < _vStart.size() && _vStart[r + 1] <= uBegin)
            ++r;
        quint64 uBefore = _vColour[r];
        quint64 uAfter = uBefore;
        quint64 uOffset = 0;
        if (r + 1 < _vStart.size() && _vStart[r + 1] < uBegin + uBlock) {
            uAfter = _vColour[r + 1];
            uOffset = _vStart[r + 1] - uBegin;
        }
        _vBlock[b] = uBefore | (uAfter << 24) | (uOffset << 48);
    }
    _uShift = uShift;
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
    // the block lookup, unless they are too short on average for any block of
    // at least 8 entries to hold a single step (small or very narrow pictures).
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

    if (bRuns) {
        buildBlocks(vStart, vColour, uM, _vBlock, _uBlockShift);
    } else {
        std::vector<quint64>().swap(_vBlock);
        _uBlockShift = 0;
    }
}

void CWave::buildLookup()
{
    std::vector<quint32> vStart;
    std::vector<QRgb> vColour;
    for (std::size_t i = 0; i < _vPalette.size(); ++i) {
        if (i == 0 || _vPalette[i] != _vPalette[i - 1]) {
            vStart.push_back(quint32(i));
            vColour.push_back(_vPalette[i]);
        }
    }
    buildBlocks(vStart, vColour, quint32(_vPalette.size()), _vBlock, _uBlockShift);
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
            } else {
                renderRows(uBegin, uEnd);
            }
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

namespace {

// What every pixel of one call needs to find its palette entry.
struct SFrame
{
    quint32 uSize;      // palette entries
    quint32 uPhase;
    quint32 uWrap;      // distances from here on wrap at 2^32 when the phase is added
    quint32 uBase;      // below uWrap, (d + phase) mod S is d + uBase, less S once
    quint32 uWrapBase;  // the same from uWrap on
    const QRgb* pPalette;
    const quint64* pBlock;
    quint32 uShift;
};

// (d + phase) mod S for d < S <= 2^31, without a division. Taking S off an index
// below S wraps it above 2^31, so the smaller of the two is the remainder.
inline quint32 paletteIndex(const SFrame& _f, quint32 _uDistance)
{
    const quint32 uIndex = _uDistance + (_uDistance >= _f.uWrap ? _f.uWrapBase : _f.uBase);
    return qMin(uIndex, uIndex - _f.uSize);
}

inline QRgb blockColour(const SFrame& _f, quint32 _uIndex)
{
    const quint64 uBlock = _f.pBlock[_uIndex >> _f.uShift];
    const quint32 uOffset = _uIndex & ((1u << _f.uShift) - 1u);
    return QRgb(uOffset < quint32(uBlock >> 48) ? uBlock : uBlock >> 24) & 0x00FFFFFFu;
}

// The kernels OR _uCount pixels from _pDistance's entries into _pPixel.
void blocksPlain(const SFrame& _f, const quint32* _pDistance, QRgb* _pPixel, std::size_t _uCount)
{
    for (std::size_t j = 0; j < _uCount; ++j)
        _pPixel[j] |= blockColour(_f, paletteIndex(_f, _pDistance[j]));
}

void palettePlain(const SFrame& _f, const quint32* _pDistance, QRgb* _pPixel, std::size_t _uCount)
{
    for (std::size_t j = 0; j < _uCount; ++j)
        _pPixel[j] |= _f.pPalette[paletteIndex(_f, _pDistance[j])];
}

// Palettes of more than 2^31 entries: the sum and the remainder as they stand.
void dividing(const SFrame& _f, const quint32* _pDistance, QRgb* _pPixel, std::size_t _uCount)
{
    for (std::size_t j = 0; j < _uCount; ++j) {
        const quint32 uIndex = (_pDistance[j] + _f.uPhase) % _f.uSize;  // wraps at 2^32
        _pPixel[j] |= _f.pPalette[uIndex];
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
#define CALYTE_X86_DISPATCH 1

// The same steps on 8 and 16 lanes; the tail goes through the plain kernel.
// pick* choose each lane's colour from its block and offset.
__attribute__((target("avx2"), always_inline)) inline
__m128i pickAvx2(__m256i _vBlock, __m128i _vOffset)
{
    const __m256i vOffset = _mm256_cvtepu32_epi64(_vOffset);
    const __m256i vBefore = _mm256_cmpgt_epi64(_mm256_srli_epi64(_vBlock, 48), vOffset);
    const __m256i vPicked = _mm256_blendv_epi8(_mm256_srli_epi64(_vBlock, 24), _vBlock, vBefore);
    const __m256i vEven = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(vPicked, vEven));
}

__attribute__((target("avx512f"), always_inline)) inline
__m256i pickAvx512(__m512i _vBlock, __m256i _vOffset)
{
    const __mmask8 uBefore = _mm512_cmplt_epu64_mask(_mm512_cvtepu32_epi64(_vOffset), _mm512_srli_epi64(_vBlock, 48));
    const __m512i vPicked = _mm512_mask_blend_epi64(uBefore, _mm512_srli_epi64(_vBlock, 24), _vBlock);
    return _mm512_cvtepi64_epi32(vPicked);
}

__attribute__((target("avx2")))
void blocksAvx2(const SFrame& _f, const quint32* _pDistance, QRgb* _pPixel, std::size_t _uCount)
{
    const __m256i vWrap = _mm256_set1_epi32(int(_f.uWrap));
    const __m256i vBase = _mm256_set1_epi32(int(_f.uBase));
    const __m256i vWrapBase = _mm256_set1_epi32(int(_f.uWrapBase));
    const __m256i vSize = _mm256_set1_epi32(int(_f.uSize));
    const __m256i vMask = _mm256_set1_epi32(int((1u << _f.uShift) - 1u));
    const __m128i vShift = _mm_cvtsi32_si128(int(_f.uShift));
    const __m256i vColour = _mm256_set1_epi32(0x00FFFFFF);
    const long long* const pBlock = reinterpret_cast<const long long*>(_f.pBlock);

    std::size_t j = 0;
    for (; j + 8 <= _uCount; j += 8) {
        const __m256i vDistance = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(_pDistance + j));
        const __m256i vWraps = _mm256_cmpeq_epi32(_mm256_max_epu32(vDistance, vWrap), vDistance);
        __m256i vIndex = _mm256_add_epi32(vDistance, _mm256_blendv_epi8(vBase, vWrapBase, vWraps));
        vIndex = _mm256_min_epu32(vIndex, _mm256_sub_epi32(vIndex, vSize));
        const __m256i vBlockIndex = _mm256_srl_epi32(vIndex, vShift);
        const __m256i vOffset = _mm256_and_si256(vIndex, vMask);
        const __m256i vLow = _mm256_i32gather_epi64(pBlock, _mm256_castsi256_si128(vBlockIndex), 8);
        const __m256i vHigh = _mm256_i32gather_epi64(pBlock, _mm256_extracti128_si256(vBlockIndex, 1), 8);
        const __m256i vPicked = _mm256_set_m128i(pickAvx2(vHigh, _mm256_extracti128_si256(vOffset, 1)),
                                                 pickAvx2(vLow, _mm256_castsi256_si128(vOffset)));
        __m256i* const pOut = reinterpret_cast<__m256i*>(_pPixel + j);
        _mm256_storeu_si256(pOut, _mm256_or_si256(_mm256_loadu_si256(pOut), _mm256_and_si256(vPicked, vColour)));
    }
    blocksPlain(_f, _pDistance + j, _pPixel + j, _uCount - j);
}

__attribute__((target("avx512f")))
void blocksAvx512(const SFrame& _f, const quint32* _pDistance, QRgb* _pPixel, std::size_t _uCount)
{
    const __m512i vWrap = _mm512_set1_epi32(int(_f.uWrap));
    const __m512i vBase = _mm512_set1_epi32(int(_f.uBase));
    const __m512i vWrapBase = _mm512_set1_epi32(int(_f.uWrapBase));
    const __m512i vSize = _mm512_set1_epi32(int(_f.uSize));
    const __m512i vMask = _mm512_set1_epi32(int((1u << _f.uShift) - 1u));
    const __m128i vShift = _mm_cvtsi32_si128(int(_f.uShift));
    const __m512i vColour = _mm512_set1_epi32(0x00FFFFFF);
    const long long* const pBlock = reinterpret_cast<const long long*>(_f.pBlock);

    std::size_t j = 0;
    for (; j + 16 <= _uCount; j += 16) {
        const __m512i vDistance = _mm512_loadu_si512(_pDistance + j);
        const __mmask16 uWraps = _mm512_cmpge_epu32_mask(vDistance, vWrap);
        __m512i vIndex = _mm512_add_epi32(vDistance, _mm512_mask_blend_epi32(uWraps, vBase, vWrapBase));
        vIndex = _mm512_min_epu32(vIndex, _mm512_sub_epi32(vIndex, vSize));
        const __m512i vBlockIndex = _mm512_srl_epi32(vIndex, vShift);
        const __m512i vOffset = _mm512_and_si512(vIndex, vMask);
        const __m512i vLow = _mm512_i32gather_epi64(_mm512_castsi512_si256(vBlockIndex), pBlock, 8);
        const __m512i vHigh = _mm512_i32gather_epi64(_mm512_extracti64x4_epi64(vBlockIndex, 1), pBlock, 8);
        const __m512i vPicked = _mm512_inserti64x4(_mm512_castsi256_si512(pickAvx512(vLow, _mm512_castsi512_si256(vOffset))),
                                                   pickAvx512(vHigh, _mm512_extracti64x4_epi64(vOffset, 1)), 1);
        _mm512_storeu_si512(_pPixel + j, _mm512_or_si512(_mm512_loadu_si512(_pPixel + j), _mm512_and_si512(vPicked, vColour)));
    }
    blocksPlain(_f, _pDistance + j, _pPixel + j, _uCount - j);
}
#endif

using Kernel = void (*)(const SFrame&, const quint32*, QRgb*, std::size_t);

Kernel blockKernel(int _iLevel)
{
#ifdef CALYTE_X86_DISPATCH
    if (_iLevel >= 2)
        return blocksAvx512;
    if (_iLevel >= 1)
        return blocksAvx2;
#endif
    Q_UNUSED(_iLevel)
    return blocksPlain;
}

} // namespace

int CWave::maxVectorLevel()
{
#ifdef CALYTE_X86_DISPATCH
    static const int iLevel = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") ? 2 : __builtin_cpu_supports("avx2") ? 1 : 0;
    }();
    return iLevel;
#else
    return 0;
#endif
}

int CWave::s_iVectorLevel = -1;

void CWave::renderRows(const quint32& _uRowBegin, const quint32& _uRowEnd)
{
    if (_uRowBegin >= _uRowEnd)
        return;

    SFrame f{};
    f.uSize = static_cast<quint32>(_vPalette.size());
    f.uPhase = static_cast<quint32>(_iPhase);
    f.pPalette = _vPalette.data();
    f.pBlock = _vBlock.data();
    f.uShift = _uBlockShift;

    Kernel pKernel = dividing;
    if (f.uSize <= 0x80000000u) {
        // Every distance is below S. A sum d + phase wraps at 2^32 exactly when
        // d >= 2^32 - phase, and then loses 2^32, which mod S is 2^32 mod S.
        f.uBase = f.uPhase % f.uSize;
        if (f.uPhase == 0) {
            f.uWrap = 0;
            f.uWrapBase = f.uBase;
        } else {
            const quint64 uSize = f.uSize;
            f.uWrap = 0u - f.uPhase;
            f.uWrapBase = quint32((f.uBase + uSize - (quint64(1) << 32) % uSize) % uSize);
        }
        pKernel = _vBlock.empty() ? palettePlain
                                  : blockKernel(s_iVectorLevel < 0 ? maxVectorLevel() : s_iVectorLevel);
    }

    // Rows that follow each other without a gap are one run of pixels.
    const std::size_t uWidth = static_cast<quint32>(_pImage->width());
    const quint32* const pDistance = _vDistance.data();
    if (qsizetype(uWidth * sizeof(QRgb)) == _iBytesPerLine) {
        pKernel(f, pDistance + _uRowBegin * uWidth,
                reinterpret_cast<QRgb*>(_pBits + qsizetype(_uRowBegin) * _iBytesPerLine),
                (_uRowEnd - _uRowBegin) * uWidth);
        return;
    }
    for (quint32 i = _uRowBegin; i < _uRowEnd; ++i)
        pKernel(f, pDistance + i * uWidth, reinterpret_cast<QRgb*>(_pBits + qsizetype(i) * _iBytesPerLine), uWidth);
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
