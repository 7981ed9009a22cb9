/*
 * Exercises the settings dialog Calyte3F through Qt Test, finding each of its parts by type with
 * findChild. The tests check the layout, the fonts, how the slider drives the preview, what the
 * buttons return, and what ends up in Calyte.ini. The structure test is data-driven:
 * structure_data builds one Probe per row, structure runs it on a freshly shown dialog and
 * compares the result with the row's expected QVariant. init deletes the ini file before every
 * test, so each test starts without stored values. A few tests write the file themselves before
 * building the dialog so that its constructor reads it.
 */
#include "Calyte3F.h"
#include "QtWaves.h"

#include <QtTest>
#include <QtWidgets>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// One fact about the dialog as it is built and shown.
using Probe = std::function<QVariant(const Calyte3F&)>;

// Takes the first QtWaves under the dialog. The helpers below dereference the result, so the
// dialog must hold a preview.
QtWaves* previewOf(const Calyte3F& _dialog)
{
    return _dialog.findChild<QtWaves*>();
}

// Takes the first QSlider under the dialog. countLabel and every slider probe dereference it
// without a null check.
QSlider* sliderOf(const Calyte3F& _dialog)
{
    return _dialog.findChild<QSlider*>();
}

// The credit lines in the order they were made: children of the preview itself.
QLabel* previewLabel(const Calyte3F& _dialog, int _iIndex)
{
    // Only direct children of the preview count, so a label nested deeper inside it is never
    // indexed.
    const QList<QLabel*> labels =
        previewOf(_dialog)->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    // An index past the end yields nullptr. labelText and labelAlignment turn that into an invalid
    // QVariant and cellOf into "no widget", so a missing label fails its comparison instead of
    // crashing.
    return _iIndex < labels.size() ? labels[_iIndex] : nullptr;
}

QLabel* countLabel(const Calyte3F& _dialog)
{
    // Searches only the direct children of the widget holding the slider and takes the first
    // QLabel found there.
    return sliderOf(_dialog)->parentWidget()->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
}

// "row,column/alignment" of a widget in the grid of the widget it lies on.
QVariant cellOf(const QWidget* _pWidget)
{
    // Returns readable text instead of a position, so a failing QCOMPARE shows which condition
    // went wrong.
    if (!_pWidget || !_pWidget->parentWidget())
        return QStringLiteral("no widget");
    // Only a QGridLayout on the parent is searched; another layout or none leaves the index at -1.
    const QGridLayout* const pGrid = qobject_cast<QGridLayout*>(_pWidget->parentWidget()->layout());
    // indexOf takes a non-const QWidget*, hence the const_cast; the widget is only looked up.
    const int iIndex = pGrid ? pGrid->indexOf(const_cast<QWidget*>(_pWidget)) : -1;
    if (iIndex < 0)
        return QStringLiteral("not in its parent's grid");
    int iRow = 0, iColumn = 0, iRowSpan = 0, iColumnSpan = 0;
    pGrid->getItemPosition(iIndex, &iRow, &iColumn, &iRowSpan, &iColumnSpan);
    // Prints the alignment in hex after the slash. A widget at row 3, column 0 with alignment 0x4
    // reads "3,0/4", and one added without an alignment reads "r,c/0".
    return QStringLiteral("%1,%2/%3").arg(iRow).arg(iColumn).arg(int(pGrid->itemAt(iIndex)->alignment()), 0, 16);
}

// Captures the index by value so the returned Probe stays valid after this call. A missing label
// gives an invalid QVariant, which never equals an expected text.
Probe labelText(int _iIndex)
{
    return [=](const Calyte3F& _dialog) {
        const QLabel* const pLabel = previewLabel(_dialog, _iIndex);
        return pLabel ? QVariant(pLabel->text()) : QVariant();
    };
}

// Reports where label _iIndex lies in the preview's grid, or why it cannot be placed.
Probe labelCell(int _iIndex)
{
    return [=](const Calyte3F& _dialog) { return cellOf(previewLabel(_dialog, _iIndex)); };
}

