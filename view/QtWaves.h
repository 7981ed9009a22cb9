#ifndef QTWAVES_H
#define QTWAVES_H

#include "QtWidget.h"

#include <QString>
#include <QVariantMap>

#include <vector>

class CCosTable;
class CWave;

// The wave view: the cosine table, the wave sources and the settings file
// that holds their number and the running flags of the three window kinds.
class QtWaves : public QtWidget
{
    Q_OBJECT

public:
    // A count above this gives the view this many sources; the settings file keeps
    // the larger count until a later save writes the view's count. Beyond it the
    // OR of the sources' colours is white nearly everywhere, while every further
    // source costs 28 MB of tables at 1920 x 1080 and its share of every frame.
    static constexpr int kMaxWaves = 32;

    // How long a settings write that clashed with another process is made
    // again while a window of the process is shown (on Windows a reader that
    // has the file open makes the write fail). Such a clash lasts
    // milliseconds; 200 ms outlasts a run of them, and a virus scanner's look
    // at the new file, yet the window that waits on it does not freeze for
    // long. A value whose write is given up is kept and goes with this view's
    // next write.
    static constexpr int kWriteRetryMs = 200;
    // How long the writes made once every window of the process is gone (the
    // flags written on the way out, with any value kept from before, such as
    // the count chosen with OK) are made again, all of them together: the
    // process only lingers, unseen, and a reader that holds the file for
    // seconds does not cost the user's choice. A file held longer loses them.
    static constexpr int kFinalWriteRetryMs = 5000;

    explicit QtWaves(QWidget* _pParent);
    ~QtWaves() override;

    // Replaces every source by _iCount new ones (0 when negative, at most
    // kMaxWaves). Sources whose tables cannot be allocated are left out.
    void setWaveCount(const int& _iCount);
    int waveCount() const;

    void nextFrame() override;

    // Every call opens the settings file anew and closes it before returning,
    // so other processes see each write at once and nothing read is cached
    // here; only values whose write was given up are kept, for the next one.
    void loadSettings();
    void saveSettings();
    void setRunning1F(const bool& _bRunning);
    void setRunning2F(const bool& _bRunning);
    void setRunning3F(const bool& _bRunning);
    bool isRunning1F();
    bool isRunning3F();

    // Read-only access for the shell and the tests.
    const std::vector<CWave*>& waves() const { return _vWaves; }
    const QString& iniFile() const { return _sIniFile; }

protected:
    void resizeEvent(QResizeEvent* _pEvent) override;
    void showEvent(QShowEvent* _pEvent) override;

private:
    void deleteWaves();
    void setRunning(const QString& _sKey, const bool& _bRunning);
    bool isRunning(const QString& _sKey);
    // Writes the key, with every value whose write was given up before.
    void writeSetting(const QString& _sKey, const QVariant& _vValue);

    QString _sIniFile;
    CCosTable* _pCosTable;
    std::vector<CWave*> _vWaves;
    // Values whose write was given up, written with the next one.
    QVariantMap _mUnwritten;
    // Whether this view's window has been shown: its writes once no window
    // is shown any more are those of the way out.
    bool _bShown = false;
};

#endif // QTWAVES_H
