#ifndef CALYTE1F_H
#define CALYTE1F_H

#include "QtWaves.h"

// The full-screen saver window, one per screen. Any key or button press, or
// the twelfth mouse move over all of them together, ends the run.
class Calyte1F : public QtWaves
{
    Q_OBJECT

public:
    explicit Calyte1F(QWidget* parent = nullptr);
    ~Calyte1F() override;

protected:
    void mousePressEvent(QMouseEvent* _pEvent) override;
    void mouseMoveEvent(QMouseEvent* _pEvent) override;
    void keyPressEvent(QKeyEvent* _pEvent) override;
    void closeEvent(QCloseEvent* _pEvent) override;

private:
    // Shared by every full-screen window of the process and never reset, so a
    // mouse that drifts across screens still ends the run.
    static quint8 _ucMoveCount;

    friend class tst_Calyte1F;
};

#endif // CALYTE1F_H
