#include "CCosTable.h"
#include "CReferenceWave.h"
#include "CWave.h"

#include <QImage>
#include <QtTest>

#include <cstring>

namespace {

void seed(uint _uSeed)
{
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    qsrand(_uSeed);
QT_WARNING_POP
}

int nextDraw()
{
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    return qrand();
QT_WARNING_POP
}

QImage blackPicture(int _iWidth, int _iHeight)
{
    QImage image(_iWidth, _iHeight, QImage::Format_ARGB32);
    image.fill(Qt::black);
    return image;
}

QRgb pixel(const QImage& _image, int _iX, int _iY)
{
    return reinterpret_cast<const QRgb*>(_image.constScanLine(_iY))[_iX];
}

} // namespace

class tst_CWave : public QObject
{
    Q_OBJECT

private slots:
    void tables640x480();
    void paletteEntries_data();
    void paletteEntries();
    void onePixelPicture();
    void reinitDrawsFiveAndResets();
    void emptyPicture_data();
    void emptyPicture();
    void bands_data();
    void bands();
    void secondFrameIndexes_data();
    void secondFrameIndexes();
    void sourcesCombineByOr();
    void zeroStepStandsStill();
    void framesMatchReference_data();
    void framesMatchReference();

private:
    const CCosTable _cosTable;
};

void tst_CWave::tables640x480()
{
    QImage image = blackPicture(640, 480);
    seed(7);
    CWave wave(&image, const_cast<CCosTable*>(&_cosTable));

    QCOMPARE(wave.step(), 614u);
    QCOMPARE(wave.phase(), 0);
    QCOMPARE(wave.distances().size(), std::size_t(640 * 480));
    QCOMPARE(wave.palette().size(), std::size_t(640000));
    QVERIFY(wave.centerX() < 640u);
    QVERIFY(wave.centerY() < 480u);

    for (const QRgb entry : wave.palette())
        QCOMPARE(qAlpha(entry), 0);

    // The largest distance, with the centre in either far corner.
    wave._uCenterX = 0;
    wave._uCenterY = 0;
    wave.buildDistances(640, 480);
    QCOMPARE(wave.distances().back(), 637762u);
    QCOMPARE(wave.distances().front(), 0u);
    wave._uCenterX = 639;
    wave._uCenterY = 479;
    wave.buildDistances(640, 480);
    QCOMPARE(wave.distances().front(), 637762u);
    QCOMPARE(wave.distances()[1 * 640 + 2], quint32(478 * 478 + 637 * 637));
}

void tst_CWave::paletteEntries_data()
{
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");
    QTest::addColumn<int>("index");
    QTest::addColumn<uint>("entry");

    // Angle 0 reads table entry 3599, just below 1: each byte loses one.
    QTest::newRow("entry 0 of 200/0/1") << 200 << 0 << 1 << 0 << 0x00C70000u;
    QTest::newRow("entry 0 of 255s") << 255 << 255 << 255 << 0 << 0x00FEFEFEu;
    // Index 12288 has the angle 1.0: table entry 572, v = 0.77085...
    QTest::newRow("angle 1 of red 200") << 200 << 0 << 0 << 12288 << (154u << 16);
    QTest::newRow("green byte 0 stays 0") << 255 << 0 << 255 << 12288 << ((196u << 16) | 196u);
}

void tst_CWave::paletteEntries()
{
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);
    QFETCH(int, index);
    QFETCH(uint, entry);

    QImage image = blackPicture(640, 480);
    CWave wave(&image, const_cast<CCosTable*>(&_cosTable));
    wave._ucRed = quint8(red);
    wave._ucGreen = quint8(green);
    wave._ucBlue = quint8(blue);
    wave.buildPalette(640, 480);

    QCOMPARE(wave.palette()[std::size_t(index)], entry);
    if (green == 0) {
        for (const QRgb value : wave.palette())
            QCOMPARE(qGreen(value), 0);
    }
}

void tst_CWave::onePixelPicture()
{
    QImage image = blackPicture(1, 1);
    CWave wave(&image, const_cast<CCosTable*>(&_cosTable));
    QCOMPARE(wave.centerX(), 0u);
    QCOMPARE(wave.centerY(), 0u);
    QCOMPARE(wave.step(), 0u);
    QCOMPARE(wave.distances(), std::vector<quint32>{0});

    wave._ucRed = wave._ucGreen = wave._ucBlue = 255;
    wave.buildPalette(1, 1);
    // Entry 1 has the angle 25: table entry 3523.
    QCOMPARE(wave.palette(), (std::vector<QRgb>{0x00FEFEFE, 0x00FDFDFD}));
}