// Compares the label's own alignment property, which is separate from the alignment of its grid
// item checked by labelCell.
Probe labelAlignment(int _iIndex)
{
    return [=](const Calyte3F& _dialog) {
        const QLabel* const pLabel = previewLabel(_dialog, _iIndex);
        return pLabel ? QVariant(int(pLabel->alignment())) : QVariant();
    };
}

} // namespace

// Registers Probe with the meta-type system, so addColumn<Probe> and QFETCH can store it in data
// rows and read it back.
Q_DECLARE_METATYPE(Probe)

class tst_Calyte3F : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void structure_data();
    void structure();
    void fonts_data();
    void fonts();
    void storedCount_data();
    void storedCount();
    void sliderReplacesSources();
    void buttons_data();
    void buttons();
    void runningFlag();

private:
    // Returns the preview's direct QLabel children in creation order, as fonts needs them.
    static QList<QLabel*> labelsOf(const Calyte3F& _dialog);
    // Path of Calyte.ini beside the test binary. It is set in init before each test.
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
    // The settings file lies next to the binary. Removing it here means the first dialog built in
    // each test finds no stored values.
    _sIniFile = QCoreApplication::applicationDirPath() + "/Calyte.ini";
    QFile::remove(_sIniFile);
}

void tst_Calyte3F::structure_data()
{
    // Each row pairs a probe with the exact value it must return on a shown dialog.
    QTest::addColumn<Probe>("probe");
    QTest::addColumn<QVariant>("expected");

    // A title bar and a system menu; the dialog base adds the type. Without
    // these hints the base would add a close button too (0x8013003).
    QTest::newRow("window flags") << Probe([](const Calyte3F& _d) {
        // Compares the flags as a hex string, so a mismatch prints readable bits.
        return QVariant(QStringLiteral("0x%1").arg(int(_d.windowFlags()), 0, 16));
    }) << QVariant(QStringLiteral("0x3003"));

    // Expected texts of the five preview labels, in creation order.
    const QStringList texts{
        QStringLiteral("Calyte Qt"),
        QStringLiteral("Written by the Calyte developers"),
        QStringLiteral("A screen saver of moving interference rings"),
        QStringLiteral("Coloured circular waves from random centres,\ntheir colours combined by bitwise OR"),
        QStringLiteral("calyte@example.org"),
    };
    // QLabel's own default alignment. Every label but the fourth keeps it.
    const int iLabelDefault = int(Qt::AlignLeft | Qt::AlignVCenter);
    // Only the fourth label, the two-line description, is centred.
    const int aiAlignments[5] = {iLabelDefault, iLabelDefault, iLabelDefault, int(Qt::AlignCenter), iLabelDefault};
    // Adds three rows per label. Label i must sit at row i, column 0 of the preview's grid with
    // item alignment 4; for example, label 3 is expected at "2,0/4".
    for (int i = 0; i < 5; ++i) {
        const QByteArray name = "label " + QByteArray::number(i + 1);
        QTest::newRow(name + " text") << labelText(i) << QVariant(texts[i]);
        QTest::newRow(name + " cell") << labelCell(i) << QVariant(QStringLiteral("%1,0/4").arg(i));
        QTest::newRow(name + " alignment") << labelAlignment(i) << QVariant(aiAlignments[i]);
    }
    // Catches an extra direct label on the preview, which the five-step loop above would not see.
    QTest::newRow("label count") << Probe([](const Calyte3F& _d) {
        return QVariant(previewOf(_d)->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).size());
    }) << QVariant(5);

    // The group box holding the preview is the top cell of the dialog's grid.
    QTest::newRow("preview box cell") << Probe([](const Calyte3F& _d) { return cellOf(previewOf(_d)->parentWidget()); })
                                      << QVariant(QStringLiteral("0,0/0"));
    // The preview fills its group box's grid on its own.
    QTest::newRow("preview cell") << Probe([](const Calyte3F& _d) { return cellOf(previewOf(_d)); })
                                  << QVariant(QStringLiteral("0,0/0"));
    // The slider's box sits one row below the preview box.
    QTest::newRow("count box cell") << Probe([](const Calyte3F& _d) { return cellOf(sliderOf(_d)->parentWidget()); })
                                    << QVariant(QStringLiteral("1,0/0"));
    // The button box takes the third row of the dialog's grid.
    QTest::newRow("button box cell") << Probe([](const Calyte3F& _d) { return cellOf(_d.findChild<QDialogButtonBox*>()); })
                                     << QVariant(QStringLiteral("2,0/0"));
    // Both group boxes must exist and have empty titles.
    QTest::newRow("box titles") << Probe([](const Calyte3F& _d) {
        QStringList titles;
        for (const QGroupBox* pBox : _d.findChildren<QGroupBox*>())
            titles << pBox->title();
        return QVariant(titles);
    }) << QVariant(QStringList{QString(), QString()});

    // The count label shares the slider's parent and sits to the slider's left, in column 0.
    QTest::newRow("count label text") << Probe([](const Calyte3F& _d) { return QVariant(countLabel(_d)->text()); })
                                      << QVariant(QStringLiteral("Waves:"));
    QTest::newRow("count label cell") << Probe([](const Calyte3F& _d) { return cellOf(countLabel(_d)); })
                                      << QVariant(QStringLiteral("0,0/0"));

    QTest::newRow("slider cell") << Probe([](const Calyte3F& _d) { return cellOf(sliderOf(_d)); })
                                 << QVariant(QStringLiteral("0,1/0"));
    QTest::newRow("slider orientation") << Probe([](const Calyte3F& _d) { return QVariant(int(sliderOf(_d)->orientation())); })
                                        << QVariant(int(Qt::Horizontal));
    // Checks both bounds in one row: "1..10" means the count can be set from one to ten waves.
    QTest::newRow("slider range") << Probe([](const Calyte3F& _d) {
        return QVariant(QStringLiteral("%1..%2").arg(sliderOf(_d)->minimum()).arg(sliderOf(_d)->maximum()));
    }) << QVariant(QStringLiteral("1..10"));
    // A page step of 1 makes paging move one wave at a time, like a single step.
    QTest::newRow("slider page step") << Probe([](const Calyte3F& _d) { return QVariant(sliderOf(_d)->pageStep()); })
                                      << QVariant(1);
    QTest::newRow("slider tick interval") << Probe([](const Calyte3F& _d) { return QVariant(sliderOf(_d)->tickInterval()); })
                                          << QVariant(1);
    QTest::newRow("slider tick position") << Probe([](const Calyte3F& _d) { return QVariant(int(sliderOf(_d)->tickPosition())); })
                                          << QVariant(int(QSlider::TicksBothSides));
    // No settings file: the two sources of the preview.
    QTest::newRow("slider value") << Probe([](const Calyte3F& _d) { return QVariant(sliderOf(_d)->value()); })
                                  << QVariant(2);
    // With tracking on, valueChanged fires on every position while dragging, not only on release.
    QTest::newRow("slider tracking") << Probe([](const Calyte3F& _d) { return QVariant(sliderOf(_d)->hasTracking()); })
                                     << QVariant(true);

    // Left to right as shown: the box places them by role for the platform
    // (offscreen: OK first), whatever the order in which they were added.
    QTest::newRow("buttons") << Probe([](const Calyte3F& _d) {
        // Sorts by x position, so the check follows the shown order rather than the order
        // buttons() lists.
        const QDialogButtonBox* const pBox = _d.findChild<QDialogButtonBox*>();
        QList<QAbstractButton*> buttons = pBox->buttons();
        std::sort(buttons.begin(), buttons.end(),
                  [](const QAbstractButton* a, const QAbstractButton* b) { return a->x() < b->x(); });
        QStringList names;
        for (QAbstractButton* pButton : buttons)
            names << (pBox->standardButton(pButton) == QDialogButtonBox::Ok ? "OK"
                      : pBox->standardButton(pButton) == QDialogButtonBox::Cancel ? "Cancel" : pButton->text());
        return QVariant(names);
    }) << QVariant(QStringList{"OK", "Cancel"});
    // The buttons must be laid out side by side.
    QTest::newRow("button box orientation") << Probe([](const Calyte3F& _d) {
        return QVariant(int(_d.findChild<QDialogButtonBox*>()->orientation()));
    }) << QVariant(int(Qt::Horizontal));
}

