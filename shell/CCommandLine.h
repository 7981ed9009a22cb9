#ifndef CCOMMANDLINE_H
#define CCOMMANDLINE_H

#include <QStringList>

// The host's command line, reduced to the one run it asks for: the switch is
// the first argument, lower-cased and compared whole, so "/S" and "/P" count
// and anything with more attached (such as "/s1") does not.
class CCommandLine
{
public:
    enum class Run { Saver, Preview, Settings };

    // _slArguments as the application object leaves it: entry 0 is the program.
    explicit CCommandLine(const QStringList& _slArguments);

    Run run() const { return _eRun; }

    // The preview's host window: 0 when it is missing or is not a decimal
    // 32-bit integer (0 names no window, so the preview has no host then).
    int handle() const { return _iHandle; }

private:
    Run _eRun = Run::Settings;
    int _iHandle = 0;
};

#endif // CCOMMANDLINE_H
