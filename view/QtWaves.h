#ifndef QTWAVES_H
#define QTWAVES_H

#include "QtWidget.h"

#include <QString>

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
    // again (on Windows a reader that has the file open makes the write fail).
    // Such a clash lasts milliseconds; 200 ms outlasts a run of them, and a
    // virus scanner's look at the new file, yet a window that waits on it, as
    // one whose flag is written on its way out does, does not freeze for long.
    // A file held longer loses the write, as one that refuses writes does.
    static constexpr int kWriteRetryMs = 200;

    explicit QtWaves(QWidget* _pParent);
    ~QtWaves() override;

    // Replaces every source by _iCount new ones (0 when negative, at most
    // kMaxWaves). Sources whose tables cannot be allocated are left out.
    void setWaveCount(const int& _iCount);
    int waveCount() const;

    void nextFrame() override;

    // Every call opens the settings file anew and closes it before returning,
    // so other processes see each write at once and nothing is cached here.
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

private:
    void deleteWaves();
    void setRunning(const QString& _sKey, const bool& _bRunning);
    bool isRunning(const QString& _sKey);

    QString _sIniFile;
    CCosTable* _pCosTable;
    std::vector<CWave*> _vWaves;
};

#endif // QTWAVES_H
