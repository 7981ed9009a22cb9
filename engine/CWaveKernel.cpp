#include "CWaveKernel.h"

#include <QtAlgorithms>

#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Fills _vBlock from the palette's runs (_vStart ascending from 0, each with a
// colour unlike the one before). Gives up, leaving it empty, when a block large
// enough to pay would hold two changes or a colour uses the alpha byte.
void buildBlocks(const std::vector<quint32>& _vStart, const std::vector<QRgb>& _vColour,
                 quint32 _uSize, std::vector<quint32>& _vBlock, quint32& _uShift)
{
    constexpr quint32 kMinShift = 3;
    constexpr quint32 kMaxShift = 8;  // the offset has 8 bits

    _vBlock.clear();
    _uShift = 0;
    QRgb uColours = 0;
    for (const QRgb uColour : _vColour)
        uColours |= uColour;
    if (uColours > 0x00FFFFFFu || _vStart.empty())
        return;

    // Two changes s < t share a block of 2^b exactly when they agree above
    // bit b: every b from the highest bit in which they differ on fails.
    quint32 uShift = kMaxShift;
    for (std::size_t r = 1; r + 1 < _vStart.size(); ++r) {
        const quint32 uApart = 31u - quint32(qCountLeadingZeroBits(_vStart[r] ^ _vStart[r + 1]));
        if (uApart < uShift)
            uShift = uApart;
        if (uShift < kMinShift)
            return;
    }

    const quint32 uBlock = 1u << uShift;
    const std::size_t uBlocks = (std::size_t(_uSize) + uBlock - 1) >> uShift;
    _vBlock.resize(uBlocks + 1);
    _vBlock[0] = _vColour[0];
    std::size_t r = 0;  // the run of the block's last index
    for (std::size_t b = 0; b < uBlocks; ++b) {
        const quint64 uBegin = quint64(b) << uShift;
        const quint64 uLast = qMin(uBegin + uBlock, quint64(_uSize)) - 1;
        while (r + 1 < _vStart.size() && _vStart[r + 1] <= uLast)
            ++r;
        const quint64 uOffset = _vStart[r] > uBegin ? _vStart[r] - uBegin : 0;
        _vBlock[b + 1] = _vColour[r] | quint32(uOffset << 24);
    }
    _uShift = uShift;
}

// What every pixel of one call needs to find its palette entry.
struct SFrame
{
    quint32 uSize;      // palette entries
    quint32 uPhase;
    quint32 uWrap;      // distances from here on wrap at 2^32 when the phase is added
    quint32 uBase;      // below uWrap, (d + phase) mod S is d + uBase, less S once
    quint32 uWrapBase;  // the same from uWrap on
    const QRgb* pPalette;
    const quint32* pBlock;
    quint32 uShift;
};

// (d + phase) mod S for d < S <= 2^31, without a division. Taking S off an index
// below S wraps it above 2^31, so the smaller of the two is the remainder.
inline quint32 paletteIndex(const SFrame& _f, quint32 _uDistance)
{
    const quint32 uIndex = _uDistance + (_uDistance >= _f.uWrap ? _f.uWrapBase : _f.uBase);
    return qMin(uIndex, uIndex - _f.uSize);
}

// The table's entries b and b + 1 of block b, in one read.
inline quint64 blockPair(const quint32* _pBlock, quint32 _uBlock)
{
    const quint32* const pEntry = _pBlock + _uBlock;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    quint64 uPair;
    std::memcpy(&uPair, pEntry, sizeof(uPair));
    return uPair;
#else
    return quint64(pEntry[0]) | (quint64(pEntry[1]) << 32);
#endif
}

inline QRgb pickColour(quint64 _uPair, quint32 _uOffset)
{
    const quint32 uBefore = quint32(_uPair);
    const quint32 uFrom = quint32(_uPair >> 32);
    return (_uOffset < (uFrom >> 24) ? uBefore : uFrom) & 0x00FFFFFFu;
}

// The kernels OR _uCount pixels from _pDistance's entries into _pPixel.
// A copy of the frame, which the pixels' stores cannot alias.
void blocksPlain(const SFrame& _f, const quint32* _pDistance, QRgb* _pPixel, std::size_t _uCount)
{
    const SFrame f = _f;
    const quint32 uMask = (1u << f.uShift) - 1u;
    for (std::size_t j = 0; j < _uCount; ++j) {
        const quint32 uIndex = paletteIndex(f, _pDistance[j]);
        _pPixel[j] |= pickColour(blockPair(f.pBlock, uIndex >> f.uShift), uIndex & uMask);
    }
}