void tst_CWave::reinitDrawsFiveAndResets()
{
    seed(1234);
    std::vector<quint32> vDraws;
    for (int i = 0; i < 11; ++i)
        vDraws.push_back(quint32(nextDraw()));

    QImage image = blackPicture(64, 48);
    seed(1234);
    CWave wave(&image, const_cast<CCosTable*>(&_cosTable));
    wave.advance();
    QCOMPARE(wave.phase(), -6);  // 64 * 48 / 500

    image = blackPicture(30, 20);
    wave.init();
    QCOMPARE(wave.phase(), 0);
    QCOMPARE(wave.step(), 1u);
    QCOMPARE(wave.distances().size(), std::size_t(600));
    QCOMPARE(wave.palette().size(), std::size_t(30 * 30 + 20 * 20));
    // Blue, green, red, column, row: the second init takes draws 5 to 9.
    QCOMPARE(quint32(wave.blue()), vDraws[5] % 256);
    QCOMPARE(quint32(wave.green()), vDraws[6] % 256);
    QCOMPARE(quint32(wave.red()), vDraws[7] % 256);
    QCOMPARE(wave.centerX(), vDraws[8] % 30);
    QCOMPARE(wave.centerY(), vDraws[9] % 20);
    QCOMPARE(quint32(nextDraw()), vDraws[10]);
}

void tst_CWave::emptyPicture_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("0x0") << 0 << 0;
    QTest::newRow("0x5") << 0 << 5;
    QTest::newRow("5x0") << 5 << 0;
}

// A picture without pixels gives a source that draws nothing; once the picture
// has a real size again, init sets the source up for it.
void tst_CWave::emptyPicture()
{
    QFETCH(int, width);
    QFETCH(int, height);

    QImage image = QImage(8, 8, QImage::Format_ARGB32).scaled(width, height);
    CWave wave(&image, const_cast<CCosTable*>(&_cosTable));
    QVERIFY(wave.distances().empty());
    QVERIFY(wave.palette().empty());
    wave.advance();
    QCOMPARE(wave.phase(), 0);

    // Stale tables from a real size must not be rendered against an empty one.
    image = blackPicture(40, 30);
    wave.init();
    QCOMPARE(wave.distances().size(), std::size_t(1200));
    image = image.scaled(width, height);
    wave.advance();
    wave.init();
    QVERIFY(wave.palette().empty());

    image = blackPicture(40, 30);
    wave.init();
    wave.advance();
    QCOMPARE(wave.step(), 2u);
    QCOMPARE(wave.phase(), -2);
}

void tst_CWave::bands_data()
{
    QTest::addColumn<uint>("rows");
    QTest::addColumn<uint>("threads");
    QTest::addColumn<QVector<uint>>("bounds");

    QTest::newRow("1080 rows, 8 threads") << 1080u << 8u
        << QVector<uint>{0, 135, 270, 405, 540, 675, 810, 945, 1080};
    QTest::newRow("1081 rows, 8 threads") << 1081u << 8u
        << QVector<uint>{0, 135, 270, 405, 540, 675, 810, 945, 1081};
    QTest::newRow("10 rows, 4 threads") << 10u << 4u << QVector<uint>{0, 2, 5, 7, 10};
    QTest::newRow("2 rows, 4 threads") << 2u << 4u << QVector<uint>{0, 0, 1, 1, 2};
    QTest::newRow("1 thread") << 480u << 1u << QVector<uint>{0, 480};
}

void tst_CWave::bands()
{
    QFETCH(uint, rows);
    QFETCH(uint, threads);
    QFETCH(QVector<uint>, bounds);

    for (uint j = 0; j <= threads; ++j)
        QCOMPARE(CWave::bandBegin(j, threads, rows), bounds[int(j)]);
}

void tst_CWave::secondFrameIndexes_data()
{
    QTest::addColumn<quint32>("distance");
    QTest::addColumn<quint32>("index");

    // Phase -614 wraps: (2^32 - 614 + d) mod 640000 for d < 614.
    QTest::newRow("d 0") << 0u << 566682u;
    QTest::newRow("d 613") << 613u << 567295u;
    QTest::newRow("d 614") << 614u << 0u;
    QTest::newRow("d 1000") << 1000u << 386u;
}

