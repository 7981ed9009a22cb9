#ifndef CWAVE_H
#define CWAVE_H

#include <QRgb>
#include <QRunnable>
#include <QtGlobal>

#include <vector>

class CCosTable;
class QImage;

// One circular wave source: a random colour and centre, every pixel's squared
// distance from the centre, and a palette that maps distance plus phase to a
// colour. It renders itself into the view's picture once per frame.
class CWave
{
public:
    CWave(QImage* _pImage, CCosTable* _pCosTable);
    ~CWave();

    CWave(const CWave&) = delete;
    CWave& operator=(const CWave&) = delete;

    // Draws a new colour and centre and rebuilds both tables for the picture's
    // current size; the phase starts again at 0.
    void init();

    // ORs this source into the picture on a fresh thread pool, one band of rows
    // per ideal thread, then moves the phase on.
    void advance();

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
    const std::vector<quint32>& distances() const { return _vDistance; }
    const std::vector<QRgb>& palette() const { return _vPalette; }

private:
    class CWaveRunnable : public QRunnable
    {
    public:
        CWaveRunnable(CWave* _pWave, quint32 _uRowBegin, quint32 _uRowEnd);
        void run() override;
        ~CWaveRunnable() override;

    private:
        CWave* _pWave;
        quint32 _uRowBegin;
        quint32 _uRowEnd;
    };

    void buildDistances(quint32 _uWidth, quint32 _uHeight);
    void buildPalette(quint32 _uWidth, quint32 _uHeight);
    // Rebuilds the block lookup from the palette as it stands; buildPalette
    // builds it on its own, so this is only needed after the palette is changed
    // by other means.
    void buildLookup();
    bool tablesFitPicture() const;

    // The widest vector kernel this processor runs (0 plain, 1 AVX2, 2 AVX-512),
    // and the one renderRows uses: below 0 (the default) the widest; the tests
    // set lower ones.
    static int maxVectorLevel();
    static int s_iVectorLevel;

    QImage* _pImage;
    CCosTable* _pCosTable;
    qint32 _iPhase = 0;
    quint32 _uStep = 0;
    quint32 _uCenterX = 0;
    quint32 _uCenterY = 0;
    quint8 _ucBlue = 0;
    quint8 _ucGreen = 0;
    quint8 _ucRed = 0;
    std::vector<quint32> _vDistance;
    std::vector<QRgb> _vPalette;

    // The palette is a step function of its index. Each block of 2^_uBlockShift
    // indices holds at most one step, packed as the colour before it (bits 0-23),
    // the colour from it on (bits 24-47) and its offset in the block (bits 48-63).
    // This table stays in the cache where the palette would not; it is empty
    // when the palette does not have that shape.
    std::vector<quint64> _vBlock;
    quint32 _uBlockShift = 0;

    // Row addresses of the picture, taken on the GUI thread for one advance.
    uchar* _pBits = nullptr;
    qsizetype _iBytesPerLine = 0;

    friend class tst_CWave;
};

#endif // CWAVE_H
