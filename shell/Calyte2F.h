#ifndef CALYTE2F_H
#define CALYTE2F_H

#include "QtWaves.h"

// The preview, drawn inside the host's preview pane. It gives way within a
// second to a running full-screen saver or settings dialog, and closes when
// the host destroys its window or sends it a system command.
class Calyte2F : public QtWaves
{
    Q_OBJECT

public:
    Calyte2F(const int& _iHandle, QWidget* parent);
    ~Calyte2F() override;

    // True when the window lies inside the host window and covers a client
    // area of at least one pixel each way. Without that the preview has
    // nowhere to draw and must not be shown as a window of its own.
    bool isEmbedded() const { return _bEmbedded; }

protected:
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

private slots:
    void slotTimer();

private:
    bool _bEmbedded = false;
};

#endif // CALYTE2F_H
