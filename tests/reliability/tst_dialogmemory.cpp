#include "Calyte3F.h"
#include "QtWaves.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSlider>
#include <QTimer>
#include <QtTest>

#include <malloc.h>

namespace {

#if !defined(__SANITIZE_ADDRESS__)
// Bytes the heap has handed out and not had back.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks) + qint64(info.hblkhd);
}
#endif

int threadCount()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return -1;
}

// A pool's destructor waits until its threads have finished, but Qt's threads
// are detached and leave the process a moment later: up to a few hundred
// milliseconds under a sanitizer on a loaded machine. So threads are counted
// with the frames stopped, as the lowest count seen over a while.
int quietThreadCount(QTimer* _pFrames)
{
    _pFrames->stop();
    int iLowest = threadCount();
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 1000) {
        QTest::qWait(10);
        iLowest = qMin(iLowest, threadCount());
    }
    _pFrames->start();
    return iLowest;
}

} // namespace

// The dialog's live preview is rebuilt on every slider move and every resize;
// hundreds of them must leave nothing behind.
class tst_DialogMemory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void slidesAndResizes();
};

void tst_DialogMemory::initTestCase()
{
    QFile::remove(QCoreApplication::applicationDirPath() + QStringLiteral("/Calyte.ini"));
}

void tst_DialogMemory::cleanupTestCase()
{
    initTestCase();
}

void tst_DialogMemory::slidesAndResizes()
{
    Calyte3F dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QSlider* const pSlider = dialog.findChild<QSlider*>();
    QtWaves* const pView = dialog.findChild<QtWaves*>();
    QTimer* const pFrames = pView ? pView->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    QVERIFY(pSlider);
    QVERIFY(pView);
    QVERIFY(pFrames);
    const QSize base = dialog.size();

    // One pass: a slider move and a resize per step, with frames between them.
    // It ends at the count and size it started with.
    const auto pass = [&](int _iSteps) {
        for (int i = 1; i <= _iSteps; ++i) {
            const int iPhase = i % 18;
            pSlider->setValue(iPhase < 9 ? 2 + iPhase : 20 - iPhase);
            dialog.resize(base + QSize((i % 7) * 23, (i % 5) * 17));
            QCoreApplication::processEvents();
            if (i % 20 == 0)
                QTest::qWait(45);
        }
        pSlider->setValue(2);
        dialog.resize(base);
        QTest::qWait(100);
    };

    pass(20);
    QCOMPARE(pView->waveCount(), 2);
    const QSize previewSize = pView->size();
    const int iThreadsBefore = quietThreadCount(pFrames);
#if !defined(__SANITIZE_ADDRESS__)
    const qint64 iHeapBefore = heapInUse();
#endif

    pass(200);
    QCOMPARE(pView->waveCount(), 2);
    QCOMPARE(pView->size(), previewSize);
    QCOMPARE(pView->image().size(), previewSize);

    // The frame workers are gone between frames. One helper thread of Qt's or
    // a sanitizer's may have started meanwhile; a pool that was kept would
    // add one per band, and keeps its threads for 30 s.
    pFrames->stop();
    QTRY_VERIFY2_WITH_TIMEOUT(threadCount() > 0 && threadCount() <= iThreadsBefore + 1,
                              qPrintable(QStringLiteral("%1 threads, %2 before").arg(threadCount()).arg(iThreadsBefore)),
                              10000);
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer keeps freed memory in quarantine; its leak check covers this build");
#else
    const qint64 iGrowth = heapInUse() - iHeapBefore;
    QVERIFY2(iGrowth < 512 * 1024, qPrintable(QStringLiteral("heap grew by %1 bytes").arg(iGrowth)));
#endif
}

QTEST_MAIN(tst_DialogMemory)
#include "tst_dialogmemory.moc"
