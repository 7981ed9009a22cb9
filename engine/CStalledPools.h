#ifndef CSTALLEDPOOLS_H
#define CSTALLEDPOOLS_H

#include <QRunnable>
#include <QThreadPool>

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

// The frame pools that could not finish, and the pause in trying new ones
// that follows, for the whole process: the system refuses threads to the
// process, not to one wave source, so every source, a new one as much as an
// old one, keeps to the same pause.
//
// A pool whose thread the system refused never finishes (Qt still counts the
// thread as busy) and cannot be deleted: its destructor would wait for ever.
// Such a pool is kept here with its runnables; it holds no thread. While one
// is kept, a new pool is tried only once a pause has passed: one second,
// doubled at each further stall in a row, up to 64 s. A kept pool that does
// finish is released at the next try of any source. At most kMaxPools are
// kept; while that many are, no pool is tried until one of them finishes,
// and the sources draw their bands on their own thread.
class CStalledPools
{
public:
    using Runnables = std::vector<std::unique_ptr<QRunnable>>;

    static constexpr std::size_t kMaxPools = 8;
    // The pause's longest: one second doubled this many times (64 s).
    static constexpr unsigned kMaxPauseDoublings = 6;

    // The one record of the process. It is never destroyed, not even at exit.
    static CStalledPools& instance();

    CStalledPools(const CStalledPools&) = delete;
    CStalledPools& operator=(const CStalledPools&) = delete;

    // Releases every kept pool that has finished, then tells whether a frame
    // may run its bands on a new pool now. If so, a place to keep that pool is
    // held for it until poolFinished() or setAside().
    bool tryPool();
    // The pool tried has finished (or was never made); its place is given back.
    void poolFinished();
    // The pool tried did not finish in time: it is kept in its held place,
    // with the runnables it may still hold, and the pause starts. Needs no
    // memory and cannot fail.
    void setAside(std::unique_ptr<QThreadPool> _pPool, Runnables _vRunnables) noexcept;

    // For the tests: the state, and an end to the pause as if its time had
    // passed (its seconds would add up to minutes before the bound is reached).
    std::size_t keptPools() const;
    bool isPaused() const;
    std::chrono::milliseconds pauseLeft() const;
    void endPause();

private:
    using Clock = std::chrono::steady_clock;

    // The runnables are declared first, so they outlive the pool.
    struct SKeptPool
    {
        Runnables vRunnables;
        std::unique_ptr<QThreadPool> pPool;
    };

    CStalledPools() = default;
    ~CStalledPools() = default;

    void releaseFinished();
    bool pausedAt(Clock::time_point _now) const;

    mutable std::mutex _mutex;
    std::array<SKeptPool, kMaxPools> _aKept;
    std::size_t _uKept = 0;       // _aKept[0, _uKept) hold pools
    std::size_t _uHeld = 0;       // places held by pools being tried
    unsigned _uStallsInARow = 0;
    Clock::time_point _pauseEnd;
};

#endif // CSTALLEDPOOLS_H
