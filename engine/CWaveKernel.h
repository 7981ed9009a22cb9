#ifndef CWAVEKERNEL_H
#define CWAVEKERNEL_H

#include <QRgb>
#include <QtGlobal>

#include <cstddef>
#include <vector>

// The per-pixel step of a wave source: the palette entry at (distance + phase)
// mod the palette size, the sum wrapping at 2^32, ORed into the pixel.
//
// A wave's palette is a step function of its index. Where each block of
// 2^blockShift() indices holds at most one change of colour (its first index
// counts), the kernel reads a table of blocks instead: entry b + 1 is the colour
// of block b's last index (bits 0-23) and the offset of its change (bits 24-31,
// 0 for none), entry 0 the colour of index 0. A pixel of block b takes entry b
// below the offset and entry b + 1 from it on, so one 8-byte read holds both.
// The table stays in the cache where the palette would not. Other palettes are
// read as they stand. The loop is plain or AVX2, chosen at run time; the AVX2
// loop reads the pairs with plain loads, not gathers, which many processors run
// in slow microcode since the mitigation of their data-sampling flaw. (Wider
// vectors gain nothing once the reads are plain loads, and lower the clock.)
class CWaveKernel
{
public:
    // Builds the block table of a palette of _uSize entries from its runs of
    // one colour: _vRunStart ascending from 0, each run's colour in _vRunColour
    // unlike the one before. Leaves it empty when two changes fall into one
    // block even of 8 entries, the smallest that pays, or a colour uses the
    // alpha byte.
    void build(const std::vector<quint32>& _vRunStart, const std::vector<QRgb>& _vRunColour, quint32 _uSize);
    // The same from the palette as it stands.
    void build(const QRgb* _pPalette, quint32 _uSize);
    void clear();

    bool hasBlocks() const { return !_vBlock.empty(); }
    quint32 blockShift() const { return _uShift; }

    // ORs _uRows rows of _uWidth pixels: row r reads the distances from
    // _pDistance + r * _uWidth and writes the pixels at _pBits + r *
    // _iBytesPerLine. The palette is the one the block table was built from;
    // every distance must be below its size _uSize.
    void render(const QRgb* _pPalette, quint32 _uSize, quint32 _uPhase, const quint32* _pDistance,
                quint32 _uWidth, uchar* _pBits, qsizetype _iBytesPerLine, quint32 _uRows) const;

    // The widest loop this processor runs (0 plain, 1 AVX2).
    static int maxLevel();
    // The loop render uses: below 0 (the default) the widest; tests set lower ones.
    static void setLevel(int _iLevel);

private:
    std::vector<quint32> _vBlock;
    quint32 _uShift = 0;

    static int s_iLevel;
};

#endif // CWAVEKERNEL_H
