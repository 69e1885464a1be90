#include "engine/clock.h"

QDateTime SystemClock::now() const
{
    // Cut to whole seconds as a moment: setting the time of day again could
    // pick the other of two moments in the hour that a fall-back repeats.
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::LocalTime);
}

QDateTime ManualClock::now() const
{
    const std::lock_guard lock(m_mutex);
    return m_now;
}

void ManualClock::set(const QDateTime& when)
{
    const std::lock_guard lock(m_mutex);
    m_now = when;
}

void ManualClock::advanceSeconds(qint64 seconds)
{
    const std::lock_guard lock(m_mutex);
    m_now = m_now.addSecs(seconds);
}
