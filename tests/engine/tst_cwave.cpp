#include "CCosTable.h"
#include "CReferenceWave.h"
#include "CTableMemory.h"
#include "CWave.h"
#include "CWaveKernel.h"

#include <QImage>
#include <QRunnable>
#include <QThreadPool>
#include <QtTest>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>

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

// Under the thread sanitizer every memory access is tracked: full-screen
// pictures then take minutes and add no thread to the check, so they are left
// to the other builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

bool fullScreenUnderThreadSanitizer(int _iWidth, int _iHeight)
{
    return kThreadSanitizer && qint64(_iWidth) * _iHeight > 1000000;
}

QImage blackPicture(int _iWidth, int _iHeight)
{
    QImage image(_iWidth, _iHeight, QImage::Format_ARGB32);
    image.fill(Qt::black);
    return image;
}

// The engine's tables and the reference's plain vectors, entry for entry.
template <typename A, typename B>
bool sameTable(const A& _a, const B& _b)
{
    return _a.size() == _b.size() && std::equal(_a.begin(), _a.end(), _b.begin());
}

QRgb pixel(const QImage& _image, int _iX, int _iY)
{
    return reinterpret_cast<const QRgb*>(_image.constScanLine(_iY))[_iX];
}

// Where two pictures of one layout first differ, for the failure message.
QString firstDifference(const QImage& _actual, const QImage& _expected)
{
    if (std::memcmp(_actual.constBits(), _expected.constBits(), std::size_t(_actual.sizeInBytes())) == 0)
        return QString();
    for (int y = 0; y < _actual.height(); ++y) {
        for (int x = 0; x < _actual.width(); ++x) {
            if (pixel(_actual, x, y) != pixel(_expected, x, y))
                return QStringLiteral("(%1, %2): %3, expected %4").arg(x).arg(y)
                    .arg(pixel(_actual, x, y), 8, 16, QLatin1Char('0'))
                    .arg(pixel(_expected, x, y), 8, 16, QLatin1Char('0'));
        }
    }
    return QStringLiteral("outside the rows' pixels");
}

