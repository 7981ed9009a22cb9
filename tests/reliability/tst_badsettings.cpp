#include "CIniFile.h"
#include "QtWaves.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QtTest>

#include <cstddef>

namespace {

// Bytes of every value, NUL and line ends included, the same on every run.
QByteArray garbage(int _iSize)
{
    QByteArray bytes(_iSize, Qt::Uninitialized);
    quint32 uState = 12345u;
    for (char& c : bytes) {
        uState = uState * 1103515245u + 12345u;
        c = char(uState >> 24);
    }
    return bytes;
}

// Many lines of keys that nothing of ours reads, then the real ones.
QByteArray manyKeys(int _iLines, const QByteArray& _tail)
{
    QByteArray text("[General]\r\n");
    text.reserve(_iLines * 40 + _tail.size() + 16);
    for (int i = 0; i < _iLines; ++i)
        text += "Junk" + QByteArray::number(i) + "=some text that nothing reads\r\n";
    return text + _tail;
}

// The whole literal, NUL bytes included.
template <std::size_t N>
QByteArray withNul(const char (&_text)[N])
{
    return QByteArray(_text, int(N - 1));
}

QVariantMap allValues()
{
    const QSettings settings(CIniFile::path(), QSettings::IniFormat);
    QVariantMap values;
    for (const QString& sKey : settings.allKeys()) {
        // Garbage can make a line without a name; no key can read it.
        if (!sKey.isEmpty())
            values.insert(sKey, settings.value(sKey));
    }
    return values;
}

} // namespace

class tst_BadSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();
    void badFile_data();
    void badFile();
};

void tst_BadSettings::init()
{
    CIniFile::remove();
}

void tst_BadSettings::cleanupTestCase()
{
    CIniFile::remove();
}

void tst_BadSettings::badFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("running1F");
    QTest::addColumn<bool>("running3F");

    QTest::newRow("empty file") << QByteArray() << 0 << false << false;
    QTest::newRow("binary garbage") << garbage(64 * 1024) << 0 << false << false;
    QTest::newRow("garbage around the keys")
        << withNul("\x00\xff\xfe\r\n[General]\r\nWave=3\r\n\x01\x02=\x03\r\n1F=true\r\n\x7f")
        << 3 << true << false;
    QTest::newRow("several megabytes of keys")
        << manyKeys(60000, "Wave=5\r\n3F=true\r\n") << 5 << false << true;
    QTest::newRow("several megabytes on one line")
        << QByteArray(3 * 1024 * 1024, 'x') << 0 << false << false;

    const QByteArray wave("[General]\r\nWave=");
    QTest::newRow("Wave -1") << wave + "-1\r\n" << 0 << false << false;
    QTest::newRow("Wave 0") << wave + "0\r\n" << 0 << false << false;
    QTest::newRow("Wave 11") << wave + "11\r\n" << 11 << false << false;
    QTest::newRow("Wave 2147483647") << wave + "2147483647\r\n" << QtWaves::kMaxWaves << false << false;
    // Beyond 32 bits a count would wrap: 4294967298 into 2, -4294967295 into 1.
    QTest::newRow("Wave 99999999999") << wave + "99999999999\r\n" << 0 << false << false;
    QTest::newRow("Wave 4294967298") << wave + "4294967298\r\n" << 0 << false << false;
    QTest::newRow("Wave -4294967295") << wave + "-4294967295\r\n" << 0 << false << false;
    QTest::newRow("Wave 2^64 + 3") << wave + "18446744073709551619\r\n" << 0 << false << false;
    QTest::newRow("Wave ' 7 '") << wave + " 7 \r\n" << 7 << false << false;
    QTest::newRow("Wave 7abc") << wave + "7abc\r\n" << 0 << false << false;
    QTest::newRow("Wave 0x10") << wave + "0x10\r\n" << 0 << false << false;

    // A flag is false only when empty, "0" or "false" in any case.
    const QByteArray flags("[General]\r\nWave=1\r\n");
    QTest::newRow("flags yes") << flags + "1F=yes\r\n3F=yes\r\n" << 1 << true << true;
    QTest::newRow("flags no") << flags + "1F=no\r\n3F=no\r\n" << 1 << true << true;
    QTest::newRow("flags empty") << flags + "1F=\r\n3F=\r\n" << 1 << false << false;
    QTest::newRow("flags 2") << flags + "1F=2\r\n3F=2\r\n" << 1 << true << true;
    QTest::newRow("flags 'true '") << flags + "1F=true \r\n3F=true \r\n" << 1 << true << true;
}

void tst_BadSettings::badFile()
{
    QFETCH(QByteArray, text);
    QFETCH(int, count);
    QFETCH(bool, running1F);
    QFETCH(bool, running3F);

    QVERIFY(CIniFile::write(text));
    const QVariantMap before = allValues();

    QElapsedTimer clock;
    clock.start();
    QtWaves view(nullptr);
    QCOMPARE(view.waveCount(), count);
    QCOMPARE(view.isRunning1F(), running1F);
    QCOMPARE(view.isRunning3F(), running3F);
    view.nextFrame();
    // Reading leaves the file as it was.
    QCOMPARE(CIniFile::read(), text);

    // A flag write merges into what the file held: every key that could be
    // read keeps its value, and the flag is added.
    view.setRunning2F(true);
    QVariantMap expected = before;
    expected.insert(QStringLiteral("2F"), QStringLiteral("true"));
    QCOMPARE(allValues(), expected);
    QCOMPARE(view.isRunning1F(), running1F);
    QCOMPARE(view.isRunning3F(), running3F);

    // OK in the dialog stores the count the view holds, and nothing else changes.
    view.saveSettings();
    expected.insert(QStringLiteral("Wave"), QString::number(count));
    QCOMPARE(allValues(), expected);
    const QtWaves later(nullptr);
    QCOMPARE(later.waveCount(), count);

    // A few seconds at most, many times slower sanitized; this bounds a hang.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const qint64 iLimit = 300000;
#else
    const qint64 iLimit = 30000;
#endif
    QVERIFY2(clock.elapsed() < iLimit, qPrintable(QString::number(clock.elapsed())));
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    tst_BadSettings test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_badsettings.moc"