// With a palette whose entry i is i, each pixel shows the index it read.
void tst_CWave::secondFrameIndexes()
{
    QFETCH(quint32, distance);
    QFETCH(quint32, index);

    QImage image = blackPicture(640, 480);
    CWave wave(&image, const_cast<CCosTable*>(&_cosTable));
    for (std::size_t i = 0; i < wave._vPalette.size(); ++i)
        wave._vPalette[i] = QRgb(i);
    wave.buildLookup();
    wave._vDistance[0] = distance;

    wave.advance();
    QCOMPARE(pixel(image, 0, 0), 0xFF000000u | distance);
    QCOMPARE(quint32(wave.phase()), 4294966682u);

    image.fill(Qt::black);
    wave.advance();
    QCOMPARE(pixel(image, 0, 0), 0xFF000000u | index);
}

void tst_CWave::sourcesCombineByOr()
{
    for (const bool bReversed : {false, true}) {
        QImage image = blackPicture(3, 2);
        CWave first(&image, const_cast<CCosTable*>(&_cosTable));
        CWave second(&image, const_cast<CCosTable*>(&_cosTable));
        std::fill(first._vPalette.begin(), first._vPalette.end(), 0x00102030u);
        std::fill(second._vPalette.begin(), second._vPalette.end(), 0x00204000u);
        first.buildLookup();
        second.buildLookup();
        (bReversed ? second : first).advance();
        (bReversed ? first : second).advance();
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                QCOMPARE(pixel(image, x, y), 0xFF306030u);
    }
}

void tst_CWave::zeroStepStandsStill()
{
    QImage image = blackPicture(20, 24);  // 480 pixels: step 0
    CWave wave(&image, const_cast<CCosTable*>(&_cosTable));
    QCOMPARE(wave.step(), 0u);
    wave.advance();
    const QImage first = image.copy();
    for (int i = 0; i < 3; ++i) {
        image.fill(Qt::black);
        wave.advance();
        QCOMPARE(wave.phase(), 0);
        QCOMPARE(image, first);
    }
}

void tst_CWave::framesMatchReference_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<uint>("seed");
    QTest::addColumn<quint32>("startPhase");

    QTest::newRow("1x1") << 1 << 1 << 1u << 0u;
    QTest::newRow("1x37") << 1 << 37 << 2u << 0u;
    QTest::newRow("53x1") << 53 << 1 << 3u << 0u;
    QTest::newRow("7x5") << 7 << 5 << 4u << 0u;
    QTest::newRow("odd 317x211") << 317 << 211 << 5u << 0u;
    QTest::newRow("640x480") << 640 << 480 << 6u << 0u;
    QTest::newRow("640x480 in the seam") << 640 << 480 << 7u << quint32(-614 * 200);
    QTest::newRow("640x480 near the wrap") << 640 << 480 << 8u << 1843u;
    QTest::newRow("640x480 half way round") << 640 << 480 << 9u << 0x80000000u;
    QTest::newRow("1920x1080") << 1920 << 1080 << 10u << 0u;
}

// Whole frames of two sources, over several frames, bit for bit against the
// plain computation with the same draws.
void tst_CWave::framesMatchReference()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(uint, seed);
    QFETCH(quint32, startPhase);

    QImage image = blackPicture(width, height);
    ::seed(seed);
    CWave first(&image, const_cast<CCosTable*>(&_cosTable));
    CWave second(&image, const_cast<CCosTable*>(&_cosTable));
    ::seed(seed);
    CReferenceWave refFirst(width, height);
    CReferenceWave refSecond(width, height);

    QCOMPARE(first.distances(), refFirst.distance);
    QCOMPARE(first.palette(), refFirst.palette);
    QCOMPARE(second.palette(), refSecond.palette);

    first._iPhase = qint32(startPhase);
    second._iPhase = qint32(startPhase + 12345u);
    refFirst.setPhase(startPhase);
    refSecond.setPhase(startPhase + 12345u);

    QImage expected = blackPicture(width, height);
    for (int frame = 0; frame < 4; ++frame) {
        image.fill(Qt::black);
        first.advance();
        second.advance();
        expected.fill(Qt::black);
        refFirst.render(expected);
        refSecond.render(expected);
        QVERIFY2(std::memcmp(image.constBits(), expected.constBits(), size_t(image.sizeInBytes())) == 0,
                 qPrintable(QStringLiteral("frame %1 differs").arg(frame)));
        QCOMPARE(quint32(first.phase()), refFirst.phase());
    }
}

QTEST_GUILESS_MAIN(tst_CWave)
#include "tst_cwave.moc"
