/*
 * Builds the settings dialog around a live QtWaves preview with the credits laid over it, a slider
 * for the wave count, and OK and Cancel buttons. The preview raises its settings-dialog running
 * flag for as long as the dialog exists, and the destructor lowers it again. Each slider move
 * applies the new count to the preview at once. Only OK writes the count to the stored settings;
 * Cancel simply closes the dialog.
 */
#include "Calyte3F.h"

#include "QtWaves.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyle>

namespace {

// White text, drawn straight over the animated preview.
const char* const kLabelStyle = "QLabel { color : white; }";

// The credit lines drawn over the live preview, below the application name.
const char* const kCredit1 = "Written by the Calyte developers";
const char* const kCredit2 = "A screen saver of moving interference rings";
const char* const kCredit3 = "Coloured circular waves from random centres,\ntheir colours combined by bitwise OR";
const char* const kCredit4 = "calyte@example.org";

} // namespace

Calyte3F::Calyte3F(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    QGroupBox* pPreviewBox = new QGroupBox(this);
    _pWaves = new QtWaves(pPreviewBox);
    // A preview window checks this flag every second and closes while it is set, so the dialog and
    // a preview never run together.
    _pWaves->setRunning3F(true);

    QFont fontLarge;
    fontLarge.setWeight(75);
    fontLarge.setFamily(QStringLiteral("Times new roman"));
    // Sizes follow the screen's vertical DPI: at 96 they come to 24, 19 and 13 pixels for the
    // three fonts.
    fontLarge.setPixelSize(_pWaves->logicalDpiY() / 4);
    QLabel* pLabel1 = new QLabel(QCoreApplication::applicationName(), _pWaves);
    pLabel1->setFont(fontLarge);
    pLabel1->setStyleSheet(QLatin1String(kLabelStyle));

    QFont fontMedium;
    fontMedium.setFamily(QStringLiteral("Times new roman"));
    fontMedium.setPixelSize(_pWaves->logicalDpiY() / 5);
    QLabel* pLabel2 = new QLabel(QString::fromUtf8(kCredit1), _pWaves);
    pLabel2->setFont(fontMedium);
    pLabel2->setStyleSheet(QLatin1String(kLabelStyle));

    QFont fontSmall;
    fontSmall.setPixelSize(_pWaves->logicalDpiY() / 7);
    QLabel* pLabel3 = new QLabel(QString::fromUtf8(kCredit2), _pWaves);
    pLabel3->setFont(fontSmall);
    pLabel3->setStyleSheet(QLatin1String(kLabelStyle));

    QLabel* pLabel4 = new QLabel(QString::fromUtf8(kCredit3), _pWaves);
    pLabel4->setAlignment(Qt::AlignCenter);
    pLabel4->setFont(fontSmall);
    pLabel4->setStyleSheet(QLatin1String(kLabelStyle));

    QLabel* pLabel5 = new QLabel(QString::fromUtf8(kCredit4), _pWaves);
    pLabel5->setFont(fontSmall);
    pLabel5->setStyleSheet(QLatin1String(kLabelStyle));

    // The layout sits on the preview widget itself, so the labels float over the animation, one
    // centred label per row.
    QGridLayout* pWavesGrid = new QGridLayout(_pWaves);
    pWavesGrid->addWidget(pLabel1, 0, 0, Qt::AlignHCenter);
    pWavesGrid->addWidget(pLabel2, 1, 0, Qt::AlignHCenter);
    pWavesGrid->addWidget(pLabel3, 2, 0, Qt::AlignHCenter);
    pWavesGrid->addWidget(pLabel4, 3, 0, Qt::AlignHCenter);
    pWavesGrid->addWidget(pLabel5, 4, 0, Qt::AlignHCenter);

    QGridLayout* pPreviewGrid = new QGridLayout(pPreviewBox);
    pPreviewGrid->addWidget(_pWaves);

    QGroupBox* pCountBox = new QGroupBox(this);
    QLabel* pCountLabel = new QLabel(QStringLiteral("Waves:"), pCountBox);
    QSlider* pSlider = new QSlider(Qt::Horizontal, pCountBox);
    // Each page click moves the slider by exactly one wave.
    pSlider->setPageStep(1);
    pSlider->setRange(1, 10);
    pSlider->setTickInterval(1);
    pSlider->setTickPosition(QSlider::TicksBothSides);
    // QSlider clamps this value to 1 to 10, so a stored count outside that range shows at the
    // nearer end.
    pSlider->setValue(_pWaves->waveCount());
    // Connected only now, so that neither the range nor the stored count
    // replaces the preview's sources.
    connect(pSlider, SIGNAL(valueChanged(const int&)), this, SLOT(slotSlider(const int&)));

    QGridLayout* pCountGrid = new QGridLayout(pCountBox);
    pCountGrid->addWidget(pCountLabel, 0, 0);
    pCountGrid->addWidget(pSlider, 0, 1);

    QDialogButtonBox* pButtons = new QDialogButtonBox(this);
    pButtons->addButton(QDialogButtonBox::Cancel);
    pButtons->addButton(QDialogButtonBox::Ok);

    QPushButton* pCancel = pButtons->button(QDialogButtonBox::Cancel);
    pCancel->setIcon(QApplication::style()->standardIcon(QStyle::SP_DialogCancelButton));
    connect(pCancel, SIGNAL(clicked()), this, SLOT(reject()));

    QPushButton* pOk = pButtons->button(QDialogButtonBox::Ok);
    pOk->setIcon(QApplication::style()->standardIcon(QStyle::SP_DialogOkButton));
    // OK goes through slotOk so that the count is saved before the dialog closes.
    connect(pOk, SIGNAL(clicked()), this, SLOT(slotOk()));

    QGridLayout* pDialogGrid = new QGridLayout(this);
    pDialogGrid->addWidget(pPreviewBox);
    pDialogGrid->addWidget(pCountBox);
    pDialogGrid->addWidget(pButtons);
}

Calyte3F::~Calyte3F()
{
    // Withdrawn here, so a later preview no longer gives way to this dialog.
    _pWaves->setRunning3F(false);
}

void Calyte3F::slotOk()
{
    // The preview already holds the slider's count, so saving it here is what keeps that count for
    // later runs.
    _pWaves->saveSettings();
    accept();
}

void Calyte3F::slotSlider(const int& _iValue)
{
    _pWaves->setWaveCount(_iValue);
}
