#include "Calyte1F.h"

#include "CPlatform.h"

#include <QCoreApplication>

quint8 Calyte1F::_ucMoveCount = 0;

Calyte1F::Calyte1F(QWidget* parent)
    : QtWaves(parent)
{
    setRunning1F(true);
    CPlatform::setScreenSaverRunning(true);
}

Calyte1F::~Calyte1F()
{
    // Withdrawn in the reverse order of the announcements.
    CPlatform::setScreenSaverRunning(false);
    setRunning1F(false);
}

void Calyte1F::mousePressEvent(QMouseEvent*)
{
    close();
}

void Calyte1F::mouseMoveEvent(QMouseEvent*)
{
    const quint8 ucBefore = _ucMoveCount;
    _ucMoveCount = quint8(ucBefore + 1u);
    // Eleven moves are allowed: a mouse settling on the desk does not end the run.
    if (ucBefore > 10u)
        close();
}

void Calyte1F::keyPressEvent(QKeyEvent*)
{
    close();
}

void Calyte1F::closeEvent(QCloseEvent*)
{
    QCoreApplication::quit();
}
