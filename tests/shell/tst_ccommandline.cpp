/*
 * Checks how CCommandLine turns an argument list into a run mode and a preview handle. Each row
 * gives the full list with the program path first, the expected Run value, and the expected
 * handle. dispatch builds the object from the list and compares run() and handle().
 */
#include "CCommandLine.h"

#include <QtTest>

// Registers the enum so it can be a data column and be fetched by QFETCH.
Q_DECLARE_METATYPE(CCommandLine::Run)

class tst_CCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void dispatch_data();
    void dispatch();
};

void tst_CCommandLine::dispatch_data()
{
    using Run = CCommandLine::Run;
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Run>("run");
    QTest::addColumn<int>("handle");

    // Used only as the first argument, the program's own path.
    const QString sProgram = QStringLiteral("C:/Savers/Calyte.scr");
    QTest::newRow("no argument") << QStringList{sProgram} << Run::Settings << 0;
    // An empty list, without even a program path, still gives Settings.
    QTest::newRow("empty list") << QStringList{} << Run::Settings << 0;
    QTest::newRow("empty argument") << QStringList{sProgram, ""} << Run::Settings << 0;
    QTest::newRow("/s") << QStringList{sProgram, "/s"} << Run::Saver << 0;
    QTest::newRow("/S") << QStringList{sProgram, "/S"} << Run::Saver << 0;
    // Arguments after the switch, or after the handle, are ignored.
    QTest::newRow("/s x") << QStringList{sProgram, "/s", "x"} << Run::Saver << 0;
    QTest::newRow("/p 658") << QStringList{sProgram, "/p", "658"} << Run::Preview << 658;
    QTest::newRow("/P 658") << QStringList{sProgram, "/P", "658"} << Run::Preview << 658;
    QTest::newRow("/p 658 x") << QStringList{sProgram, "/p", "658", "x"} << Run::Preview << 658;
    QTest::newRow("/c") << QStringList{sProgram, "/c"} << Run::Settings << 0;
    QTest::newRow("/C") << QStringList{sProgram, "/C"} << Run::Settings << 0;
    // Both forms of /c give handle 0: a handle is only read after /p.
    QTest::newRow("/c:658") << QStringList{sProgram, "/c:658"} << Run::Settings << 0;
    QTest::newRow("/c 658") << QStringList{sProgram, "/c", "658"} << Run::Settings << 0;
    // The switch must be the whole second argument. /s1, /p658, -s, s and " /s" all fall back to
    // Settings, as does a switch in third place.
    QTest::newRow("/s1") << QStringList{sProgram, "/s1"} << Run::Settings << 0;
    QTest::newRow("/p658") << QStringList{sProgram, "/p658"} << Run::Settings << 0;
    QTest::newRow("-s") << QStringList{sProgram, "-s"} << Run::Settings << 0;
    QTest::newRow("s") << QStringList{sProgram, "s"} << Run::Settings << 0;
    QTest::newRow(" /s") << QStringList{sProgram, " /s"} << Run::Settings << 0;
    QTest::newRow("x /s") << QStringList{sProgram, "x", "/s"} << Run::Settings << 0;
    // /p always gives Preview. A handle that is not a decimal int gives 0.
    QTest::newRow("/p abc") << QStringList{sProgram, "/p", "abc"} << Run::Preview << 0;
    QTest::newRow("/p 0x29A") << QStringList{sProgram, "/p", "0x29A"} << Run::Preview << 0;
    QTest::newRow("/p -1") << QStringList{sProgram, "/p", "-1"} << Run::Preview << -1;
    // 2147483647 is the largest value kept; one more, or a far larger number, gives 0 rather than
    // a wrapped value.
    QTest::newRow("/p 2147483647") << QStringList{sProgram, "/p", "2147483647"} << Run::Preview << 2147483647;
    QTest::newRow("/p 2147483648") << QStringList{sProgram, "/p", "2147483648"} << Run::Preview << 0;
    QTest::newRow("/p 99999999999") << QStringList{sProgram, "/p", "99999999999"} << Run::Preview << 0;
    // A missing or empty handle after /p also gives 0.
    QTest::newRow("/p alone") << QStringList{sProgram, "/p"} << Run::Preview << 0;
    QTest::newRow("/p empty") << QStringList{sProgram, "/p", ""} << Run::Preview << 0;
    // Only the switch is lower-cased; a handle is read as it stands.
    QTest::newRow("/P 0X29A") << QStringList{sProgram, "/P", "0X29A"} << Run::Preview << 0;
}

void tst_CCommandLine::dispatch()
{
    QFETCH(QStringList, arguments);
    QFETCH(CCommandLine::Run, run);
    QFETCH(int, handle);

    const CCommandLine commandLine(arguments);
    QCOMPARE(commandLine.run(), run);
    QCOMPARE(commandLine.handle(), handle);
}

// Runs without a GUI application object, since parsing needs no widgets.
QTEST_GUILESS_MAIN(tst_CCommandLine)
#include "tst_ccommandline.moc"
