/*
 * Tests the QtWidget base view through two small subclasses. CountingView counts nextFrame calls
 * and exposes the base's _pImage pointer, and OwnSlotView declares a slotTimer of its own. The
 * cases check the DPI-scaled minimum size, plus the window flags, blank cursor and 40 ms repeating
 * timer set at construction. They also check that the base's timer drives nextFrame even when a
 * subclass shadows its slot. Resizing must keep one QImage object, leave pixels alone at an
 * unchanged size, scale the last frame up, and give a null picture for an empty size. Painting
 * must show the picture one to one at the widget's origin.
 */
#include "QtWidget.h"

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QResizeEvent>
#include <QTimer>
#include <QtTest>

namespace {

// The smallest concrete view: counts its frames.
class CountingView : public QtWidget
{
    Q_OBJECT

public:
    explicit CountingView(QWidget* _pParent = nullptr) : QtWidget(_pParent) {}
    // Only counts, so the picture's pixels change only when a test writes them.
    void nextFrame() override { ++iFrames; }
    // Tests compare this pointer with &image() and keep it across resizes to prove the object is
    // never replaced.
    QImage* picture() const { return _pImage; }

    int iFrames = 0;
};

// Declares a slot of the base's name, as the preview window does for its poll.
class OwnSlotView : public CountingView
{
    Q_OBJECT

public:
    // Counts the calls that reach the shadowing slot below.
    int iOwnSlotCalls = 0;

private slots:
    // A connection made by name on this object resolves to this slot, because name lookup uses the
    // most derived meta-object.
    void slotTimer() { ++iOwnSlotCalls; }
};

// Resizes a hidden view and delivers the resize event the framework would send.
void resizeView(QWidget* _pView, const QSize& _size)
{
    const QSize old = _pView->size();
    _pView->resize(_size);
    // Sends the size the widget actually took, which can differ from the request.
    QResizeEvent event(_pView->size(), old);
    QCoreApplication::sendEvent(_pView, &event);
}

// Stops at the first mismatch. A null image has no rows, so it passes for any value.
bool allPixelsAre(const QImage& _image, QRgb _uValue)
{
    for (int y = 0; y < _image.height(); ++y) {
        const QRgb* const pRow = reinterpret_cast<const QRgb*>(_image.constScanLine(y));
        for (int x = 0; x < _image.width(); ++x) {
            if (pRow[x] != _uValue)
                return false;
        }
    }
    return true;
}

} // namespace

class tst_QtWidget : public QObject
{
    Q_OBJECT

private slots:
    void minimumSize_data();
    void minimumSize();
    void minimumSizeHint_data();
    void minimumSizeHint();
    void construction_data();
    void construction();
    void frameTimerStaysWithBase();
    void resizeKeepsPicture_data();
    void resizeKeepsPicture();
    void resizeToSameSizeKeepsPixels();
    void resizeStretchesLastFrame();
    void paintsPictureAtOrigin_data();
    void paintsPictureAtOrigin();
    void emptySize_data();
    void emptySize();
};

void tst_QtWidget::minimumSize_data()
{
    QTest::addColumn<int>("dpiX");
    QTest::addColumn<int>("dpiY");
    QTest::addColumn<QSize>("expected");

    // The rows equal dpi × 7/2 by dpi × 5/2, rounded down: at 97 the 339.5 and 242.5 become 339
    // and 242. "96 x 144" shows that each axis uses its own DPI.
    QTest::newRow("96") << 96 << 96 << QSize(336, 240);
    QTest::newRow("97 truncates") << 97 << 97 << QSize(339, 242);
    QTest::newRow("120") << 120 << 120 << QSize(420, 300);
    QTest::newRow("144") << 144 << 144 << QSize(504, 360);
    QTest::newRow("96 x 144") << 96 << 144 << QSize(336, 360);
}

void tst_QtWidget::minimumSize()
{
    QFETCH(int, dpiX);
    QFETCH(int, dpiY);
    QFETCH(QSize, expected);

    // The static function is checked on its own, whatever the screen reports.
    QCOMPARE(QtWidget::minimumSizeForDpi(dpiX, dpiY), expected);

    // The widget's hint is the same arithmetic on its own logical DPI.
    const CountingView view;
    QCOMPARE(view.minimumSizeHint(),
             QtWidget::minimumSizeForDpi(view.logicalDpiX(), view.logicalDpiY()));
}

void tst_QtWidget::minimumSizeHint_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QSize>("expected");

    // CTest runs this function once per resolution (QT_FONT_DPI); dividing
    // first would give 315 x 225 at 96 and 97, 490 x 350 at 144.
    QTest::newRow("96") << 96 << QSize(336, 240);
    // Only the row that matches the environment's resolution runs; the others skip.
    QTest::newRow("97") << 97 << QSize(339, 242);
    QTest::newRow("100") << 100 << QSize(350, 250);
    QTest::newRow("144") << 144 << QSize(504, 360);
}

