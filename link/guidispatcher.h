#pragma once
// The one way the link worker gets a window change done: the job is queued to
// the GUI thread (jobs run in the order asked), and the worker waits for its
// result in short slices that ask whether to give up (kill, the end of the
// program). When that comes first the worker stops waiting and the result is dropped; the
// job never touches the worker's stack, so it may still run later without
// harm. The GUI thread never waits for the worker.

#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class GuiDispatcher {
public:
    enum class Wait { UntilKill, EvenAfterKill };

    // giveUp(wait) is asked between the slices of every wait.
    GuiDispatcher(QObject *guiContext, std::function<bool(Wait)> giveUp)
        : m_context(guiContext), m_giveUp(std::move(giveUp))
    {
    }

    template <class R>
    std::optional<R> call(std::function<R()> job, Wait wait = Wait::UntilKill)
    {
        auto slot = std::make_shared<Slot<R>>();
        QMetaObject::invokeMethod(
            m_context,
            [slot, job = std::move(job)] {
                R value = job();
                std::lock_guard lock(slot->mutex);
                slot->value = std::move(value);
                slot->done.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(slot->mutex);
        while (!slot->value) {
            if (m_giveUp(wait))
                return std::nullopt;
            slot->done.wait_for(lock, std::chrono::milliseconds(20));
        }
        return slot->value;
    }

    // For jobs without a result: true once the job has run.
    bool run(std::function<void()> job, Wait wait = Wait::UntilKill)
    {
        return call<bool>([job = std::move(job)] { job(); return true; }, wait).has_value();
    }

private:
    template <class R>
    struct Slot {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<R> value;
    };

    QObject *m_context;
    std::function<bool(Wait)> m_giveUp;
};
