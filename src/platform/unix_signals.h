#pragma once

#include <QObject>

#include <array>
#include <csignal>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (the terminal or the session going away)
// into a Qt signal delivered by the event loop, so the program can end in order
// (exit backups first) instead of dying mid-copy. A SIGHUP ignored from the
// start, as under nohup, stays ignored.
class TerminationSignals final : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    // Puts back what each signal did before.
    ~TerminationSignals() override;

Q_SIGNALS:
    void terminationRequested();

private:
    void readSignal();

    QSocketNotifier* m_notifier = nullptr;
    std::array<struct sigaction, 3> m_previous{};
    bool m_installed = false;
};
