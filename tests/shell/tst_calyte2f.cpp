#include "CFakePlatform.h"
#include "Calyte2F.h"

#include <QtTest>

namespace {

// Opens the native-event handler to the test, as the framework calls it.
class CPreview : public Calyte2F
{
public:
    using Calyte2F::Calyte2F;
    using Calyte2F::nativeEvent;
    using Calyte2F::destroy;
};

const int kHost = 658;

} // namespace

class tst_Calyte2F : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void embedding();
    void noUsableHost_data();
    void noUsableHost();
    void runningFlag();
    void nativeMessages_data();
    void nativeMessages();
    void messagesWithoutWindow_data();
    void messagesWithoutWindow();
    void poll_data();
    void poll();

private:
    static void embedInto(int _iWidth, int _iHeight);
    QString _sIniFile;
};

void tst_Calyte2F::embedInto(int _iWidth, int _iHeight)
{
    CFakePlatform::bSetParentResult = true;
    CFakePlatform::bClientRectResult = true;
    CFakePlatform::rect.right = _iWidth;
    CFakePlatform::rect.bottom = _iHeight;
}

void tst_Calyte2F::init()
{
    _sIniFile = QCoreApplication::applicationDirPath() + "/Calyte.ini";
    QFile::remove(_sIniFile);
    CFakePlatform::reset();
}

void tst_Calyte2F::cleanup()
{
    CFakePlatform::reset();
}

// The native window goes into the host first, then takes the host's client
// area; the picture follows once the preview is shown.
void tst_Calyte2F::embedding()
{
    embedInto(200, 150);
    CPreview preview(kHost, nullptr);
    QVERIFY(preview.isEmbedded());
    QCOMPARE(CFakePlatform::slCalls,
             QStringList({QStringLiteral("setParent %1 %2").arg(preview.winId()).arg(kHost),
                          QStringLiteral("clientRect %1").arg(kHost)}));

    QSize pictureSize;
    connect(&preview, &QtWidget::drawEvent, [&pictureSize](QImage* _pImage) { pictureSize = _pImage->size(); });
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    QCOMPARE(preview.pos(), QPoint(0, 0));
    QCOMPARE(preview.size(), QSize(200, 150));
    QTRY_COMPARE(pictureSize, QSize(200, 150));
}

void tst_Calyte2F::noUsableHost_data()
{
    QTest::addColumn<bool>("placed");
    QTest::addColumn<bool>("measured");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    QTest::newRow("not placed") << false << true << 200 << 150;
    QTest::newRow("no client area") << true << false << 200 << 150;
    QTest::newRow("zero width") << true << true << 0 << 150;
    QTest::newRow("zero height") << true << true << 200 << 0;
    QTest::newRow("negative width") << true << true << -5 << 150;
}

void tst_Calyte2F::noUsableHost()
{
    QFETCH(bool, placed);
    QFETCH(bool, measured);
    QFETCH(int, width);
    QFETCH(int, height);

    embedInto(width, height);
    CFakePlatform::bSetParentResult = placed;
    CFakePlatform::bClientRectResult = measured;
    const CPreview preview(kHost, nullptr);
    QVERIFY(!preview.isEmbedded());
    // Both calls are made, whatever the first answers.
    QCOMPARE(CFakePlatform::slCalls.size(), 2);
}

void tst_Calyte2F::runningFlag()
{
    embedInto(64, 48);
    {
        const CPreview preview(kHost, nullptr);
        const QSettings settings(_sIniFile, QSettings::IniFormat);
        QCOMPARE(settings.value("Wave").toInt(), 2);
        QCOMPARE(settings.value("2F").toBool(), true);
    }
    const QSettings settings(_sIniFile, QSettings::IniFormat);
    QCOMPARE(settings.value("2F").toBool(), false);
}

void tst_Calyte2F::nativeMessages_data()
{
    QTest::addColumn<bool>("null");
    QTest::addColumn<uint>("message");
    QTest::addColumn<bool>("handled");

    QTest::newRow("null message") << true << 0u << false;
    QTest::newRow("destroy") << false << uint(CFakePlatform::kDestroy) << true;
    QTest::newRow("system command") << false << uint(CFakePlatform::kSysCommand) << true;
    QTest::newRow("paint") << false << 0x000Fu << false;
    QTest::newRow("size") << false << 0x0005u << false;
    QTest::newRow("key down") << false << 0x0100u << false;
    QTest::newRow("mouse move") << false << 0x0200u << false;
}

