/*
 * Tests of the QtWaves view, made only through its public getters: its wave sources are rebuilt
 * whenever the source count or the picture size changes, the count is clamped to the range 0 to
 * kMaxWaves, and frames stay opaque. Helpers take a snapshot of each source's colour and centre,
 * so a test can compare the lists from before and after a change slot by slot. verifyFreshSources
 * checks the phase and the table sizes that a newly set-up source has for the current picture.
 * init deletes the settings file beside the executable before each case, so every view starts from
 * the default count.
 */
#include "CWave.h"
#include "QtWaves.h"

#include <QFile>
#include <QImage>
#include <QResizeEvent>
#include <QtTest>

#include <climits>
#include <tuple>
#include <vector>

namespace {

using Draw = std::tuple<int, int, int, quint32, quint32>;

// What a source drew at its last set-up: colour and centre.
Draw drawOf(const CWave* _pWave)
{
    // Two Draw values are equal only when all five fields match, so a source that was set up again
    // with any other colour or centre compares unequal.
    return Draw(_pWave->red(), _pWave->green(), _pWave->blue(), _pWave->centerX(),
                _pWave->centerY());
}

// Keeps list order, so index i of the result lines up with slot i of waves() when the lists are
// compared after a change.
std::vector<Draw> drawsOf(const QtWaves& _view)
{
    std::vector<Draw> vDraws;
    for (const CWave* const pWave : _view.waves())
        vDraws.push_back(drawOf(pWave));
    return vDraws;
}

// resize() on a widget that is not shown does not deliver a resize event until it is shown, so the
// event is sent by hand to run the view's resize handling now.
void resizeView(QWidget* _pView, const QSize& _size)
{
    const QSize old = _pView->size();
    _pView->resize(_size);
    // Carries the size the widget really took, which can differ from the size that was asked for.
    QResizeEvent event(_pView->size(), old);
    QCoreApplication::sendEvent(_pView, &event);
}

// Every source is set up for the picture's current size and starts its phase.
void verifyFreshSources(const QtWaves& _view)
{
    const QImage& image = _view.image();
    // One distance entry per pixel and width² + height² palette entries: at 640 x 480 that is
    // 307200 distances and 409600 + 230400 = 640000 palette entries.
    const std::size_t uPixels = std::size_t(image.width()) * std::size_t(image.height());
    const std::size_t uEntries = std::size_t(image.width()) * std::size_t(image.width())
                               + std::size_t(image.height()) * std::size_t(image.height());
    for (const CWave* const pWave : _view.waves()) {
        QVERIFY(pWave);
        // Phase 0 marks a source that has not been stepped since its set-up.
        QCOMPARE(pWave->phase(), 0);
        QCOMPARE(pWave->distances().size(), uPixels);
        QCOMPARE(pWave->palette().size(), uEntries);
    }
}

// Reads each row as QRgb words, so it suits only 32-bit formats like the view's picture.
int countPixels(const QImage& _image, bool (*_pTest)(QRgb))
{
    int iCount = 0;
    for (int y = 0; y < _image.height(); ++y) {
        const QRgb* const pRow = reinterpret_cast<const QRgb*>(_image.constScanLine(y));
        for (int x = 0; x < _image.width(); ++x)
            iCount += _pTest(pRow[x]) ? 1 : 0;
    }
    return iCount;
}

// Compares the whole word, so alpha and all three colour channels must match; isOpaque below looks
// at alpha alone.
bool isOpaqueBlack(QRgb _uPixel) { return _uPixel == 0xFF000000u; }
bool isOpaque(QRgb _uPixel) { return qAlpha(_uPixel) == 0xFF; }

} // namespace

class tst_QtWaves : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void defaults();
    void zeroSourcesGiveBlackFrames();
    void countChangeReplacesEverySource_data();
    void countChangeReplacesEverySource();
    void countLimits_data();
    void countLimits();
    void storedMaximumAtFullHd();
    void resizeKeepsCount_data();
    void resizeKeepsCount();
    void emptySize_data();
    void emptySize();
    void metaObject();

private:
    QString iniFile() const;
};

// The same path that the view reports from its own iniFile(), as defaults checks.
QString tst_QtWaves::iniFile() const
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Calyte.ini");
}

void tst_QtWaves::init()
{
    // These cases run without a settings file: every view starts with 2 sources.
    QFile::remove(iniFile());
}

void tst_QtWaves::defaults()
{
    // With no parent the view takes the 640 x 480 default size. The last check shows that building
    // a view reads settings without creating the file.
    const QtWaves view(nullptr);
    QCOMPARE(view.iniFile(), iniFile());
    QCOMPARE(view.waveCount(), 2);
    QCOMPARE(view.image().size(), QSize(640, 480));
    verifyFreshSources(view);
    QVERIFY(!QFile::exists(iniFile()));
}

