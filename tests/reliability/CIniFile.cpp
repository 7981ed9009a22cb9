/*
 * Writes, reads and removes the settings file beside the test executable, either as raw bytes or
 * through a settings object made fresh for each call.
 */
#include "CIniFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

QString CIniFile::path()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Calyte.ini");
}

bool CIniFile::write(const QByteArray& _text)
{
    static int s_iWrites = 0;
    QFile file(path());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The file is already truncated when a short write or failed flush returns false.
    if (file.write(_text) != qint64(_text.size()) || !file.flush())
        return false;
    // One counter for the whole process: the nth write is stamped n seconds after a fixed base.
    const QDateTime stamp(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return file.setFileTime(stamp.addSecs(++s_iWrites), QFileDevice::FileModificationTime);
}

QByteArray CIniFile::read()
{
    QFile file(path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QVariant CIniFile::value(const QString& _sKey)
{
    const QSettings settings(path(), QSettings::IniFormat);
    return settings.value(_sKey);
}

void CIniFile::remove()
{
    if (QFileInfo(path()).isDir())
        QDir(path()).removeRecursively();
    else
        QFile::remove(path());
}
