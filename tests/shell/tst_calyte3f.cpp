#include "Calyte3F.h"
#include "QtWaves.h"

#include <QtTest>
#include <QtWidgets>

#include <memory>

class tst_Calyte3F : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void fonts_data();
    void fonts();
    void storedCount_data();
    void storedCount();
    void sliderReplacesSources();
    void buttons_data();
    void buttons();
    void runningFlag();

private:
    static QList<QLabel*> labelsOf(const Calyte3F& _dialog);
    QString _sIniFile;
};

QList<QLabel*> tst_Calyte3F::labelsOf(const Calyte3F& _dialog)
{
    return _dialog.findChild<QtWaves*>()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
}

void tst_Calyte3F::initTestCase()
{
    // As main sets it: the first line over the preview.
    QCoreApplication::setApplicationName(QStringLiteral("Calyte Qt"));
}

void tst_Calyte3F::init()
{
    _sIniFile = QCoreApplication::applicationDirPath() + "/Calyte.ini";
    QFile::remove(_sIniFile);
}

void tst_Calyte3F::fonts_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("large");
    QTest::addColumn<int>("medium");
    QTest::addColumn<int>("small");

    // CTest runs this function once per resolution (QT_FONT_DPI).
    QTest::newRow("96") << 96 << 24 << 19 << 13;
    QTest::newRow("120") << 120 << 30 << 24 << 17;
    QTest::newRow("144") << 144 << 36 << 28 << 20;
}

void tst_Calyte3F::fonts()
{
    QFETCH(int, dpi);
    QFETCH(int, large);
    QFETCH(int, medium);
    QFETCH(int, small);

    const Calyte3F dialog;
    const QtWaves* pWaves = dialog.findChild<QtWaves*>();
    QVERIFY(pWaves);
    if (pWaves->logicalDpiY() != dpi)
        QSKIP("runs at its own resolution: QT_FONT_DPI");

    const QList<QLabel*> labels = labelsOf(dialog);
    QCOMPARE(labels.size(), 5);
    QCOMPARE(labels[0]->text(), QStringLiteral("Calyte Qt"));
    QCOMPARE(labels[3]->text().count('\n'), 1);
    QCOMPARE(labels[3]->alignment(), Qt::AlignCenter);

    const int aiSizes[5] = {large, medium, small, small, small};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(labels[i]->font().pixelSize(), aiSizes[i]);
        QCOMPARE(labels[i]->styleSheet(), QStringLiteral("QLabel { color : white; }"));
        QVERIFY(!labels[i]->text().isEmpty());
    }
    QCOMPARE(labels[0]->font().weight(), 75);
    QCOMPARE(labels[0]->font().family(), QStringLiteral("Times new roman"));
    QCOMPARE(labels[1]->font().family(), QStringLiteral("Times new roman"));
}

void tst_Calyte3F::storedCount_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("sources");
    QTest::addColumn<int>("slider");

    QTest::newRow("no file") << QVariant() << 2 << 2;
    QTest::newRow("0") << QVariant(0) << 0 << 1;
    QTest::newRow("7") << QVariant(7) << 7 << 7;
    QTest::newRow("15") << QVariant(15) << 15 << 10;
}

// The slider shows the stored count within its bounds; OK stores the preview's
// count, which the slider has not changed.
void tst_Calyte3F::storedCount()
{
    QFETCH(QVariant, stored);
    QFETCH(int, sources);
    QFETCH(int, slider);

    if (stored.isValid())
        QSettings(_sIniFile, QSettings::IniFormat).setValue("Wave", stored);

    Calyte3F dialog;
    QSlider* pSlider = dialog.findChild<QSlider*>();
    QtWaves* pWaves = dialog.findChild<QtWaves*>();
    QVERIFY(pSlider && pWaves);
    QCOMPARE(pSlider->minimum(), 1);
    QCOMPARE(pSlider->maximum(), 10);
    QCOMPARE(pSlider->value(), slider);
    QCOMPARE(pWaves->waveCount(), sources);

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(QSettings(_sIniFile, QSettings::IniFormat).value("Wave").toInt(), sources);
}

void tst_Calyte3F::sliderReplacesSources()
{
    QSettings(_sIniFile, QSettings::IniFormat).setValue("Wave", 3);
    Calyte3F dialog;
    QSlider* pSlider = dialog.findChild<QSlider*>();
    QtWaves* pWaves = dialog.findChild<QtWaves*>();

    for (const int iValue : {4, 3, 10, 1}) {
        pSlider->setValue(iValue);
        QCOMPARE(pWaves->waveCount(), iValue);
    }
    // From the keyboard too, one step at a time.
    pSlider->setFocus();
    QTest::keyClick(pSlider, Qt::Key_Right);
    QCOMPARE(pWaves->waveCount(), 2);
}

void tst_Calyte3F::buttons_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("stored");

    QTest::newRow("OK") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted) << 5;
    QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected) << 2;
}

void tst_Calyte3F::buttons()
{
    QFETCH(int, button);
    QFETCH(int, result);
    QFETCH(int, stored);

    Calyte3F dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.findChild<QSlider*>()->setValue(5);

    QPushButton* pButton = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::StandardButton(button));
    QVERIFY(pButton);
    QVERIFY(!pButton->icon().isNull());
    QTest::mouseClick(pButton, Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), result);
    // The file exists since the dialog was built: "3F" created it with "Wave" = 2.
    QCOMPARE(QSettings(_sIniFile, QSettings::IniFormat).value("Wave").toInt(), stored);
}

void tst_Calyte3F::runningFlag()
{
    {
        const Calyte3F dialog;
        const QSettings settings(_sIniFile, QSettings::IniFormat);
        QCOMPARE(settings.value("3F").toBool(), true);
        QCOMPARE(settings.value("Wave").toInt(), 2);
        // Removed while the dialog is open: clearing "3F" writes the file anew.
        QFile::remove(_sIniFile);
        dialog.findChild<QSlider*>()->setValue(6);
    }
    const QSettings settings(_sIniFile, QSettings::IniFormat);
    QCOMPARE(settings.value("3F").toBool(), false);
    QCOMPARE(settings.value("Wave").toInt(), 6);
}

QTEST_MAIN(tst_Calyte3F)
#include "tst_calyte3f.moc"