void tst_QtWaves::zeroSourcesGiveBlackFrames()
{
    QtWaves view(nullptr);
    std::vector<const QImage*> vEmitted;
    connect(&view, &QtWidget::drawEvent, this,
            [&vEmitted](QImage* _pImage) { vEmitted.push_back(_pImage); });

    // Sources leave colour in the picture, but never touch its alpha.
    view.setWaveCount(3);
    view.nextFrame();
    // One nextFrame gives exactly one drawEvent.
    QCOMPARE(vEmitted.size(), std::size_t(1));
    QCOMPARE(countPixels(view.image(), isOpaque), 640 * 480);
    // At least one pixel carries colour, so three sources did draw.
    QVERIFY(countPixels(view.image(), isOpaqueBlack) < 640 * 480);

    // From here every frame must be wholly black, so the colour of the earlier frame may not
    // remain in the picture.
    view.setWaveCount(0);
    QCOMPARE(view.waveCount(), 0);
    QVERIFY(view.waves().empty());
    for (int i = 0; i < 3; ++i) {
        view.nextFrame();
        QCOMPARE(countPixels(view.image(), isOpaqueBlack), 640 * 480);
    }
    // 1 frame before plus 3 with no sources: the signal still fires when nothing is drawn.
    QCOMPARE(vEmitted.size(), std::size_t(4));
    for (const QImage* const pImage : vEmitted)
        QCOMPARE(pImage, &view.image());
}

void tst_QtWaves::countChangeReplacesEverySource_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");

    // "2 to 2" shows that even an unchanged count replaces the sources; "4 to 0" and "0 to 10"
    // cover an empty list at either end.
    QTest::newRow("2 to 2") << 2 << 2;
    QTest::newRow("3 to 4") << 3 << 4;
    QTest::newRow("5 to 1") << 5 << 1;
    QTest::newRow("4 to 0") << 4 << 0;
    QTest::newRow("0 to 10") << 0 << 10;
}

void tst_QtWaves::countChangeReplacesEverySource()
{
    QFETCH(int, from);
    QFETCH(int, to);

    // The view is a child of a stack widget, which deletes it when the case ends, so the raw
    // pointer needs no delete.
    QWidget parent;
    QtWaves* const pView = new QtWaves(&parent);
    pView->setWaveCount(from);
    QCOMPARE(pView->waveCount(), from);
    // Three frames move every phase off 0, so the phase check in verifyFreshSources can only pass
    // for new sources.
    for (int i = 0; i < 3; ++i)
        pView->nextFrame();
    for (const CWave* const pWave : pView->waves())
        QVERIFY(pWave->phase() != 0);
    const std::vector<Draw> vBefore = drawsOf(*pView);

    pView->setWaveCount(to);
    QCOMPARE(pView->waveCount(), to);
    QCOMPARE(int(pView->waves().size()), to);
    verifyFreshSources(*pView);
    // No old source survives, not even in a slot that both lists have.
    for (std::size_t i = 0; i < vBefore.size() && i < pView->waves().size(); ++i)
        QVERIFY(drawOf(pView->waves()[i]) != vBefore[i]);
}

void tst_QtWaves::countLimits_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("expected");

    // Negative counts, INT_MIN among them, become 0; anything above kMaxWaves, up to INT_MAX,
    // becomes kMaxWaves.
    QTest::newRow("-1") << -1 << 0;
    QTest::newRow("INT_MIN") << INT_MIN << 0;
    QTest::newRow("10") << 10 << 10;
    QTest::newRow("maximum") << QtWaves::kMaxWaves << QtWaves::kMaxWaves;
    QTest::newRow("maximum + 1") << QtWaves::kMaxWaves + 1 << QtWaves::kMaxWaves;
    QTest::newRow("INT_MAX") << INT_MAX << QtWaves::kMaxWaves;
}

void tst_QtWaves::countLimits()
{
    QFETCH(int, count);
    QFETCH(int, expected);

    QWidget parent;
    QtWaves* const pView = new QtWaves(&parent);
    pView->setWaveCount(count);
    QCOMPARE(pView->waveCount(), expected);
    verifyFreshSources(*pView);
    // One frame at the clamped count has to run through; its pixels are not checked.
    pView->nextFrame();
}

