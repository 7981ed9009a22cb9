/*
 * Tests CPlatform's X11 side: reparenting a widget into another window, reading a window's client
 * rectangle, classifying native events, and the screen-saver running flag. Each slot either needs
 * xcb or skips on it, so one run covers one side. Only messages runs on both. The X11 tests make
 * their own host window through Qt's xcb connection and destroy it again.
 */
#include "CPlatform.h"

#include <QX11Info>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>

// The platform layer as this build uses it. Run offscreen (no X11: every call
// fails and nothing reaches an X server) and again on an X server.
class tst_CPlatform : public QObject
{
    Q_OBJECT

private slots:
    void withoutX11();
    void messages_data();
    void messages();
    void reparent();
    void badHandles_data();
    void badHandles();
    void announcement();

private:
    // True only when Qt runs on the xcb platform.
    static bool onX11() { return QX11Info::isPlatformX11(); }
};

void tst_CPlatform::withoutX11()
{
    if (onX11())
        QSKIP("runs without X11");
    QWidget widget;
    // Pre-filled so the test can see that a failing call leaves the rectangle untouched.
    CPlatform::CRect rect{1, 2, 3, 4};
    QVERIFY(!CPlatform::setParent(widget.winId(), 658));
    QVERIFY(!CPlatform::clientRect(658, &rect));
    QCOMPARE(rect.right, 3);
    QVERIFY(!CPlatform::setScreenSaverRunning(true));
    QVERIFY(!CPlatform::screenSaverRunning());
}

void tst_CPlatform::messages_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("responseType");
    QTest::addColumn<uint>("window");
    QTest::addColumn<int>("message");

    // The window each event is matched against; the row naming uOwn + 1 must not match it.
    const uint uOwn = 0x00a00007;
    const int iDestroy = int(CPlatform::Message::Destroy);
    const int iOther = int(CPlatform::Message::Other);
    QTest::newRow("own window destroyed") << QByteArray("xcb_generic_event_t") << int(XCB_DESTROY_NOTIFY) << uOwn << iDestroy;
    QTest::newRow("other window destroyed") << QByteArray("xcb_generic_event_t") << int(XCB_DESTROY_NOTIFY) << uOwn + 1 << iOther;
    // The high bit of response_type marks an event sent by a client. Such a destroy notice must
    // not count as Destroy.
    QTest::newRow("sent by a client") << QByteArray("xcb_generic_event_t") << int(XCB_DESTROY_NOTIFY | 0x80) << uOwn << iOther;
    QTest::newRow("unmapped") << QByteArray("xcb_generic_event_t") << int(XCB_UNMAP_NOTIFY) << uOwn << iOther;
    QTest::newRow("expose") << QByteArray("xcb_generic_event_t") << int(XCB_EXPOSE) << uOwn << iOther;
    QTest::newRow("key press") << QByteArray("xcb_generic_event_t") << int(XCB_KEY_PRESS) << uOwn << iOther;
    // Only the xcb event type string is read as X events; any other type gives Other.
    QTest::newRow("other event type") << QByteArray("windows_generic_MSG") << int(XCB_DESTROY_NOTIFY) << uOwn << iOther;
}

// Reading the event touches no X server, so it behaves alike everywhere.
void tst_CPlatform::messages()
{
    QFETCH(QByteArray, type);
    QFETCH(int, responseType);
    QFETCH(uint, window);
    QFETCH(int, message);

    const uint uOwn = 0x00a00007;
    // Zero-initialised, with both window fields set to the same id, so the rows do not depend on
    // which field messageOf reads.
    xcb_destroy_notify_event_t event{};
    event.response_type = uint8_t(responseType);
    event.event = window;
    event.window = window;
    QCOMPARE(int(CPlatform::messageOf(type.constData(), &event, uOwn)), message);
    // A null message gives Other in every row.
    QCOMPARE(int(CPlatform::messageOf(type.constData(), nullptr, uOwn)), int(CPlatform::Message::Other));
}

void tst_CPlatform::reparent()
{
    if (!onX11())
        QSKIP("needs X11");
    xcb_connection_t* pConnection = QX11Info::connection();
    // Creates the host at 10,20 with size 123×45 and flushes, so the server knows the window
    // before setParent refers to it.
    const xcb_window_t host = xcb_generate_id(pConnection);
    xcb_create_window(pConnection, XCB_COPY_FROM_PARENT, host, QX11Info::appRootWindow(), 10, 20, 123, 45, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(pConnection);

    QWidget widget;
    QVERIFY(CPlatform::setParent(widget.winId(), host));
    CPlatform::CRect rect{7, 7, 7, 7};
    QVERIFY(CPlatform::clientRect(host, &rect));
    // The client rectangle is in the host's own coordinates: the origin is 0,0 and right and
    // bottom equal the width and height, not the 10,20 position.
    QCOMPARE(rect.left, 0);
    QCOMPARE(rect.top, 0);
    QCOMPARE(rect.right, 123);
    QCOMPARE(rect.bottom, 45);

    // Asks the server itself for the widget's parent, so the reparenting is confirmed beyond
    // setParent's return value.
    const xcb_query_tree_cookie_t cookie = xcb_query_tree(pConnection, xcb_window_t(widget.winId()));
    xcb_query_tree_reply_t* pTree = xcb_query_tree_reply(pConnection, cookie, nullptr);
    QVERIFY(pTree);
    const xcb_window_t parent = pTree->parent;
    // The reply is allocated by xcb and must be released with free. That happens before QCOMPARE,
    // which returns early on failure.
    std::free(pTree);
    QCOMPARE(parent, host);
    xcb_destroy_window(pConnection, host);
    xcb_flush(pConnection);
}

void tst_CPlatform::badHandles_data()
{
    QTest::addColumn<qint64>("handle");
    QTest::newRow("0") << qint64(0);
    QTest::newRow("-1") << qint64(-1);
    // Does not fit in a 32-bit X window id.
    QTest::newRow("beyond 32 bits") << qint64(0x100000400LL);
    QTest::newRow("names no window") << qint64(0x1fffffff);
}

void tst_CPlatform::badHandles()
{
    if (!onX11())
        QSKIP("needs X11");
    QFETCH(qint64, handle);
    QWidget widget;
    CPlatform::CRect rect{1, 2, 3, 4};
    // The handle is passed as the pointer-sized integer that setParent and clientRect take.
    QVERIFY(!CPlatform::setParent(widget.winId(), std::intptr_t(handle)));
    QVERIFY(!CPlatform::clientRect(std::intptr_t(handle), &rect));
    QCOMPARE(rect.right, 3);
}

void tst_CPlatform::announcement()
{
    if (!onX11())
        QSKIP("needs X11");
    // Sets the flag and reads it back, in both directions.
    QVERIFY(CPlatform::setScreenSaverRunning(true));
    QVERIFY(CPlatform::screenSaverRunning());
    QVERIFY(CPlatform::setScreenSaverRunning(false));
    QVERIFY(!CPlatform::screenSaverRunning());
}

QTEST_MAIN(tst_CPlatform)
#include "tst_cplatform.moc"