void tst_Calyte2F::nativeMessages()
{
    QFETCH(bool, null);
    QFETCH(uint, message);
    QFETCH(bool, handled);

    embedInto(64, 48);
    CPreview preview(kHost, nullptr);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    CFakePlatform::slCalls.clear();

    CFakePlatform::CMessage native{message};
    long lResult = 12345;
    QCOMPARE(preview.nativeEvent(CFakePlatform::kEventType, null ? nullptr : &native, &lResult), handled);
    QCOMPARE(preview.isVisible(), !handled);
    // The result stays as the framework preset it.
    QCOMPARE(lResult, 12345L);
    // The platform is asked about the preview's own window.
    if (!null)
        QCOMPARE(CFakePlatform::slCalls, QStringList{QStringLiteral("messageOf %1").arg(preview.winId())});
}

void tst_Calyte2F::messagesWithoutWindow_data()
{
    QTest::addColumn<uint>("message");
    QTest::addColumn<bool>("handled");

    QTest::newRow("destroy") << uint(CFakePlatform::kDestroy) << true;
    QTest::newRow("system command") << uint(CFakePlatform::kSysCommand) << true;
    QTest::newRow("paint") << 0x000Fu << false;
}

// The platform's window procedure hands messages to the handler while the
// native window is still being created, and after it is gone: asking for the
// window then would create it anew, inside the creation under way.
void tst_Calyte2F::messagesWithoutWindow()
{
    QFETCH(uint, message);
    QFETCH(bool, handled);

    embedInto(64, 48);
    CPreview preview(kHost, nullptr);
    preview.destroy();
    QVERIFY(!preview.testAttribute(Qt::WA_WState_Created));
    CFakePlatform::slCalls.clear();

    CFakePlatform::CMessage native{message};
    long lResult = 0;
    QCOMPARE(preview.nativeEvent(CFakePlatform::kEventType, &native, &lResult), handled);
    QVERIFY(!preview.testAttribute(Qt::WA_WState_Created));
    QCOMPARE(preview.internalWinId(), WId(0));
    QCOMPARE(CFakePlatform::slCalls, QStringList{QStringLiteral("messageOf 0")});
}

void tst_Calyte2F::poll_data()
{
    QTest::addColumn<QVariant>("running1F");
    QTest::addColumn<QVariant>("running3F");
    QTest::addColumn<bool>("closes");

    QTest::newRow("1F") << QVariant(true) << QVariant() << true;
    QTest::newRow("3F") << QVariant() << QVariant(true) << true;
    QTest::newRow("1F false, 3F") << QVariant(false) << QVariant(true) << true;
    QTest::newRow("both") << QVariant(true) << QVariant(true) << true;
    QTest::newRow("neither") << QVariant(false) << QVariant(false) << false;
    QTest::newRow("missing") << QVariant() << QVariant() << false;
}

void tst_Calyte2F::poll()
{
    QFETCH(QVariant, running1F);
    QFETCH(QVariant, running3F);
    QFETCH(bool, closes);

    embedInto(64, 48);
    QElapsedTimer clock;
    clock.start();
    CPreview preview(kHost, nullptr);
    int iFrames = 0;
    connect(&preview, &QtWidget::drawEvent, [&iFrames] { ++iFrames; });
    {
        // As another process would write them while the preview runs.
        QSettings settings(_sIniFile, QSettings::IniFormat);
        if (running1F.isValid())
            settings.setValue("1F", running1F);
        if (running3F.isValid())
            settings.setValue("3F", running3F);
    }
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));

    if (closes) {
        QTRY_VERIFY_WITH_TIMEOUT(!preview.isVisible(), 5000);
        // At the first poll, about a second after construction, not before.
        QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
    } else {
        // Past two polls: still open and still animating. (The frame rate is
        // the timer's 40 ms, checked with the view; counted here it follows
        // the machine's load.)
        QTest::qWait(2100);
        QVERIFY(preview.isVisible());
        QVERIFY2(iFrames > 0, qPrintable(QString::number(iFrames)));
        const int iFramesAfterPolls = iFrames;
        QTRY_VERIFY_WITH_TIMEOUT(iFrames >= iFramesAfterPolls + 2, 5000);
        QVERIFY(preview.isVisible());
    }
}

QTEST_MAIN(tst_Calyte2F)
#include "tst_calyte2f.moc"
