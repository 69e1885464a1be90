#include "engine/clock.h"

QDateTime SystemClock::now() const
{
    QDateTime current = QDateTime::currentDateTime();
    current.setTime(QTime(current.time().hour(), current.time().minute(), current.time().second()));
    return current;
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
