#ifndef CCOSTABLE_H
#define CCOSTABLE_H

#include <vector>

// 3600 cosines, one per tenth of a degree, so that building a palette of
// millions of entries costs a truncation and an array read per entry.
class CCosTable
{
public:
    // The full turn is this decimal literal, not 2*pi: every entry depends on it.
    static constexpr double kTurn = 6.28318530718;
    static constexpr int kSize = 3600;

    CCosTable();

    // Cosine of an angle in radians, read from the table by truncation. An angle
    // of 0 or below reads one entry before the one a whole turn on would give
    // (index r + 3599, not r + 3600): exactly 0 reads entry 3599, not entry 0.
    double value(const double& _dAngle) const;

    // Read-only access for tests and benchmarks.
    const std::vector<double>& table() const { return _vTable; }

private:
    std::vector<double> _vTable;
};

#endif // CCOSTABLE_H
