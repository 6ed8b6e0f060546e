#pragma once
// Helpers shared by the suites: watching modal boxes, listing the simulated
// kit as a USB port, and waiting for events with generous bounds.

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "link/discovery.h"
#include "app/mainwindow.h"
#include "sim/simkit.h"

struct SeenBox {
    QString title;
    QString text;
};

// Records every modal message box that opens and closes it with OK, so no test
// hangs on a box. whileOpen runs first, inside the box's own event loop.
class BoxWatcher : public QObject {
public:
    BoxWatcher()
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }
    QList<SeenBox> boxes;
    std::function<void()> whileOpen;

    QMessageBox *openBox() const { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); }
    void closeOpenBox()
    {
        if (auto *box = openBox())
            box->button(QMessageBox::Ok)->click();
    }

private:
    void poll()
    {
        auto *box = openBox();
        if (!box || box == m_lastSeen)
            return;
        boxes.append({box->windowTitle(), box->text()});
        m_lastSeen = box;
        if (whileOpen) {
            m_timer.stop();
            whileOpen();
            m_timer.start();
        }
        box->button(QMessageBox::Ok)->click();
    }
    QPointer<QMessageBox> m_lastSeen;
    QTimer m_timer;
};

// A window whose port enumeration lists *ports at the moment of each attempt,
// and whose Exit leaves the test's event loop alone.
// The benchmarks leave it hidden, so painting does not count in their figures.
inline std::unique_ptr<MainWindow> testWindow(const QList<PortEntry> *ports, bool shown = true)
{
    auto window = std::make_unique<MainWindow>([ports] { return *ports; });
    window->setEndMainLoop([] {});
    if (shown)
        window->show();
    return window;
}

// Waits until the attempt under way has ended, in a connection or not (a
// failure box is closed by a BoxWatcher meanwhile).
inline bool attemptEnded(MainWindow &window, int timeoutMs = 30000)
{
    return QTest::qWaitFor([&] { return window.link().phase() != LinkPhase::Attempting; }, timeoutMs);
}

// The link's worker has returned, so its port is closed.
inline bool portClosed(MainWindow &window)
{
    return QTest::qWaitFor([&] { return window.link().workerFinished(); }, 10000);
}

inline PortEntry simPort(const sim::SimKit &kit, const QString &serial = "NI4711")
{
    return {QString::fromStdString(kit.slavePath()), "simulated kit", serial};
}

// A window over a list of ports, with a recorder of the boxes it shows. A
// suite derives from it, makes the window in init() and drops it in
// cleanup(), so each test starts with a fresh one.
struct WindowFixture {
    void makeWindow(QList<PortEntry> list = {})
    {
        ports = std::move(list);
        boxes = std::make_unique<BoxWatcher>();
        window = testWindow(&ports);
    }
    void dropWindow()
    {
        window.reset();
        boxes.reset();
    }
    PanelWidgets &w() { return window->widgets(); }
    // Autoconnect by the button; true once the attempt has ended.
    bool autoconnect()
    {
        w().BtnAutoConnect->click();
        return attemptEnded(*window);
    }
    // Autoconnect by the button, with the kit as the only port.
    bool connectTo(const sim::SimKit &kit)
    {
        ports = {simPort(kit)};
        return autoconnect() && window->link().running();
    }

    QList<PortEntry> ports;
    std::unique_ptr<BoxWatcher> boxes;
    std::unique_ptr<MainWindow> window;
};

// Entries of a folder, such as /proc/self/fd or /proc/self/task.
inline int entriesIn(const char *dir)
{
    return int(QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// Waits for the kit's record to satisfy pred while the GUI thread goes on
// serving events (the timer and the worker's window changes run there).
template <class Pred>
bool waitForRecord(const sim::SimKit &kit, Pred pred, int timeoutMs = 10000)
{
    return QTest::qWaitFor([&] { return pred(kit.received()); }, timeoutMs);
}

// The command lines the kit received, without their line feeds.
inline std::vector<std::string> texts(const sim::SimKit &kit) { return kit.receivedTexts(); }

inline std::vector<std::string> textsOf(const std::vector<sim::ReceivedLine> &record)
{
    std::vector<std::string> out;
    for (const auto &line : record)
        out.push_back(line.text);
    return out;
}

inline int countOf(const std::vector<std::string> &lines, const std::string &text)
{
    return int(std::count(lines.begin(), lines.end(), text));
}