// Through the widget, at the logical resolution the platform reports.
void tst_QtWidget::minimumSizeHint()
{
    QFETCH(int, dpi);
    QFETCH(QSize, expected);

    const CountingView view;
    const QByteArray forced = qgetenv("QT_FONT_DPI");
    if (!forced.isEmpty()) {
        // A forced QT_FONT_DPI has to reach the widget's logical DPI on both axes, or the skip
        // below would hide every row.
        QCOMPARE(view.logicalDpiX(), forced.toInt());
        QCOMPARE(view.logicalDpiY(), forced.toInt());
    }
    if (view.logicalDpiX() != dpi || view.logicalDpiY() != dpi)
        QSKIP("runs at its own resolution: QT_FONT_DPI");
    QCOMPARE(view.minimumSizeHint(), expected);

    // And what the layouts make of it: a view in a grid is never smaller.
    QWidget window;
    QGridLayout* const pGrid = new QGridLayout(&window);
    // With no margins and a 10 x 10 request, the layout has to grow the window until the child
    // sits at exactly its minimum hint.
    pGrid->setContentsMargins(0, 0, 0, 0);
    CountingView* const pChild = new CountingView(&window);
    pGrid->addWidget(pChild);
    window.resize(10, 10);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(pChild->size(), expected);
}

void tst_QtWidget::construction_data()
{
    QTest::addColumn<bool>("child");
    QTest::addColumn<QSize>("size");

    QTest::newRow("top-level") << false << QSize(640, 480);
    QTest::newRow("child") << true << QSize(100, 30);
}

void tst_QtWidget::construction()
{
    QFETCH(bool, child);
    QFETCH(QSize, size);

    QWidget parent;
    CountingView* const pView = new CountingView(child ? &parent : nullptr);
    // Owns only the top-level view; the parent deletes a child view.
    QScopedPointer<CountingView> owner(child ? nullptr : pView);

    // 640 x 480 and 100 x 30 are Qt's default sizes for a new top-level and a new child widget, so
    // the picture follows the widget's first size.
    QCOMPARE(pView->picture()->size(), size);
    QCOMPARE(pView->picture()->format(), QImage::Format_ARGB32);
    QCOMPARE(&pView->image(), pView->picture());

    const Qt::WindowFlags hints = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    QCOMPARE(pView->windowFlags() & hints, hints);
    // A child carries the hint bits too, yet stays a non-window.
    QCOMPARE(pView->isWindow(), !child);
    QVERIFY(pView->hasMouseTracking());
    QCOMPARE(pView->cursor().shape(), Qt::BlankCursor);
    const QLabel* const pLabel = new QLabel(QStringLiteral("credit"), pView);
    // The label sets no cursor, so it inherits the blank one from the view.
    QCOMPARE(pLabel->cursor().shape(), Qt::BlankCursor);

    // Takes the first QTimer child of the view.
    QTimer* const pTimer = pView->findChild<QTimer*>();
    QVERIFY(pTimer);
    // 40 ms gives 25 frames a second.
    QCOMPARE(pTimer->interval(), 40);
    QVERIFY(pTimer->isActive());
    QVERIFY(!pTimer->isSingleShot());

    // A paint before the first frame shows opaque black, not stale memory.
    // (Grabbing an unshown window lets the framework give it a size first.)
    QVERIFY(allPixelsAre(*pView->picture(), 0xFF000000u));
    const QImage shot = pView->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shot.size(), pView->size());
    // Grabbing resized the picture along with the widget.
    QCOMPARE(pView->picture()->size(), pView->size());
    QVERIFY(allPixelsAre(shot, 0xFF000000u));
}

void tst_QtWidget::frameTimerStaysWithBase()
{
    OwnSlotView view;
    // At 40 ms, three frames take about 120 ms; the 5 s timeout leaves room for slow machines.
    QTRY_VERIFY_WITH_TIMEOUT(view.iFrames >= 3, 5000);
    // The base's timer never reached the shadowing slot.
    QCOMPARE(view.iOwnSlotCalls, 0);

    // The derived slot still receives what is connected to it explicitly.
    QTimer poll;
    // The by-name connection lands on OwnSlotView::slotTimer.
    connect(&poll, SIGNAL(timeout()), &view, SLOT(slotTimer()));
    poll.start(10);
    QTRY_VERIFY_WITH_TIMEOUT(view.iOwnSlotCalls >= 1, 5000);
    const int iFrames = view.iFrames;
    // Frames keep coming while the derived slot is in use, so the base's timer is unaffected.
    QTRY_VERIFY_WITH_TIMEOUT(view.iFrames > iFrames, 5000);
}

void tst_QtWidget::resizeKeepsPicture_data()
{
    QTest::addColumn<bool>("child");
    QTest::addColumn<QList<QSize>>("sizes");

    // Shrinks, odd sizes, a single pixel and a grow to full HD after it.
    const QList<QSize> sizes{QSize(800, 600), QSize(320, 200), QSize(321, 201), QSize(1, 1),
                             QSize(1920, 1080)};
    QTest::newRow("top-level") << false << sizes;
    QTest::newRow("child") << true << sizes;
}

