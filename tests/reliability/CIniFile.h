#ifndef CINIFILE_H
#define CINIFILE_H

#include <QByteArray>
#include <QString>
#include <QVariant>

// The settings file next to the test executable, written and read by hand.
class CIniFile
{
public:
    static QString path();

    // Writes _text as the whole file. The framework takes a file of the same
    // size and modification time as unchanged, so every write gets a
    // modification time of its own.
    static bool write(const QByteArray& _text);

    // The file's bytes; empty when it cannot be read.
    static QByteArray read();

    // One key as a fresh settings object reads it (invalid when missing).
    static QVariant value(const QString& _sKey);

    // Removes the file, or a directory standing in its place.
    static void remove();
};

#endif // CINIFILE_H