// Phases that put the seam, the wrap at 2^32 and the remainder's edges into
// a picture whose palette has _uSize entries and whose largest distance is
// _uFar, and a few anywhere.
QVector<quint32> tellingPhases(quint32 _uSize, quint32 _uFar, quint32 _uStep, std::mt19937& _random)
{
    QVector<quint32> vPhases{0u, 1u, _uStep, _uSize - 1, _uSize, _uSize + 1,
                             0xFFFFFFFFu, 0u - _uStep, 0u - _uSize, 0u - _uSize + 1, 0u - _uSize - 1,
                             0u - _uFar, 0u - _uFar - 1, 0u - _uFar / 2, 0x80000000u, 0x7FFFFFFFu};
    for (int i = 0; i < 3; ++i)
        vPhases.append(quint32(_random()));
    return vPhases;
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
    void palettesMatchReference_data();
    void palettesMatchReference();
    void kernelsMatchReference_data();
    void kernelsMatchReference();
    void randomSizesMatchReference();
    void paddedRows();
    void lookupMatchesPalette_data();
    void lookupMatchesPalette();
    void kernelBeyondHalfTheRange_data();
    void kernelBeyondHalfTheRange();
    void tableMemory_data();
    void tableMemory();
    void cleanup();

private:
    // After a test has written its own palette.
    static void rebuildLookup(CWave& _wave)
    {
        _wave._kernel.build(_wave._vPalette.data(), quint32(_wave._vPalette.size()));
    }

    // Renders one frame of each at _uPhase on black, with every vector kernel
    // this processor runs, and with _bPool also through the frame step's pool;
    // empty when all match, else what differs.
    QString compareFrames(CWave& _wave, CReferenceWave& _reference, QImage& _image, quint32 _uPhase,
                          bool _bPool);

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
    QVERIFY(sameTable(wave.distances(), std::vector<quint32>{0}));

    wave._ucRed = wave._ucGreen = wave._ucBlue = 255;
    wave.buildPalette(1, 1);
    // Entry 1 has the angle 25: table entry 3523.
    QVERIFY(sameTable(wave.palette(), std::vector<QRgb>{0x00FEFEFE, 0x00FDFDFD}));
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
    rebuildLookup(wave);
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
        rebuildLookup(first);
        rebuildLookup(second);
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
    if (fullScreenUnderThreadSanitizer(width, height))
        QSKIP("full-screen sizes are checked in the builds without the thread sanitizer");

    QImage image = blackPicture(width, height);
    ::seed(seed);
    CWave first(&image, const_cast<CCosTable*>(&_cosTable));
    CWave second(&image, const_cast<CCosTable*>(&_cosTable));
    ::seed(seed);
    CReferenceWave refFirst(width, height);
    CReferenceWave refSecond(width, height);

    QVERIFY(sameTable(first.distances(), refFirst.distance));
    QVERIFY(sameTable(first.palette(), refFirst.palette));
    QVERIFY(sameTable(second.palette(), refSecond.palette));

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

void tst_CWave::cleanup()
{
    CWaveKernel::setLevel(-1);
}

QString tst_CWave::compareFrames(CWave& _wave, CReferenceWave& _reference, QImage& _image, quint32 _uPhase,
                                 bool _bPool)
{
    QImage expected = _image.copy();
    expected.fill(Qt::black);
    _reference.setPhase(_uPhase);
    _reference.render(expected);

    // Each kernel renders three uneven bands on this thread; then the frame
    // step renders on its pool with the kernel it picks itself. Pools are
    // costly under the sanitizers, so not every phase takes one.
    const quint32 uRows = quint32(_image.height());
    const int iLast = CWaveKernel::maxLevel() + (_bPool ? 1 : 0);
    for (int iLevel = 0; iLevel <= iLast; ++iLevel) {
        _image.fill(Qt::black);
        _wave._iPhase = qint32(_uPhase);
        if (iLevel <= CWaveKernel::maxLevel()) {
            CWaveKernel::setLevel(iLevel);
            _wave._pBits = _image.bits();
            _wave._iBytesPerLine = _image.bytesPerLine();
            const quint32 auBounds[] = {0u, uRows / 3, uRows / 2, uRows};
            for (int b = 0; b < 3; ++b)
                _wave.renderRows(auBounds[b], auBounds[b + 1]);
            _wave._pBits = nullptr;
        } else {
            CWaveKernel::setLevel(-1);
            _wave.advance();
            if (quint32(_wave.phase()) != _reference.phase())
                return QStringLiteral("phase %1: the phase moved on to %2").arg(_uPhase).arg(quint32(_wave.phase()));
        }
        const QString sDifference = firstDifference(_image, expected);
        if (!sDifference.isEmpty())
            return QStringLiteral("phase %1, kernel %2, first difference at %3").arg(_uPhase).arg(iLevel).arg(sDifference);
    }
    return QString();
}

void tst_CWave::palettesMatchReference_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<uint>("seed");

    QTest::newRow("1x1") << 1 << 1 << 11u;
    QTest::newRow("1x2") << 1 << 2 << 12u;
    QTest::newRow("2x1") << 2 << 1 << 13u;
    QTest::newRow("1x2049") << 1 << 2049 << 14u;
    QTest::newRow("1501x1") << 1501 << 1 << 15u;
    QTest::newRow("fewer than 500 pixels") << 23 << 19 << 16u;
    QTest::newRow("dialog preview 100x30") << 100 << 30 << 17u;
    QTest::newRow("odd 333x777") << 333 << 777 << 18u;
    QTest::newRow("1366x768") << 1366 << 768 << 19u;
    // The full-screen sizes are compared where their frames are.
}

