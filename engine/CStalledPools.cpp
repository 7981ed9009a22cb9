#include "CStalledPools.h"

#include <algorithm>
#include <utility>

CStalledPools& CStalledPools::instance()
{
    // Deliberately never deleted: at exit a kept pool that cannot finish
    // would make the record's destructor wait for ever.
    static CStalledPools* const pRecord = new CStalledPools;
    return *pRecord;
}

bool CStalledPools::tryPool()
{
    const std::lock_guard<std::mutex> lock(_mutex);
    releaseFinished();
    if (_uKept + _uHeld >= kMaxPools || pausedAt(Clock::now()))
        return false;
    ++_uHeld;
    return true;
}

void CStalledPools::poolFinished()
{
    const std::lock_guard<std::mutex> lock(_mutex);
    --_uHeld;
    _uStallsInARow = 0;
}

void CStalledPools::setAside(std::unique_ptr<QThreadPool> _pPool, Runnables _vRunnables) noexcept
{
    const std::lock_guard<std::mutex> lock(_mutex);
    --_uHeld;
    SKeptPool& kept = _aKept[_uKept++];
    kept.vRunnables = std::move(_vRunnables);
    kept.pPool = std::move(_pPool);

    const unsigned uDoublings = std::min(_uStallsInARow, kMaxPauseDoublings);
    _pauseEnd = Clock::now() + std::chrono::seconds(1 << uDoublings);
    ++_uStallsInARow;
}

std::size_t CStalledPools::keptPools() const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return _uKept;
}

bool CStalledPools::isPaused() const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return pausedAt(Clock::now());
}

std::chrono::milliseconds CStalledPools::pauseLeft() const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    const Clock::time_point now = Clock::now();
    if (!pausedAt(now))
        return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(_pauseEnd - now);
}

void CStalledPools::endPause()
{
    const std::lock_guard<std::mutex> lock(_mutex);
    _pauseEnd = Clock::now();
}

void CStalledPools::releaseFinished()
{
    for (std::size_t i = 0; i < _uKept;) {
        SKeptPool& kept = _aKept[i];
        if (!kept.pPool->waitForDone(0)) {
            ++i;
            continue;
        }
        // The pool first, whose destructor ends its threads; then the runnables.
        kept.pPool.reset();
        Runnables().swap(kept.vRunnables);
        --_uKept;
        std::swap(kept, _aKept[_uKept]);
    }
}

bool CStalledPools::pausedAt(Clock::time_point _now) const
{
    // A pool that was only late has finished and is gone: no pause for it.
    return _uKept > 0 && _now < _pauseEnd;
}
