#include "CCosTable.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

class tst_CCosTable : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void value_data();
    void value();
    void outsideDomain_data();
    void outsideDomain();

private:
    const CCosTable _table;
};

// Doubles are compared bit for bit: the table is exact, not approximate.
static quint64 bitsOf(double _dValue)
{
    quint64 uBits;
    std::memcpy(&uBits, &_dValue, sizeof uBits);
    return uBits;
}

void tst_CCosTable::construction()
{
    const std::vector<double>& table = _table.table();
    QCOMPARE(table.size(), std::size_t(3600));
    QCOMPARE(bitsOf(table[0]), bitsOf(1.0));
    QCOMPARE(bitsOf(table[1800]), bitsOf(-1.0));
    // Every other entry is the platform's cosine of exactly this argument:
    // the product first, then the quotient, each rounded to a double.
    for (int i = 1; i < 3600; ++i) {
        volatile double x = i * 6.28318530718;
        x = x / 3600;
        if (bitsOf(table[std::size_t(i)]) != bitsOf(std::cos(x)))
            QFAIL(qPrintable(QStringLiteral("entry %1 is not cos(%2)").arg(i).arg(double(x), 0, 'g', 17)));
    }
    // The turn is the literal 6.28318530718, a little more than 2*pi.
    QCOMPARE(bitsOf(table[1]), bitsOf(0.9999984769132877));
    QCOMPARE(bitsOf(table[3599]), bitsOf(0.9999984769132885));
    // Entry 900 lies next to a zero of the cosine (2*pi would put 6.1e-17
    // here). glibc's cosine is correctly rounded there; mingw-w64's, the
    // Windows build's, reduces the argument with the x87's short pi and is
    // right to 8 digits only (-1.0341155557737347e-13), as at entry 2700.
#ifdef __GLIBC__
    QCOMPARE(bitsOf(table[900]), bitsOf(-1.0341155355510722e-13));
#else
    QVERIFY2(std::fabs(table[900] - -1.0341155355510722e-13) < 1e-20, qPrintable(QString::number(table[900], 'g', 17)));
#endif
}

void tst_CCosTable::value_data()
{
    QTest::addColumn<double>("angle");
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("expected");

    QTest::newRow("zero reads the last entry") << 0.0 << 3599 << 0.9999984769132885;
    QTest::newRow("tiny positive reads entry 0") << 1e-9 << 0 << 1.0;
    QTest::newRow("pi truncates to 1799") << 3.141592653589793 << 1799 << -0.999998476913288;
    QTest::newRow("2 pi is short of a turn") << 6.283185307179586 << 3599 << 0.9999984769132885;
    QTest::newRow("one radian") << 1.0 << 572 << 0.5417082102826847;
    QTest::newRow("half radian") << 0.5 << 286 << 0.8779829754279649;
    QTest::newRow("small negative") << -0.01 << 3594 << 0.9999451693655165;
    QTest::newRow("25 radians") << 25.0 << 3523 << 0.9909831997148906;
    QTest::newRow("near the top of the domain") << 3748066.0 << 831 << 0.0;
    QTest::newRow("near the bottom of the domain") << -3748066.0 << 2768 << 0.0;
}

void tst_CCosTable::value()
{
    QFETCH(double, angle);
    QFETCH(int, index);
    QFETCH(double, expected);

    const double dResult = _table.value(angle);
    QCOMPARE(bitsOf(dResult), bitsOf(_table.table()[std::size_t(index)]));
    if (expected != 0.0)
        QCOMPARE(bitsOf(dResult), bitsOf(expected));
}

void tst_CCosTable::outsideDomain_data()
{
    QTest::addColumn<double>("angle");
    QTest::addColumn<bool>("isNaN");

    const double dInf = std::numeric_limits<double>::infinity();
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << true;
    QTest::newRow("+inf") << dInf << true;
    QTest::newRow("-inf") << -dInf << true;
    QTest::newRow("just past the domain") << 3748067.0 << false;
    QTest::newRow("1e10") << 1e10 << false;
    QTest::newRow("-1e10") << -1e10 << false;
    QTest::newRow("1e300") << 1e300 << false;
    QTest::newRow("-max") << -std::numeric_limits<double>::max() << false;
}

// Outside the 32-bit range the index follows from whole turns of the table,
// as it would inside: no undefined conversion, no out-of-range read.
void tst_CCosTable::outsideDomain()
{
    QFETCH(double, angle);
    QFETCH(bool, isNaN);

    const double dResult = _table.value(angle);
    if (isNaN) {
        QVERIFY(std::isnan(dResult));
        return;
    }
    const double q = (angle * 3600) / 6.28318530718;
    if (!std::isfinite(q)) {
        const std::vector<double>& table = _table.table();
        QVERIFY(std::find(table.begin(), table.end(), dResult) != table.end());
        return;
    }
    const double dRemainder = std::fmod(q, 3600.0);
    int iIndex = int(dRemainder);
    if (angle <= 0)
        iIndex += 3599;
    QCOMPARE(bitsOf(dResult), bitsOf(_table.table()[std::size_t(iIndex)]));
}

QTEST_APPLESS_MAIN(tst_CCosTable)
#include "tst_ccostable.moc"
