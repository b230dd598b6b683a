#pragma once

#include <QElapsedTimer>
#include <QObject>

// Watches the program's input as a whole: tells when the operator does something (a key, the
// mouse, one of the program's windows activated) and when the program goes out of sight (every
// window minimized or hidden, the application hidden), so that what is kept for the operator's
// sake (a database session) can follow the operator's presence. Installed once, on the
// application; it sees each event before its window does and lets every event pass.
class OperatorActivity : public QObject
{
    Q_OBJECT
public:
    explicit OperatorActivity(QObject *parent = nullptr);

    // Input that follows other input within this time is not told again: mouse moves come by
    // the hundred.
    static constexpr int kQuietMs = 250;

signals:
    void active();
    void away();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void tellActive();
    static bool outOfSight();

    QElapsedTimer m_lastTold;
};