// The palette is filled run by run from its exact steps; every entry must
// still be the one its own arithmetic gives.
void tst_CWave::palettesMatchReference()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(uint, seed);

    QImage image = blackPicture(width, height);
    ::seed(seed);
    const CWave wave(&image, const_cast<CCosTable*>(&_cosTable));
    ::seed(seed);
    const CReferenceWave reference(width, height);

    QVERIFY(sameTable(wave.distances(), reference.distance));
    QVERIFY(sameTable(wave.palette(), reference.palette));
}

void tst_CWave::kernelsMatchReference_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<uint>("seed");
    QTest::addColumn<bool>("blocks");
    QTest::addColumn<bool>("allPhases");

    // The largest pictures take the phases that move the seam and the wrap
    // through them; the rest take every telling phase.
    QTest::newRow("1x1") << 1 << 1 << 31u << false << true;
    QTest::newRow("1x613") << 1 << 613 << 32u << false << true;
    QTest::newRow("613x1") << 613 << 1 << 33u << false << true;
    QTest::newRow("odd 17x9") << 17 << 9 << 34u << false << true;
    QTest::newRow("odd 509x331") << 509 << 331 << 35u << true << true;
    QTest::newRow("640x480") << 640 << 480 << 36u << true << true;
    QTest::newRow("1920x1080") << 1920 << 1080 << 37u << true << false;
    QTest::newRow("3840x2160") << 3840 << 2160 << 38u << true << false;
}

// Whole frames at phases around the seam, the wrap at 2^32 and the edges of the
// remainder, with every kernel, against the plain computation.
void tst_CWave::kernelsMatchReference()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(uint, seed);
    QFETCH(bool, blocks);
    QFETCH(bool, allPhases);
    if (fullScreenUnderThreadSanitizer(width, height))
        QSKIP("full-screen sizes are checked in the builds without the thread sanitizer");

    QImage image = blackPicture(width, height);
    ::seed(seed);
    CWave wave(&image, const_cast<CCosTable*>(&_cosTable));
    ::seed(seed);
    CReferenceWave reference(width, height);
    QVERIFY(sameTable(wave.distances(), reference.distance));
    QVERIFY(sameTable(wave.palette(), reference.palette));
    // The sizes that matter most must take the block lookup, or it goes untested.
    QVERIFY(!blocks || wave._kernel.hasBlocks());

    const quint32 uSize = quint32(reference.palette.size());
    const quint32 uFar = *std::max_element(reference.distance.begin(), reference.distance.end());
    std::mt19937 random(seed);
    QVector<quint32> vPhases;
    if (allPhases)
        vPhases = tellingPhases(uSize, uFar, reference.step(), random);
    else if (width * height < 4000000)
        vPhases = {0u, 0u - uFar / 2, 0xFFFFFFFFu, 0u - uSize + 1};
    else
        vPhases = {0u, 0u - uFar / 2};
    for (const quint32 uPhase : vPhases) {
        const QString sDifference = compareFrames(wave, reference, image, uPhase, uPhase == vPhases.front());
        QVERIFY2(sDifference.isEmpty(), qPrintable(sDifference));
    }
}

// One source set up again and again for sizes and seeds drawn at random: the
// tables are rebuilt in place over what the last size left in them.
void tst_CWave::randomSizesMatchReference()
{
    std::mt19937 random(20240611);
    QImage image = blackPicture(1, 1);
    CWave wave(&image, const_cast<CCosTable*>(&_cosTable));
    for (int i = 0; i < 60; ++i) {
        int iWidth = 1 + int(random() % 300);
        int iHeight = 1 + int(random() % 300);
        if (i % 10 == 0)
            iWidth = 1;
        else if (i % 10 == 5)
            iHeight = 1 + int(random() % 3);
        if (i % 20 == 10)
            std::swap(iWidth, iHeight);
        const uint uSeed = uint(random());
        const QString sCase = QStringLiteral("%1x%2, seed %3").arg(iWidth).arg(iHeight).arg(uSeed);

        image = blackPicture(iWidth, iHeight);
        ::seed(uSeed);
        wave.init();
        ::seed(uSeed);
        CReferenceWave reference(iWidth, iHeight);
        QVERIFY2(sameTable(wave.distances(), reference.distance), qPrintable(sCase));
        QVERIFY2(sameTable(wave.palette(), reference.palette), qPrintable(sCase));

        const quint32 uSize = quint32(reference.palette.size());
        for (const quint32 uPhase : {quint32(random()), 0u - quint32(random() % uSize), 0u - uSize + quint32(random() % uSize)}) {
            const QString sDifference = compareFrames(wave, reference, image, uPhase, i % 10 == 0);
            QVERIFY2(sDifference.isEmpty(), qPrintable(sCase + QStringLiteral(": ") + sDifference));
        }
    }
}

