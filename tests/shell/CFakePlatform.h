#ifndef CFAKEPLATFORM_H
#define CFAKEPLATFORM_H

#include "CPlatform.h"

#include <QStringList>

#include <functional>

// Stands in for the host system beneath the windows in the unit tests: every
// call answers as the test has set it up and is written to a log.
class CFakePlatform
{
public:
    // A native message as the stand-in reads it: the host system's message id.
    struct CMessage
    {
        unsigned int uMessage;
    };
    static constexpr unsigned int kDestroy = 0x0002;
    static constexpr unsigned int kSysCommand = 0x0112;
    // The event type under which the tests hand such messages in.
    static constexpr const char* kEventType = "fake";

    static bool bSetParentResult;
    static bool bClientRectResult;
    static CPlatform::CRect rect;
    static QStringList slCalls;
    // Called inside every announcement, with the announced state.
    static std::function<void(bool)> onScreenSaverRunning;

    static void reset();
};

#endif // CFAKEPLATFORM_H
