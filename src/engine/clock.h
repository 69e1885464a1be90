#pragma once

#include <QDateTime>

#include <mutex>

// The one source of "now" for the engine, so tests can drive time by hand.
class Clock
{
public:
    virtual ~Clock() = default;
    // Local date and time, whole seconds.
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock
{
public:
    QDateTime now() const override;
};

// A clock that moves only when told to. The worker's jobs read it while the
// test thread moves it, hence the lock.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(const QDateTime& start) : m_now(start) {}
    QDateTime now() const override;
    void set(const QDateTime& when);
    void advanceSeconds(qint64 seconds);

private:
    mutable std::mutex m_mutex;
    QDateTime m_now;
};
