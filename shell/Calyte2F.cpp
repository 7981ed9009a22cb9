#include "Calyte2F.h"

#include "CPlatform.h"

#include <QTimer>

Calyte2F::Calyte2F(const int& _iHandle, QWidget* parent)
    : QtWaves(parent)
{
    setRunning2F(true);

    // The host's window keeps the foreground and the keyboard: the preview
    // only shows inside it.
    setAttribute(Qt::WA_ShowWithoutActivating);

    const bool bPlaced = CPlatform::setParent(winId(), _iHandle);
    CPlatform::CRect rect;
    const bool bRect = CPlatform::clientRect(_iHandle, &rect);
    _bEmbedded = bPlaced && bRect && rect.right > rect.left && rect.bottom > rect.top;
    // A failed query leaves the rectangle unfilled: nothing to take then.
    if (_bEmbedded) {
        move(QPoint(rect.left, rect.top));
        resize(QSize(rect.right - rect.left, rect.bottom - rect.top));
    }

    QTimer* pTimer = new QTimer(this);
    pTimer->start(1000);
    connect(pTimer, SIGNAL(timeout()), this, SLOT(slotTimer()));
}

Calyte2F::~Calyte2F()
{
    setRunning2F(false);
}

bool Calyte2F::nativeEvent(const QByteArray& eventType, void* message, long*)
{
    if (!message)
        return false;
    // Messages arrive while the native window is still being created (and
    // after it is gone); winId() would then create it anew, re-entering the
    // creation under way. internalWinId() never creates: 0 until it exists.
    switch (CPlatform::messageOf(eventType.constData(), message, internalWinId())) {
    case CPlatform::Message::Destroy:
    case CPlatform::Message::SysCommand:
        close();
        return true;
    case CPlatform::Message::Other:
        break;
    }
    return false;
}

void Calyte2F::slotTimer()
{
    if (isRunning1F()) {
        close();
        return;
    }
    if (isRunning3F())
        close();
}