// Builds a fresh dialog per row and waits until it is exposed. Positions and grid placement are
// read only once the window has been laid out.
void tst_Calyte3F::structure()
{
    QFETCH(Probe, probe);
    QFETCH(QVariant, expected);

    Calyte3F dialog;
    dialog.show();
    // qWaitForWindowExposed returns false on timeout, which fails the row before the probe runs.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(probe(dialog), expected);
}

void tst_Calyte3F::fonts_data()
{
    // One row per font resolution, with the expected pixel size for the large, medium and small
    // labels.
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("large");
    QTest::addColumn<int>("medium");
    QTest::addColumn<int>("small");

    // CTest runs this function once per resolution (QT_FONT_DPI).
    QTest::newRow("96") << 96 << 24 << 19 << 13;
    // The large column follows 24 × dpi / 96 exactly, for example 24 × 120 / 96 = 30. The other
    // columns are taken as listed.
    QTest::newRow("120") << 120 << 30 << 24 << 17;
    QTest::newRow("144") << 144 << 36 << 28 << 20;
}

void tst_Calyte3F::fonts()
{
    QFETCH(int, dpi);
    QFETCH(int, large);
    QFETCH(int, medium);
    QFETCH(int, small);

    // Not shown: the fonts and style sheets are set while the dialog is built.
    const Calyte3F dialog;
    const QtWaves* pWaves = dialog.findChild<QtWaves*>();
    QVERIFY(pWaves);
    // Only the row matching this process's logical resolution runs; the other rows skip.
    if (pWaves->logicalDpiY() != dpi)
        QSKIP("runs at its own resolution: QT_FONT_DPI");

    const QList<QLabel*> labels = labelsOf(dialog);
    QCOMPARE(labels.size(), 5);
    QCOMPARE(labels[0]->text(), QStringLiteral("Calyte Qt"));
    // The description must hold exactly one line break, meaning two lines.
    QCOMPARE(labels[3]->text().count('\n'), 1);
    QCOMPARE(labels[3]->alignment(), Qt::AlignCenter);

    // The first label is large, the second medium, and the remaining three small.
    const int aiSizes[5] = {large, medium, small, small, small};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(labels[i]->font().pixelSize(), aiSizes[i]);
        // Every label has white text, set through a per-label style sheet.
        QCOMPARE(labels[i]->styleSheet(), QStringLiteral("QLabel { color : white; }"));
        QVERIFY(!labels[i]->text().isEmpty());
    }
    // 75 is QFont::Bold on Qt 5's weight scale; only the first label is checked for it.
    QCOMPARE(labels[0]->font().weight(), 75);
    // The family is compared as the exact string set, including its case.
    QCOMPARE(labels[0]->font().family(), QStringLiteral("Times new roman"));
    QCOMPARE(labels[1]->font().family(), QStringLiteral("Times new roman"));
}

