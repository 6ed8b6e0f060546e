#pragma once
// Input that reaches the window while a connection attempt blocks the GUI
// thread must not act once the attempt has enabled the buttons. While the
// quarantine is in force, an application event filter swallows the operator's
// clicks, keys, wheel, touch and context-menu requests; finish() delivers all
// input still pending, into the filter, before it removes the filter.

#include <QObject>

class InputQuarantine : public QObject {
public:
    InputQuarantine() = default;
    ~InputQuarantine() override;

    // At the start of the attempt.
    void begin();
    // At the end of the identification, before any control changes or a box
    // opens: drops the input that arrived meanwhile. Does nothing when not
    // begun.
    void finish();
    bool active() const { return m_active; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void remove();

    bool m_active = false;
};
