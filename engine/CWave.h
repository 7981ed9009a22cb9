#ifndef CWAVE_H
#define CWAVE_H

#include "CTableAllocator.h"
#include "CWaveKernel.h"

#include <QRgb>
#include <QRunnable>
#include <QtGlobal>

#include <atomic>
#include <vector>

class CCosTable;
class QImage;
class QThreadPool;

// One circular wave source: a random colour and centre, every pixel's squared
// distance from the centre, and a palette that maps distance plus phase to a
// colour. It renders itself into the view's picture once per frame.
class CWave
{
public:
    // A table that is rewritten in full whenever it is built.
    template <typename T>
    using Table = std::vector<T, CTableAllocator<T>>;

    CWave(QImage* _pImage, CCosTable* _pCosTable);
    ~CWave();

    CWave(const CWave&) = delete;
    CWave& operator=(const CWave&) = delete;

    // Draws a new colour and centre and rebuilds both tables for the picture's
    // current size; the phase starts again at 0.
    void init();

    // ORs this source into the picture on a fresh thread pool, one band of rows
    // per ideal thread, then moves the phase on. Every band is drawn before it
    // returns, and it never waits for ever: a band that no pool thread takes
    // (the system refused the thread, or memory ran out) is drawn on the
    // calling thread, and a pool that cannot finish is set aside in the
    // process's CStalledPools, which also tells when to draw without a pool.
    void advance();

    // How every frame's pool is set up: its threads' stacks, and their leaving
    // as soon as they find no band. The benchmarks' floor runs on such pools.
    static void setUpFramePool(QThreadPool& _pool);

    // ORs this source's colours into the rows [_uRowBegin, _uRowEnd).
    void renderRows(const quint32& _uRowBegin, const quint32& _uRowEnd);

    // First row of band _uIndex of _uCount; the band ends where the next begins.
    static quint32 bandBegin(quint32 _uIndex, quint32 _uCount, quint32 _uRows)
    { return (_uIndex * _uRows) / _uCount; }

    // Read-only state, for the view's tests and the benchmarks.
    qint32 phase() const { return _iPhase; }
    quint32 step() const { return _uStep; }
    quint32 centerX() const { return _uCenterX; }
    quint32 centerY() const { return _uCenterY; }
    quint8 red() const { return _ucRed; }
    quint8 green() const { return _ucGreen; }
    quint8 blue() const { return _ucBlue; }
    const Table<quint32>& distances() const { return _vDistance; }
    const Table<QRgb>& palette() const { return _vPalette; }

private:
    class CWaveRunnable : public QRunnable
    {
    public:
        CWaveRunnable(CWave* _pWave, quint32 _uRowBegin, quint32 _uRowEnd);
        void run() override;
        ~CWaveRunnable() override;

        // Renders the band unless another thread has taken it already: a pool
        // thread and the frame's own thread may both try, and exactly one
        // renders. Once taken, the runnable never touches the source again.
        void renderUnlessTaken();
        // True once the band's pixels are written and visible to the caller.
        bool isDone() const { return _iState.load(std::memory_order_acquire) == kDone; }

    private:
        enum { kPending, kTaken, kDone };

        CWave* _pWave;
        quint32 _uRowBegin;
        quint32 _uRowEnd;
        std::atomic<int> _iState{kPending};
    };

    // Draws the bands on a new pool, or here those that no pool thread takes.
    void renderOnPool(quint32 _uRows, quint32 _uThreads);

    void buildDistances(quint32 _uWidth, quint32 _uHeight);
    // Builds the palette and, from its runs, the kernel's block table.
    void buildPalette(quint32 _uWidth, quint32 _uHeight);
    void releaseTables();
    bool tablesFitPicture() const;

    QImage* _pImage;
    CCosTable* _pCosTable;
    qint32 _iPhase = 0;
    quint32 _uStep = 0;
    quint32 _uCenterX = 0;
    quint32 _uCenterY = 0;
    quint8 _ucBlue = 0;
    quint8 _ucGreen = 0;
    quint8 _ucRed = 0;
    Table<quint32> _vDistance;
    Table<QRgb> _vPalette;

    // What renders the rows, with its lookup of the palette.
    CWaveKernel _kernel;

    // Row addresses of the picture, taken on the GUI thread for one advance.
    uchar* _pBits = nullptr;
    qsizetype _iBytesPerLine = 0;

    friend class tst_CWave;
};

#endif // CWAVE_H
