#include "CCosTable.h"

#include <cmath>
#include <cstdint>
#include <limits>

CCosTable::CCosTable()
    : _vTable(kSize, 0.0)
{
    _vTable[0] = 1.0;
    for (int i = 1; i < kSize; ++i) {
        double x = i * kTurn;  // product first, then the quotient
        x = x / kSize;
        _vTable[i] = std::cos(x);
    }
}

double CCosTable::value(const double& _dAngle) const
{
    double q = _dAngle * kSize;
    q = q / kTurn;

    // Outside the 32-bit range a plain conversion would be undefined. A finite
    // angle is reduced by whole turns of the table first, which gives the same
    // index the periodic table would; infinity and NaN have no cosine.
    if (!(std::fabs(q) < 2147483648.0)) {
        if (!std::isfinite(_dAngle))
            return std::numeric_limits<double>::quiet_NaN();
        q = std::isfinite(q) ? std::fmod(q, double(kSize))
                             : std::fmod(_dAngle, kTurn) * kSize / kTurn;
    }

    const std::int32_t n = static_cast<std::int32_t>(q);  // truncation toward zero
    const std::int32_t r = n % kSize;                      // sign of n
    const std::int32_t index = _dAngle > 0.0 ? r : r + (kSize - 1);
    return _vTable.at(static_cast<std::uint32_t>(index));
}