// A picture whose rows lie apart in memory: each row is rendered on its own and
// the bytes between the rows stay as they were.
void tst_CWave::paddedRows()
{
    const int iWidth = 703;
    const int iHeight = 411;
    const int iBytesPerLine = (iWidth + 5) * 4;
    std::vector<uchar> vBuffer(std::size_t(iBytesPerLine) * iHeight, 0x5A);
    std::vector<uchar> vExpected = vBuffer;
    QImage image(vBuffer.data(), iWidth, iHeight, iBytesPerLine, QImage::Format_ARGB32);
    QImage expected(vExpected.data(), iWidth, iHeight, iBytesPerLine, QImage::Format_ARGB32);

    ::seed(41);
    CWave wave(&image, const_cast<CCosTable*>(&_cosTable));
    ::seed(41);
    CReferenceWave reference(iWidth, iHeight);
    QVERIFY(wave._kernel.hasBlocks());
    for (const quint32 uPhase : {0u, 0u - 4000u, 123456789u}) {
        for (int iLevel = 0; iLevel <= CWaveKernel::maxLevel() + 1; ++iLevel) {
            std::fill(vBuffer.begin(), vBuffer.end(), uchar(0x5A));
            std::fill(vExpected.begin(), vExpected.end(), uchar(0x5A));
            wave._iPhase = qint32(uPhase);
            reference.setPhase(uPhase);
            if (iLevel <= CWaveKernel::maxLevel()) {
                CWaveKernel::setLevel(iLevel);
                wave._pBits = image.bits();
                wave._iBytesPerLine = image.bytesPerLine();
                wave.renderRows(0, iHeight / 2);
                wave.renderRows(iHeight / 2, iHeight);
                wave._pBits = nullptr;
            } else {
                CWaveKernel::setLevel(-1);
                wave.advance();
            }
            reference.render(expected);
            QVERIFY(image.constBits() == vBuffer.data());
            QVERIFY2(vBuffer == vExpected, qPrintable(QStringLiteral("phase %1, kernel %2").arg(uPhase).arg(iLevel)));
        }
    }
}

void tst_CWave::lookupMatchesPalette_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("shift");

    // The shift is the widest block, up to 2^8, that holds at most one change
    // of colour, its first entry included; -1: no lookup.
    QTest::newRow("one colour") << "period 0" << 8;
    QTest::newRow("changes every 8 from 0") << "period 8 from 0" << 3;
    QTest::newRow("changes every 8 from 3") << "period 8 from 3" << 3;
    QTest::newRow("changes every 6: one at a block's start, one inside") << "period 6 from 6" << -1;
    QTest::newRow("changes every 5") << "period 5 from 5" << -1;
    QTest::newRow("every entry its own colour") << "period 1 from 1" << -1;
    QTest::newRow("changes at the last offset of a block") << "period 128 from 127" << 7;
    QTest::newRow("changes at every other block's start") << "period 512 from 512" << 8;
    QTest::newRow("runs longer than the widest block") << "period 70000 from 70000" << 8;
    QTest::newRow("a change at entry 1, then every 145") << "period 145 from 1" << 7;
    QTest::newRow("random runs of 9 to 400") << "random 9 400" << -2;
    QTest::newRow("random runs of 1 to 40") << "random 1 40" << -1;
    QTest::newRow("colours using the alpha byte") << "alpha" << -1;
}

