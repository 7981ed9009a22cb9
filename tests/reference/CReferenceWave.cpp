/*
 * Recomputes one wave source by plain loops. The constructor draws colours and centre, then stores
 * each pixel's squared distance from the centre and one colour per possible sum; render ORs those
 * colours in and then lowers the phase by the step.
 */
#include "CReferenceWave.h"

#include <QImage>

#include <cmath>

namespace {

int draw()
{
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    return qrand();
QT_WARNING_POP
}

} // namespace

double CReferenceWave::tableCosine(double _dAngle)
{
    // Built once, on first use; entry i holds the cosine of i 3600ths of a turn.
    static const std::vector<double> table = [] {
        std::vector<double> t(3600);
        t[0] = 1.0;
        for (int i = 1; i < 3600; ++i)
            t[i] = std::cos((i * 6.28318530718) / 3600);
        return t;
    }();
    if (_dAngle == 0.0)
        return table[3599];
    // Truncates to a slot and drops whole turns, so half a turn gives slot 1800, cosine -1.
    const long long n = static_cast<long long>((_dAngle * 3600) / 6.28318530718);
    return table[static_cast<std::size_t>(n % 3600)];
}

CReferenceWave::CReferenceWave(int _iWidth, int _iHeight)
    : width(_iWidth), height(_iHeight)
{
    blue = quint8(draw() % 256);
    green = quint8(draw() % 256);
    red = quint8(draw() % 256);
    // A 64 by 48 picture gives 3072 / 500 = 6.
    const unsigned long long n = 1ull * width * height;
    _uStep = quint32(n / 500);
    centerX = quint32(draw()) % quint32(width);
    centerY = quint32(draw()) % quint32(height);

    distance.resize(n);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const long long dy = y - (long long)centerY, dx = x - (long long)centerX;
            distance[std::size_t(y) * width + x] = quint32(dy * dy + dx * dx);
        }

    const unsigned long long m = 1ull * width * width + 1ull * height * height;
    palette.resize(m);
    const double k = 25.0 / double(n);
    for (unsigned long long i = 0; i < m; ++i) {
        // v runs from 0 to 1, so each channel scales up to its drawn value; the packed word has no
        // alpha bits.
        const double v = (tableCosine(double(i) * k) + 1.0) * 0.5;
        const unsigned r = unsigned(red * v), g = unsigned(green * v), b = unsigned(blue * v);
        palette[i] = r * 65536u + g * 256u + b;
    }
}

void CReferenceWave::renderRows(uchar* _pBits, qsizetype _iBytesPerLine, quint32 _uRowBegin, quint32 _uRowEnd) const
{
    const unsigned long long size = palette.size();
    for (quint32 y = _uRowBegin; y < _uRowEnd; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(_pBits + qsizetype(y) * _iBytesPerLine);
        for (int x = 0; x < width; ++x) {
            // The phase shifts each squared distance, wrapped at 2^32, before the palette index is
            // taken modulo its size.
            const unsigned long long sum = (distance[std::size_t(y) * width + x] + 0ull + _uPhase) % (1ull << 32);
            row[x] |= palette[sum % size];
        }
    }
}

void CReferenceWave::render(QImage& _image)
{
    renderRows(_image.bits(), _image.bytesPerLine(), 0, quint32(height));
    advancePhase();
}
