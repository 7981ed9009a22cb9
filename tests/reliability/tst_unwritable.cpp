#include "CIniFile.h"
#include "QtWaves.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace {

enum class Place { ReadOnlyFile, DirectoryInPlace, UnwritableFolder, UnwritableFolderWithFile };

const QByteArray kStored("[General]\r\nWave=5\r\n1F=false\r\n3F=false\r\n");

QString folder()
{
    return QCoreApplication::applicationDirPath();
}

const QFileDevice::Permissions kReadOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
const QFileDevice::Permissions kFolderReadOnly = kReadOnly | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                               | QFileDevice::ExeOther;

} // namespace

Q_DECLARE_METATYPE(Place)

// Settings that cannot be written: every write leaves the place as it was,
// and the view goes on as if the write had worked.
class tst_Unwritable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void writesChangeNothing_data();
    void writesChangeNothing();

private:
    QByteArray role(const QString& _sRole);
};

void tst_Unwritable::initTestCase()
{
    if (::geteuid() == 0)
        QSKIP("root writes anywhere: run this through run-unprivileged.sh");
}

void tst_Unwritable::cleanup()
{
    QFile::setPermissions(folder(), kFolderReadOnly | QFileDevice::WriteOwner);
    QFile::setPermissions(CIniFile::path(), kReadOnly | QFileDevice::WriteOwner);
    CIniFile::remove();
}

void tst_Unwritable::writesChangeNothing_data()
{
    QTest::addColumn<Place>("place");
    QTest::addColumn<int>("count");

    QTest::newRow("read-only file") << Place::ReadOnlyFile << 5;
    // It exists, so it is not "no file"; it holds no count.
    QTest::newRow("directory in place of the file") << Place::DirectoryInPlace << 0;
    QTest::newRow("unwritable folder, no file") << Place::UnwritableFolder << 2;
    QTest::newRow("unwritable folder, writable file") << Place::UnwritableFolderWithFile << 5;
}

void tst_Unwritable::writesChangeNothing()
{
    QFETCH(Place, place);
    QFETCH(int, count);

    switch (place) {
    case Place::ReadOnlyFile:
        QVERIFY(CIniFile::write(kStored));
        QVERIFY(QFile::setPermissions(CIniFile::path(), kReadOnly));
        break;
    case Place::DirectoryInPlace:
        QVERIFY(QDir().mkdir(CIniFile::path()));
        break;
    case Place::UnwritableFolder:
        QVERIFY(QFile::setPermissions(folder(), kFolderReadOnly));
        break;
    case Place::UnwritableFolderWithFile:
        QVERIFY(CIniFile::write(kStored));
        QVERIFY(QFile::setPermissions(folder(), kFolderReadOnly));
        break;
    }
    const QByteArray before = CIniFile::read();
    const QStringList entries = QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);

    // Each window kind is a process of its own, as the host starts them; the
    // last one reads back what a new view finds. No write is made again: none
    // can succeed here, and each try again would hold a window (the dialog
    // after OK) for the whole retry time.
    const QByteArray expected = "count=" + QByteArray::number(count) + " 1F=false 3F=false";
    const struct
    {
        const char* pRole;
        QByteArray expected;
    } roles[] = {{"fullscreen", expected}, {"preview", expected}, {"dialog", "count=7 1F=false 3F=false"},
                 {"view", expected}};
    for (const auto& row : roles) {
        const QList<QByteArray> lines = role(QString::fromLatin1(row.pRole)).split('\n');
        QCOMPARE(lines.first(), row.expected);
        const qint64 iLongestMs = lines.value(1, "-1").toLongLong();
        QVERIFY2(iLongestMs >= 0 && iLongestMs < QtWaves::kWriteRetryMs,
                 qPrintable(QStringLiteral("%1: a write took %2 ms").arg(row.pRole).arg(iLongestMs)));
    }

    // Nothing was written, and no lock or temporary file was left behind.
    QCOMPARE(CIniFile::read(), before);
    QCOMPARE(QFileInfo(CIniFile::path()).isDir(), place == Place::DirectoryInPlace);
    QCOMPARE(QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), entries);
}

QByteArray tst_Unwritable::role(const QString& _sRole)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--role"), _sRole});
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return "(timed out)";
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return "(failed)";
    return process.readAllStandardOutput();
}

namespace {

// A process that does what one window kind does with the settings over its
// life, then prints what its view read and, on a line of its own, how long
// its longest write took in milliseconds.
int runRole(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QByteArray role(argv[2]);
    QtWaves view(nullptr);
    const int iCount = view.waveCount();
    bool b1F = view.isRunning1F();
    bool b3F = view.isRunning3F();
    qint64 iLongestMs = 0;
    const auto timed = [&iLongestMs](const auto& _write) {
        QElapsedTimer clock;
        clock.start();
        _write();
        iLongestMs = std::max(iLongestMs, clock.elapsed());
    };
    if (role == "fullscreen") {
        timed([&view] { view.setRunning1F(true); });
        view.nextFrame();
        timed([&view] { view.setRunning1F(false); });
    } else if (role == "preview") {
        timed([&view] { view.setRunning2F(true); });
        b1F = view.isRunning1F();
        b3F = view.isRunning3F();
        timed([&view] { view.setRunning2F(false); });
    } else if (role == "dialog") {
        timed([&view] { view.setRunning3F(true); });
        view.setWaveCount(7);
        timed([&view] { view.saveSettings(); });
        timed([&view] { view.setRunning3F(false); });
    }
    std::printf("count=%d 1F=%s 3F=%s\n%lld", role == "dialog" ? view.waveCount() : iCount,
                b1F ? "true" : "false", b3F ? "true" : "false", static_cast<long long>(iLongestMs));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 2 && qstrcmp(argv[1], "--role") == 0)
        return runRole(argc, argv);

    QApplication app(argc, argv);
    tst_Unwritable test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_unwritable.moc"