// Palettes of chosen shapes: whatever lookup is built for them, every entry is
// reached by some pixel at one of three phases and must come out as it stands.
void tst_CWave::lookupMatchesPalette()
{
    QFETCH(QString, pattern);
    QFETCH(int, shift);

    QImage image = blackPicture(320, 240);
    ::seed(51);
    CWave wave(&image, const_cast<CCosTable*>(&_cosTable));
    ::seed(51);
    CReferenceWave reference(320, 240);

    std::mt19937 random(52);
    CWave::Table<QRgb>& vPalette = wave._vPalette;
    const QStringList vWords = pattern.split(QLatin1Char(' '));
    QRgb uColour = 0x00102030u;
    const auto nextColour = [&] { uColour = (uColour * 2654435761u + 0x9E37u) & 0x00FFFFFFu; return uColour; };
    if (vWords[0] == QLatin1String("period")) {
        const std::size_t uPeriod = vWords[1].toUInt();
        const std::size_t uFirst = vWords.size() > 3 ? vWords[3].toUInt() : 0;
        for (std::size_t i = 0; i < vPalette.size(); ++i) {
            if (uPeriod != 0 && i >= uFirst && (i - uFirst) % uPeriod == 0)
                nextColour();
            vPalette[i] = uColour;
        }
    } else if (vWords[0] == QLatin1String("random")) {
        const std::size_t uLeast = vWords[1].toUInt();
        const std::size_t uMost = vWords[2].toUInt();
        for (std::size_t i = 0; i < vPalette.size();) {
            const std::size_t uRun = uLeast + random() % (uMost - uLeast + 1);
            std::fill(vPalette.begin() + std::ptrdiff_t(i), vPalette.begin() + std::ptrdiff_t(qMin(i + uRun, vPalette.size())), nextColour());
            i += uRun;
        }
    } else {
        for (std::size_t i = 0; i < vPalette.size(); ++i)
            vPalette[i] = (i / 300) % 2 ? 0xFF000000u | nextColour() : uColour;
    }
    rebuildLookup(wave);
    if (shift == -1)
        QVERIFY(!wave._kernel.hasBlocks());
    else if (shift >= 0)
        QCOMPARE(int(wave._kernel.blockShift()), shift);
    else
        QVERIFY(wave._kernel.hasBlocks());

    // Pixel j at distance j reads entry j + phase: three phases reach them all.
    const quint32 uPixels = 320 * 240;
    QVERIFY(3 * uPixels >= vPalette.size());
    for (quint32 j = 0; j < uPixels; ++j)
        wave._vDistance[j] = j;
    reference.distance.assign(wave._vDistance.begin(), wave._vDistance.end());
    reference.palette.assign(vPalette.begin(), vPalette.end());
    for (const quint32 uPhase : {0u, uPixels, 2 * uPixels}) {
        const QString sDifference = compareFrames(wave, reference, image, uPhase, uPhase == 0);
        QVERIFY2(sDifference.isEmpty(), qPrintable(sDifference));
    }
}

void tst_CWave::kernelBeyondHalfTheRange_data()
{
    QTest::addColumn<quint32>("size");
    QTest::addColumn<quint32>("phase");

    // Palettes of more than 2^31 entries take the plain sum and remainder. With
    // these phases every index lands in the first few thousand entries.
    QTest::newRow("2^32 - 200, sums wrap") << 0xFFFFFF38u << 0xFFFFFF9Cu;
    QTest::newRow("2^32 - 200, phase 0") << 0xFFFFFF38u << 0u;
    QTest::newRow("2^31 + 1, no wrap") << 0x80000001u << 7u;
    QTest::newRow("2^31, sums wrap") << 0x80000000u << 0x80000000u + 5u;
}

