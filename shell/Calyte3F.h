#ifndef CALYTE3F_H
#define CALYTE3F_H

#include <QDialog>

class QtWaves;

// The settings dialog: a live preview with the credits over it, the wave
// count slider, and OK (store the count) and Cancel.
class Calyte3F : public QDialog
{
    Q_OBJECT

public:
    explicit Calyte3F(QWidget* parent = nullptr);
    ~Calyte3F() override;

private slots:
    void slotOk();
    void slotSlider(const int& _iValue);

private:
    QtWaves* _pWaves;
};

#endif // CALYTE3F_H
