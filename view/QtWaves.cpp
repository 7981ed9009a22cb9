#include "QtWaves.h"

#include "CCosTable.h"
#include "CWave.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTemporaryFile>
#include <QThread>
#include <QTime>
#include <QVariant>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

namespace {

const QString kWaveKey = QStringLiteral("Wave");

// Whether the file's folder takes a new file. The framework's write needs it
// twice: its lock file and the new copy that is renamed over the file are both
// made beside the file, so a writable file in a folder that refuses new files
// can never be written. Tried by making one, as the framework does: on
// Windows a folder's read-only attribute says nothing of this, and QFileInfo
// does not read access lists.
bool folderTakesNewFiles(const QString& _sFile)
{
    QTemporaryFile probe(_sFile + QStringLiteral(".XXXXXX"));
    return probe.open();
}

// Whether any window of the process is still shown.
bool anyWindowShown()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [](const QWidget* _pWindow) { return _pWindow->isVisible(); });
}

// The time the writes of the process's way out have taken: they share one
// budget. It starts at the first such write, and starts anew once one
// succeeds or a window is shown again.
QElapsedTimer g_finalRetrying;

} // namespace

// On Windows the framework replaces the file by renaming a new copy over it,
// which fails while any other process has the file open, if only to read it
// (a preview polling the flags, or another writer testing whether it may
// write): only the settings object's status tells. Such a clash passes, so
// the write is made again every 10 ms, for kWriteRetryMs while a window is
// shown and for kFinalWriteRetryMs once every window is gone. A file or
// folder that refuses writes is left alone at once.
void QtWaves::writeSetting(const QString& _sKey, const QVariant& _vValue)
{
    _mUnwritten.insert(_sKey, _vValue);
    const bool bFinal = _bShown && !anyWindowShown();
    QElapsedTimer shortRetrying;
    QElapsedTimer& retrying = bFinal ? g_finalRetrying : shortRetrying;
    const int iBudgetMs = bFinal ? kFinalWriteRetryMs : kWriteRetryMs;
    // The budget counts the tries themselves, the first one included.
    if (!retrying.isValid())
        retrying.start();
    for (bool bFirst = true;; bFirst = false) {
        {
            QSettings settings(_sIniFile, QSettings::IniFormat, parent());
            for (auto it = _mUnwritten.cbegin(); it != _mUnwritten.cend(); ++it)
                settings.setValue(it.key(), it.value());
            settings.sync();
            if (settings.status() == QSettings::NoError) {
                _mUnwritten.clear();
                if (bFinal)
                    g_finalRetrying.invalidate();
                return;
            }
            if (settings.status() != QSettings::AccessError || !settings.isWritable())
                return;
        }
        if ((bFirst && !folderTakesNewFiles(_sIniFile)) || retrying.hasExpired(iBudgetMs))
            return;
        QThread::msleep(10);
    }
}

QtWaves::QtWaves(QWidget* _pParent)
    : QtWidget(_pParent)
    , _sIniFile(QCoreApplication::applicationDirPath() + QStringLiteral("/Calyte.ini"))
{
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    qsrand(static_cast<uint>(QTime::currentTime().msecsSinceStartOfDay()));
QT_WARNING_POP

    _pCosTable = new CCosTable;
    loadSettings();
}

QtWaves::~QtWaves()
{
    deleteWaves();
    delete _pCosTable;
}

void QtWaves::deleteWaves()
{
    for (CWave*& pWave : _vWaves) {
        delete pWave;
        pWave = nullptr;
    }
    _vWaves.clear();
}

void QtWaves::setWaveCount(const int& _iCount)
{
    deleteWaves();

    const int iCount = qBound(0, _iCount, kMaxWaves);
    _vWaves.reserve(std::size_t(iCount));
    try {
        for (int i = 0; i < iCount; ++i) {
            std::unique_ptr<CWave> pWave(new CWave(_pImage, _pCosTable));
            _vWaves.push_back(pWave.release());
        }
    } catch (const std::bad_alloc&) {
        // Keep the sources that fit; the list holds only live ones.
    }
}

int QtWaves::waveCount() const
{
    return static_cast<int>(_vWaves.size());
}

void QtWaves::nextFrame()
{
    _pImage->fill(Qt::black);
    for (CWave* const pWave : _vWaves)
        pWave->advance();
    emit drawEvent(_pImage);
}

void QtWaves::resizeEvent(QResizeEvent* _pEvent)
{
    QtWidget::resizeEvent(_pEvent);
    for (CWave* const pWave : _vWaves) {
        try {
            pWave->init();
        } catch (const std::bad_alloc&) {
            // The source is left without tables and draws nothing until the
            // next resize sets it up again.
        }
    }
}

void QtWaves::showEvent(QShowEvent* _pEvent)
{
    QtWidget::showEvent(_pEvent);
    _bShown = true;
    g_finalRetrying.invalidate();
}

void QtWaves::loadSettings()
{
    if (!QFile::exists(_sIniFile)) {
        setWaveCount(2);
        return;
    }
    int iCount = 0;
    {
        QSettings settings(_sIniFile, QSettings::IniFormat, parent());
        // A number outside 32 bits is no count: converted straight to int it
        // would wrap into an arbitrary one (99999999999 gives 1215752191).
        const qlonglong llCount = settings.value(kWaveKey, QVariant()).toLongLong();
        if (llCount >= std::numeric_limits<qint32>::min() && llCount <= std::numeric_limits<qint32>::max())
            iCount = static_cast<int>(llCount);
    }
    setWaveCount(iCount);
}

void QtWaves::saveSettings()
{
    writeSetting(kWaveKey, QVariant(qint32(waveCount())));
}

void QtWaves::setRunning(const QString& _sKey, const bool& _bRunning)
{
    // The write that creates the file always carries the wave count.
    if (!QFile::exists(_sIniFile))
        saveSettings();
    writeSetting(_sKey, QVariant(_bRunning));
}

bool QtWaves::isRunning(const QString& _sKey)
{
    const QSettings settings(_sIniFile, QSettings::IniFormat, parent());
    return settings.value(_sKey, QVariant()).toBool();
}

void QtWaves::setRunning1F(const bool& _bRunning) { setRunning(QStringLiteral("1F"), _bRunning); }
void QtWaves::setRunning2F(const bool& _bRunning) { setRunning(QStringLiteral("2F"), _bRunning); }
void QtWaves::setRunning3F(const bool& _bRunning) { setRunning(QStringLiteral("3F"), _bRunning); }
bool QtWaves::isRunning1F() { return isRunning(QStringLiteral("1F")); }
bool QtWaves::isRunning3F() { return isRunning(QStringLiteral("3F")); }