void tst_Calyte3F::storedCount_data()
{
    // stored is what the file holds before the dialog is built, sources is the preview's expected
    // count, and slider is the expected slider position.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("sources");
    QTest::addColumn<int>("slider");

    // Without a file, both the slider and the preview start at 2.
    QTest::newRow("no file") << QVariant() << 2 << 2;
    // A stored 0 reaches the preview unchanged, but the slider clamps it to its minimum of 1.
    QTest::newRow("0") << QVariant(0) << 0 << 1;
    QTest::newRow("7") << QVariant(7) << 7 << 7;
    // A stored 15 exceeds the slider's maximum, so the slider shows 10 while the preview keeps 15.
    QTest::newRow("15") << QVariant(15) << 15 << 10;
}

// The slider shows the stored count within its bounds; OK stores the preview's
// count, which the slider has not changed.
void tst_Calyte3F::storedCount()
{
    QFETCH(QVariant, stored);
    QFETCH(int, sources);
    QFETCH(int, slider);

    // Without a stored value the file stays absent, since init removed it.
    if (stored.isValid())
        QSettings(_sIniFile, QSettings::IniFormat).setValue("Wave", stored);

    // The dialog is built after the file is written so that its constructor reads the value.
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
    // The dialog is shown first so the click lands on a visible button.
    QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // For example, the "15" row stores 15 again, not the slider's 10, and the "0" row stores 0.
    QCOMPARE(QSettings(_sIniFile, QSettings::IniFormat).value("Wave").toInt(), sources);
}