void palettePlain(const SFrame& _f, const quint32* _pDistance, QRgb* _pPixel, std::size_t _uCount)
{
    const SFrame f = _f;
    for (std::size_t j = 0; j < _uCount; ++j)
        _pPixel[j] |= f.pPalette[paletteIndex(f, _pDistance[j])];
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

// The AVX2 loop takes a chunk of pixels in three passes: the palette indices,
// stored; the block pairs, fetched one by one; the colours, picked and ORed
// in. The fetch is kept out of line and out of the vectoriser, so that it stays
// plain loads rather than a gather, real or emulated; it reads the block
// numbers two at a time, so a chunk is a multiple of 8 pixels.
constexpr std::size_t kChunk = 64;

#if defined(__clang__)
__attribute__((noinline))
#else
__attribute__((noinline, optimize("no-tree-vectorize")))
#endif
void fetchPairs(const quint32* _pBlock, const quint32* _pBlockNumber, quint64* _pPair, std::size_t _uCount)
{
#if defined(__clang__)
#pragma clang loop vectorize(disable) unroll_count(4)
#else
#pragma GCC unroll 4
#endif
    for (std::size_t j = 0; j < _uCount; j += 2) {
        quint64 uTwo;
        std::memcpy(&uTwo, _pBlockNumber + j, sizeof(uTwo));
        _pPair[j] = blockPair(_pBlock, quint32(uTwo));
        _pPair[j + 1] = blockPair(_pBlock, quint32(uTwo >> 32));
    }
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
    alignas(32) quint32 auIndex[kChunk];
    alignas(32) quint32 auBlock[kChunk];
    alignas(32) quint64 auPair[kChunk];

    std::size_t j = 0;
    while (_uCount - j >= 8) {
        const std::size_t uChunk = qMin(kChunk, (_uCount - j) & ~std::size_t(7));
        for (std::size_t k = 0; k < uChunk; k += 8) {
            const __m256i vDistance = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(_pDistance + j + k));
            const __m256i vWraps = _mm256_cmpeq_epi32(_mm256_max_epu32(vDistance, vWrap), vDistance);
            __m256i vIndex = _mm256_add_epi32(vDistance, _mm256_blendv_epi8(vBase, vWrapBase, vWraps));
            vIndex = _mm256_min_epu32(vIndex, _mm256_sub_epi32(vIndex, vSize));
            _mm256_store_si256(reinterpret_cast<__m256i*>(auIndex + k), vIndex);
            _mm256_store_si256(reinterpret_cast<__m256i*>(auBlock + k), _mm256_srl_epi32(vIndex, vShift));
        }
        fetchPairs(_f.pBlock, auBlock, auPair, uChunk);
        for (std::size_t k = 0; k < uChunk; k += 8) {
            const __m256i vOffset = _mm256_and_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(auIndex + k)), vMask);
            const __m256 vLow = _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(auPair + k)));
            const __m256 vHigh = _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(auPair + k + 4)));
            // Both words of each pair, back in pixel order.
            const __m256i vBefore = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(vLow, vHigh, 0x88)), 0xD8);
            const __m256i vFrom = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(vLow, vHigh, 0xDD)), 0xD8);
            const __m256i vEarly = _mm256_cmpgt_epi32(_mm256_srli_epi32(vFrom, 24), vOffset);
            const __m256i vPicked = _mm256_and_si256(_mm256_blendv_epi8(vFrom, vBefore, vEarly), vColour);
            __m256i* const pOut = reinterpret_cast<__m256i*>(_pPixel + j + k);
            _mm256_storeu_si256(pOut, _mm256_or_si256(_mm256_loadu_si256(pOut), vPicked));
        }
        j += uChunk;
    }
    blocksPlain(_f, _pDistance + j, _pPixel + j, _uCount - j);
}
#endif

using Kernel = void (*)(const SFrame&, const quint32*, QRgb*, std::size_t);

Kernel blockKernel(int _iLevel)
{
#ifdef CALYTE_X86_DISPATCH
    if (_iLevel >= 1)
        return blocksAvx2;
#endif
    Q_UNUSED(_iLevel)
    return blocksPlain;
}

} // namespace

void CWaveKernel::build(const std::vector<quint32>& _vRunStart, const std::vector<QRgb>& _vRunColour,
                        quint32 _uSize)
{
    buildBlocks(_vRunStart, _vRunColour, _uSize, _vBlock, _uShift);
}

void CWaveKernel::build(const QRgb* _pPalette, quint32 _uSize)
{
    std::vector<quint32> vStart;
    std::vector<QRgb> vColour;
    for (quint32 i = 0; i < _uSize; ++i) {
        if (i == 0 || _pPalette[i] != _pPalette[i - 1]) {
            vStart.push_back(i);
            vColour.push_back(_pPalette[i]);
        }
    }
    build(vStart, vColour, _uSize);
}

void CWaveKernel::clear()
{
    std::vector<quint32>().swap(_vBlock);
    _uShift = 0;
}

int CWaveKernel::maxLevel()
{
#ifdef CALYTE_X86_DISPATCH
    static const int iLevel = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? 1 : 0;
    }();
    return iLevel;
#else
    return 0;
#endif
}

int CWaveKernel::s_iLevel = -1;

void CWaveKernel::setLevel(int _iLevel)
{
    s_iLevel = _iLevel;
}

void CWaveKernel::render(const QRgb* _pPalette, quint32 _uSize, quint32 _uPhase, const quint32* _pDistance,
                         quint32 _uWidth, uchar* _pBits, qsizetype _iBytesPerLine, quint32 _uRows) const
{
    if (_uRows == 0 || _uWidth == 0 || _uSize == 0)
        return;

    SFrame f{};
    f.uSize = _uSize;
    f.uPhase = _uPhase;
    f.pPalette = _pPalette;
    f.pBlock = _vBlock.data();
    f.uShift = _uShift;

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
        pKernel = _vBlock.empty() ? palettePlain : blockKernel(s_iLevel < 0 ? maxLevel() : s_iLevel);
    }

    // Rows that follow each other without a gap are one run of pixels.
    const std::size_t uWidth = _uWidth;
    if (qsizetype(uWidth * sizeof(QRgb)) == _iBytesPerLine) {
        pKernel(f, _pDistance, reinterpret_cast<QRgb*>(_pBits), std::size_t(_uRows) * uWidth);
        return;
    }
    for (quint32 i = 0; i < _uRows; ++i)
        pKernel(f, _pDistance + std::size_t(i) * uWidth, reinterpret_cast<QRgb*>(_pBits + qsizetype(i) * _iBytesPerLine),
                uWidth);
}
