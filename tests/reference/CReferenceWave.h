#ifndef CREFERENCEWAVE_H
#define CREFERENCEWAVE_H

#include <QRgb>
#include <QtGlobal>

#include <vector>

class QImage;

// A deliberately plain computation of one wave source, written apart from the
// engine: the tests compare whole frames against it, and the benchmarks read
// its tables. Its sum is formed in 64 bits and taken modulo 2^32, a way of its
// own to the engine's 32-bit wrap. It makes the same five qrand draws, in the
// same order.
class CReferenceWave
{
public:
    CReferenceWave(int _iWidth, int _iHeight);

    // The table cosine of an angle of at least 0.
    static double tableCosine(double _dAngle);

    // ORs this source into the picture, then moves the phase on.
    void render(QImage& _image);
    // Safe on worker threads: it writes only through the given row addresses.
    void renderRows(uchar* _pBits, qsizetype _iBytesPerLine, quint32 _uRowBegin, quint32 _uRowEnd) const;
    void advancePhase() { _uPhase -= _uStep; }

    int width, height;
    quint8 red, green, blue;
    quint32 centerX, centerY;
    quint32 step() const { return _uStep; }
    quint32 phase() const { return _uPhase; }
    void setPhase(quint32 _uValue) { _uPhase = _uValue; }
    std::vector<quint32> distance;
    std::vector<QRgb> palette;

private:
    quint32 _uStep = 0;
    quint32 _uPhase = 0;
};

#endif // CREFERENCEWAVE_H