void tst_QtWidget::resizeKeepsPicture()
{
    QFETCH(bool, child);
    QFETCH(QList<QSize>, sizes);

    QWidget parent;
    CountingView* const pView = new CountingView(child ? &parent : nullptr);
    QScopedPointer<CountingView> owner(child ? nullptr : pView);
    const QImage* const pPicture = pView->picture();

    for (const QSize& size : sizes) {
        resizeView(pView, size);
        QCOMPARE(pView->picture(), pPicture);
        QCOMPARE(pPicture->size(), size);
        // The format survives every resize, so rows can still be read as QRgb.
        QCOMPARE(pPicture->format(), QImage::Format_ARGB32);
        // No second image shares the pixels, so writing them never copies.
        QVERIFY(pPicture->isDetached());
    }
}

void tst_QtWidget::resizeToSameSizeKeepsPixels()
{
    CountingView view;
    QImage* const pPicture = view.picture();
    for (int y = 0; y < pPicture->height(); ++y) {
        QRgb* const pRow = reinterpret_cast<QRgb*>(pPicture->scanLine(y));
        for (int x = 0; x < pPicture->width(); ++x)
            pRow[x] = 0xFF000000u | quint32(x * 131 + y * 7);
    }
    // A deep copy, so the comparison below does not share pixels with the picture.
    const QImage before = pPicture->copy();
    const uchar* const pBits = pPicture->constBits();

    resizeView(&view, view.size());
    // The same buffer: an unchanged size reallocates nothing.
    QCOMPARE(pPicture->constBits(), pBits);
    QCOMPARE(*pPicture, before);
}

void tst_QtWidget::resizeStretchesLastFrame()
{
    CountingView view;
    resizeView(&view, QSize(4, 2));
    QImage* const pPicture = view.picture();
    // A blue 4 x 2 picture whose first column is red.
    pPicture->fill(0xFF0000FFu);
    for (int y = 0; y < 2; ++y)
        reinterpret_cast<QRgb*>(pPicture->scanLine(y))[0] = 0xFFFF0000u;

    // Doubled to 8 x 4: old column 0 covers new columns 0 and 1. Exact values in column 2 mean no
    // red is blended into the blue.
    resizeView(&view, QSize(8, 4));
    for (int y = 0; y < 4; ++y) {
        const QRgb* const pRow = reinterpret_cast<const QRgb*>(pPicture->constScanLine(y));
        QCOMPARE(pRow[0], 0xFFFF0000u);
        QCOMPARE(pRow[1], 0xFFFF0000u);
        QCOMPARE(pRow[2], 0xFF0000FFu);
        QCOMPARE(pRow[7], 0xFF0000FFu);
    }
}

void tst_QtWidget::paintsPictureAtOrigin_data()
{
    QTest::addColumn<QSize>("size");

    QTest::newRow("64 x 48") << QSize(64, 48);
    QTest::newRow("odd, wide") << QSize(97, 13);
}

// The picture appears one to one with its top-left pixel at the widget's.
void tst_QtWidget::paintsPictureAtOrigin()
{
    QFETCH(QSize, size);

    CountingView view;
    resizeView(&view, size);
    QImage* const pPicture = view.picture();
    QCOMPARE(pPicture->size(), size);
    for (int y = 0; y < size.height(); ++y) {
        QRgb* const pRow = reinterpret_cast<QRgb*>(pPicture->scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            pRow[x] = qRgb(x * 255 / size.width(), y * 255 / size.height(), (x * 7 + y * 13) & 0xFF);
    }

    // Converted to ARGB32 because QImage equality also compares the format.
    const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shot.size(), size);
    // Equal images mean an offset of 0 and a scale of 1.
    QCOMPARE(shot, *pPicture);
}

void tst_QtWidget::emptySize_data()
{
    QTest::addColumn<QSize>("empty");

    QTest::newRow("no width") << QSize(0, 50);
    QTest::newRow("no height") << QSize(50, 0);
    QTest::newRow("nothing") << QSize(0, 0);
}

void tst_QtWidget::emptySize()
{
    QFETCH(QSize, empty);

    CountingView view;
    const QImage* const pPicture = view.picture();
    resizeView(&view, empty);
    QCOMPARE(view.picture(), pPicture);
    // An empty size leaves a null picture in the same object.
    QVERIFY(pPicture->isNull());
    // Paints once with the null picture.
    view.grab();
    resizeView(&view, empty);  // an empty picture scaled again stays empty
    QVERIFY(pPicture->isNull());

    // Back at a real size the picture is whole again, opaque black, same object.
    resizeView(&view, QSize(64, 48));
    QCOMPARE(view.picture(), pPicture);
    QCOMPARE(pPicture->size(), QSize(64, 48));
    QCOMPARE(pPicture->format(), QImage::Format_ARGB32);
    // The regrown picture is cleared to opaque black; nothing of the earlier pixels remains.
    QVERIFY(allPixelsAre(*pPicture, 0xFF000000u));
}

// The moc output is included because Q_OBJECT classes are defined in this source file.
QTEST_MAIN(tst_QtWidget)
#include "tst_qtwidget.moc"
