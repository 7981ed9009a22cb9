#include "CWaveKernel.h"

#include <QtAlgorithms>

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

namespace {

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
    std::vector<quint64>().swap(_vBlock);
    _uShift = 0;
}

int CWaveKernel::maxLevel()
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
