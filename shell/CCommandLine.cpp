#include "CCommandLine.h"

CCommandLine::CCommandLine(const QStringList& _slArguments)
{
    const QString sSwitch = _slArguments.size() <= 1 ? QString() : _slArguments.at(1).toLower();
    if (sSwitch == QLatin1String("/s")) {
        _eRun = Run::Saver;
    } else if (sSwitch == QLatin1String("/p")) {
        _eRun = Run::Preview;
        // "/p" as the last argument leaves the handle at 0 rather than reading
        // past the end of the list.
        if (_slArguments.size() > 2)
            _iHandle = _slArguments.at(2).toInt();
    }
}
