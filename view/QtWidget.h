#ifndef QTWIDGET_H
#define QTWIDGET_H

#include <QSize>
#include <QWidget>

class QImage;
class QPaintEvent;
class QResizeEvent;
class QTimer;

// Base of every animated view: owns the picture and the 40 ms frame timer,
// asks the derived class for one frame per tick and paints the picture.
class QtWidget : public QWidget
{
    Q_OBJECT

public:
    explicit QtWidget(QWidget* _pParent);
    ~QtWidget() override;

    QSize minimumSizeHint() const override;

    // Three and a half by two and a half logical inches, in truncating integer
    // arithmetic: the multiplication comes first.
    static QSize minimumSizeForDpi(const int& _iDpiX, const int& _iDpiY);

    // The frame step; the frame timer calls it through slotTimer.
    virtual void nextFrame() = 0;

    // Read-only view of the picture, for the shell's and the tests' checks.
    const QImage& image() const { return *_pImage; }

signals:
    void drawEvent(QImage* _pImage);

protected:
    void paintEvent(QPaintEvent* _pEvent) override;
    void resizeEvent(QResizeEvent* _pEvent) override;

    // Same object for the view's whole life: the wave sources keep pointers to it.
    QImage* _pImage;

private slots:
    void slotTimer();

private:
    QTimer* _pTimer;
};

#endif // QTWIDGET_H
