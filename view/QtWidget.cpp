#include "QtWidget.h"

#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QTimer>

#include <utility>

QtWidget::QtWidget(QWidget* _pParent)
    : QWidget(_pParent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    _pImage = new QImage(width(), height(), QImage::Format_ARGB32);
    // A paint before the first frame must not show whatever the allocator left.
    _pImage->fill(Qt::black);

    _pTimer = new QTimer(this);
    setCursor(Qt::BlankCursor);
    setAttribute(Qt::WA_MouseTracking);

    // Connected by signature here, while the object is still a QtWidget: a
    // derived class with a slot of the same name does not take the timer over.
    connect(_pTimer, SIGNAL(timeout()), this, SLOT(slotTimer()));
    _pTimer->start(40);
}

QtWidget::~QtWidget()
{
    delete _pImage;
}

QSize QtWidget::minimumSizeHint() const
{
    return minimumSizeForDpi(logicalDpiX(), logicalDpiY());
}

QSize QtWidget::minimumSizeForDpi(const int& _iDpiX, const int& _iDpiY)
{
    const qint32 iWidth = (qint32(_iDpiX) * 35) / 10;
    const qint32 iHeight = (qint32(_iDpiY) * 25) / 10;
    return QSize(iWidth, iHeight);
}

void QtWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(QPointF(0.0, 0.0), *_pImage);
}

void QtWidget::resizeEvent(QResizeEvent*)
{
    const int iWidth = width();
    const int iHeight = height();

    if (iWidth < 1 || iHeight < 1) {
        // No pixels to keep; the picture stays empty until a real size comes.
        *_pImage = QImage();
        return;
    }
    if (_pImage->isNull()) {
        // Scaling an empty picture gives an empty one again: start afresh, black.
        QImage image(iWidth, iHeight, QImage::Format_ARGB32);
        image.fill(Qt::black);
        *_pImage = std::move(image);
        return;
    }
    if (_pImage->size() == QSize(iWidth, iHeight))
        return;

    *_pImage = _pImage->scaled(iWidth, iHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void QtWidget::slotTimer()
{
    nextFrame();
    update();
}