void tst_QtWaves::storedMaximumAtFullHd()
{
    // The most a hand-edited file is known to hold still fits a full-HD screen.
    QtWaves view(nullptr);
    resizeView(&view, QSize(1920, 1080));
    // Each source then holds 2073600 distances and 3686400 + 1166400 = 4852800 palette entries,
    // twenty-five times over.
    view.setWaveCount(25);
    QCOMPARE(view.waveCount(), 25);
    verifyFreshSources(view);
    view.nextFrame();
    QCOMPARE(countPixels(view.image(), isOpaque), 1920 * 1080);
}

void tst_QtWaves::resizeKeepsCount_data()
{
    QTest::addColumn<int>("count");

    // Count 0 checks that the picture is resized even with no sources.
    QTest::newRow("0") << 0;
    QTest::newRow("1") << 1;
    QTest::newRow("3") << 3;
}

void tst_QtWaves::resizeKeepsCount()
{
    QFETCH(int, count);

    QtWaves view(nullptr);
    view.setWaveCount(count);
    // Taken once: every resize has to keep this same QImage object.
    const QImage* const pPicture = &view.image();

    // 321 differs from 320 by one pixel, so even the smallest change sets the sources up again.
    for (const QSize& size : {QSize(800, 600), QSize(320, 200), QSize(321, 200)}) {
        // A frame first, so the phase check after the resize shows the reset.
        view.nextFrame();
        const std::vector<Draw> vBefore = drawsOf(view);
        resizeView(&view, size);
        QCOMPARE(&view.image(), pPicture);
        QCOMPARE(view.image().size(), size);
        QCOMPARE(view.waveCount(), count);
        verifyFreshSources(view);
        // The count does not change, so waves() has as many slots as vBefore.
        for (std::size_t i = 0; i < vBefore.size(); ++i)
            QVERIFY(drawOf(view.waves()[i]) != vBefore[i]);
    }
}

void tst_QtWaves::emptySize_data()
{
    QTest::addColumn<QSize>("empty");

    QTest::newRow("no width") << QSize(0, 50);
    QTest::newRow("no height") << QSize(50, 0);
    QTest::newRow("nothing") << QSize(0, 0);
}

void tst_QtWaves::emptySize()
{
    QFETCH(QSize, empty);

    QWidget parent;
    QtWaves* const pView = new QtWaves(&parent);
    int iEmitted = 0;
    // The lambda drops the QImage* argument; only the number of emissions counts.
    connect(pView, &QtWidget::drawEvent, this, [&iEmitted]() { ++iEmitted; });

    resizeView(pView, empty);
    QCOMPARE(pView->waveCount(), 2);
    for (const CWave* const pWave : pView->waves())
        QVERIFY(pWave->distances().empty());
    pView->nextFrame();
    pView->nextFrame();
    // A paint with a null picture must not emit drawEvent, so the count stays at the two frames.
    pView->grab();
    QCOMPARE(iEmitted, 2);
    QVERIFY(pView->image().isNull());

    // A count change while empty must not divide by the missing size either.
    pView->setWaveCount(3);
    pView->nextFrame();

    // Back at a real size the sources are set up for it and draw again.
    resizeView(pView, QSize(64, 48));
    QCOMPARE(pView->waveCount(), 3);
    QCOMPARE(pView->image().size(), QSize(64, 48));
    verifyFreshSources(*pView);
    pView->nextFrame();
    // Every pixel is opaque and some have colour, so the new sources draw.
    QCOMPARE(countPixels(pView->image(), isOpaque), 64 * 48);
    QVERIFY(countPixels(pView->image(), isOpaqueBlack) < 64 * 48);
}

void tst_QtWaves::metaObject()
{
    QtWaves view(nullptr);
    QObject* const pObject = &view;
    QCOMPARE(qobject_cast<QtWaves*>(pObject), &view);
    QCOMPARE(qobject_cast<QtWidget*>(pObject), &view);
    QVERIFY(pObject->inherits("QWidget"));

    const QMetaObject& meta = QtWaves::staticMetaObject;
    QCOMPARE(meta.className(), "QtWaves");
    QCOMPARE(meta.superClass(), &QtWidget::staticMetaObject);
    // Equal counts mean that QtWaves adds no signal or slot of its own.
    QCOMPARE(meta.methodCount(), QtWidget::staticMetaObject.methodCount());
    // QtWidget adds exactly two methods to QWidget's: the signal and the slot that are looked up
    // below.
    QCOMPARE(QtWidget::staticMetaObject.methodCount() - QWidget::staticMetaObject.methodCount(), 2);
    QVERIFY(meta.indexOfSignal("drawEvent(QImage*)") >= 0);
    QVERIFY(meta.indexOfSlot("slotTimer()") >= 0);
}

// The moc output is included because Q_OBJECT classes are defined in this source file.
QTEST_MAIN(tst_QtWaves)
#include "tst_qtwaves.moc"