void tst_Calyte3F::sliderReplacesSources()
{
    // Starting at 3 lets the loop below set the slider back to its start value and still expect
    // the preview to follow.
    QSettings(_sIniFile, QSettings::IniFormat).setValue("Wave", 3);
    Calyte3F dialog;
    QSlider* pSlider = dialog.findChild<QSlider*>();
    QtWaves* pWaves = dialog.findChild<QtWaves*>();

    // Covers a rise, a return to the start value, the maximum and the minimum, in that order.
    for (const int iValue : {4, 3, 10, 1}) {
        pSlider->setValue(iValue);
        QCOMPARE(pWaves->waveCount(), iValue);
    }
    // From the keyboard too, one step at a time.
    pSlider->setFocus();
    // From 1, one Right press moves the slider one single step to 2.
    QTest::keyClick(pSlider, Qt::Key_Right);
    QCOMPARE(pWaves->waveCount(), 2);
}

void tst_Calyte3F::buttons_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("result");
    // OK stores the slider's 5. Cancel leaves the 2 that the dialog wrote when it was built.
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
    // The count is changed before the click, so OK has a new value to store and Cancel one to
    // discard.
    dialog.findChild<QSlider*>()->setValue(5);

    QPushButton* pButton = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::StandardButton(button));
    QVERIFY(pButton);
    // Each standard button must carry an icon.
    QVERIFY(!pButton->icon().isNull());
    QTest::mouseClick(pButton, Qt::LeftButton);
    // Either button closes the dialog; only the result and the stored count differ.
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), result);
    // The file exists since the dialog was built: "3F" created it with "Wave" = 2.
    QCOMPARE(QSettings(_sIniFile, QSettings::IniFormat).value("Wave").toInt(), stored);
}

void tst_Calyte3F::runningFlag()
{
    {
        // The inner scope ends the dialog's life, so its destructor runs before the file is read
        // again below.
        const Calyte3F dialog;
        const QSettings settings(_sIniFile, QSettings::IniFormat);
        // Building the dialog already wrote the running flag and the default count to the file.
        QCOMPARE(settings.value("3F").toBool(), true);
        QCOMPARE(settings.value("Wave").toInt(), 2);
        // Removed while the dialog is open: clearing "3F" writes the file anew.
        QFile::remove(_sIniFile);
        // Changes the count after the file is gone. The rewritten file must then carry this 6.
        dialog.findChild<QSlider*>()->setValue(6);
    }
    // Read after destruction: the flag was cleared and the slider's 6 written with it.
    const QSettings settings(_sIniFile, QSettings::IniFormat);
    QCOMPARE(settings.value("3F").toBool(), false);
    QCOMPARE(settings.value("Wave").toInt(), 6);
}

// QTEST_MAIN creates a full application object, which the widgets under test need.
QTEST_MAIN(tst_Calyte3F)
#include "tst_calyte3f.moc"