// The kernel on its own, for palettes of 2^31 entries and more, which only
// pictures of about 32768 pixels a side have: (d + phase) wraps at 2^32, then
// the remainder by the palette size.
void tst_CWave::kernelBeyondHalfTheRange()
{
    QFETCH(quint32, size);
    QFETCH(quint32, phase);

    const quint32 uWidth = 37;
    const quint32 uRows = 27;
    std::vector<quint32> vDistance(uWidth * uRows);
    for (quint32 i = 0; i < vDistance.size(); ++i)
        vDistance[i] = (i * 7919u) % 1000u;
    std::vector<QRgb> vPalette(4096);
    for (quint32 i = 0; i < vPalette.size(); ++i)
        vPalette[i] = (i * 2654435761u) & 0x00FFFFFFu;

    std::vector<QRgb> vExpected(vDistance.size(), 0xFF000000u);
    for (std::size_t i = 0; i < vDistance.size(); ++i) {
        const quint64 uIndex = quint64(quint32(vDistance[i] + phase)) % size;
        QVERIFY(uIndex < vPalette.size());
        vExpected[i] |= vPalette[std::size_t(uIndex)];
    }

    for (int iLevel = 0; iLevel <= CWaveKernel::maxLevel(); ++iLevel) {
        CWaveKernel::setLevel(iLevel);
        CWaveKernel kernel;
        std::vector<QRgb> vPixels(vDistance.size(), 0xFF000000u);
        kernel.render(vPalette.data(), size, phase, vDistance.data(), uWidth,
                      reinterpret_cast<uchar*>(vPixels.data()), qsizetype(uWidth * 4), uRows);
        QVERIFY2(vPixels == vExpected, qPrintable(QStringLiteral("kernel %1").arg(iLevel)));
    }
}

void tst_CWave::tableMemory_data()
{
    QTest::addColumn<qulonglong>("bytes");

    QTest::newRow("small") << qulonglong(4096);
    QTest::newRow("just below the large ones") << qulonglong(CTableMemory::kLarge - 4);
    QTest::newRow("the smallest large one") << qulonglong(CTableMemory::kLarge);
    QTest::newRow("1920x1080 distances") << qulonglong(4ull * 1920 * 1080);
    QTest::newRow("3840x2160 palette") << qulonglong(4ull * (3840 * 3840 + 2160 * 2160));
    QTest::newRow("a huge page and a little") << qulonglong(CTableMemory::kLarge + CTableMemory::kHugePage + 4);
}

// Every byte of a table is its own, however it sits in its block; a large one
// starts on a huge page where the advice exists.
void tst_CWave::tableMemory()
{
    QFETCH(qulonglong, bytes);

    std::vector<uchar*> vTables;
    for (int i = 0; i < 3; ++i) {
        uchar* const p = static_cast<uchar*>(CTableMemory::allocate(std::size_t(bytes)));
        std::memset(p, 0xA0 + i, std::size_t(bytes));
        vTables.push_back(p);
    }
    for (int i = 0; i < 3; ++i) {
        const uchar* const p = vTables[std::size_t(i)];
        QCOMPARE(int(p[0]), 0xA0 + i);
        QCOMPARE(int(p[bytes - 1]), 0xA0 + i);
        QVERIFY(std::count(p, p + bytes, uchar(0xA0 + i)) == std::ptrdiff_t(bytes));
#if defined(Q_OS_LINUX) && !defined(__SANITIZE_ADDRESS__)
        if (bytes >= CTableMemory::kLarge)
            QCOMPARE(reinterpret_cast<std::uintptr_t>(p) % CTableMemory::kHugePage, std::uintptr_t(0));
#endif
    }
    for (uchar* const p : vTables)
        CTableMemory::release(p, std::size_t(bytes));
}

QTEST_GUILESS_MAIN(tst_CWave)
#include "tst_cwave.moc"
