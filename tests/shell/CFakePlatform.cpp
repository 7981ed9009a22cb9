/*
 * Implements the CPlatform calls for the unit tests. Each call appends a line to slCalls and
 * answers from static fields that the test sets beforehand. reset() puts every field, the hook and
 * the running state back to their defaults. setScreenSaverRunning calls onScreenSaverRunning
 * before it stores the new state.
 */
#include "CFakePlatform.h"

#include <cstring>

bool CFakePlatform::bSetParentResult = false;
bool CFakePlatform::bClientRectResult = false;
CPlatform::CRect CFakePlatform::rect;
QStringList CFakePlatform::slCalls;
std::function<void(bool)> CFakePlatform::onScreenSaverRunning;

namespace {
// Written only by setScreenSaverRunning and reset(), read by screenSaverRunning(); it is local to
// this file, so tests reach it only through those calls.
bool g_bRunning = false;
}

void CFakePlatform::reset()
{
    bSetParentResult = false;
    bClientRectResult = false;
    rect = CPlatform::CRect();
    slCalls.clear();
    onScreenSaverRunning = nullptr;
    g_bRunning = false;
}

bool CPlatform::setParent(std::uintptr_t _uChild, std::intptr_t _iHost)
{
    CFakePlatform::slCalls << QStringLiteral("setParent %1 %2").arg(_uChild).arg(_iHost);
    return CFakePlatform::bSetParentResult;
}

bool CPlatform::clientRect(std::intptr_t _iHost, CRect* _pRect)
{
    CFakePlatform::slCalls << QStringLiteral("clientRect %1").arg(_iHost);
    // On a false answer *_pRect is left as the caller had it.
    if (!CFakePlatform::bClientRectResult)
        return false;
    *_pRect = CFakePlatform::rect;
    return true;
}

bool CPlatform::setScreenSaverRunning(bool _bRunning)
{
    CFakePlatform::slCalls << QStringLiteral("setScreenSaverRunning %1").arg(_bRunning);
    // The hook runs before g_bRunning changes, so screenSaverRunning() inside it still returns the
    // previous state.
    if (CFakePlatform::onScreenSaverRunning)
        CFakePlatform::onScreenSaverRunning(_bRunning);
    g_bRunning = _bRunning;
    return true;
}

bool CPlatform::screenSaverRunning()
{
    return g_bRunning;
}

CPlatform::Message CPlatform::messageOf(const char* _pEventType, void* _pMessage, std::uintptr_t _uOwnWindow)
{
    // The real platform plugin's own messages (on Windows every message of the
    // window comes through here) are not the stand-in's to read.
    if (std::strcmp(_pEventType, CFakePlatform::kEventType) != 0)
        return Message::Other;
    // Logged only after the event type matches, so messages of any other type leave slCalls
    // unchanged.
    CFakePlatform::slCalls << QStringLiteral("messageOf %1").arg(_uOwnWindow);
    switch (static_cast<const CFakePlatform::CMessage*>(_pMessage)->uMessage) {
    case CFakePlatform::kDestroy:
        return Message::Destroy;
    case CFakePlatform::kSysCommand:
        return Message::SysCommand;
    default:
        return Message::Other;
    }
}
