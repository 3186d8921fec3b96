#pragma once
// The start-up children's common part: an application that times every paint event
// it delivers and reports, on stdout, the moment the first frame of the window is
// done ("FRAME <monotonic seconds>") and, for the tool, the paints that followed.
#include <QApplication>
#include <QMetaObject>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <functional>

namespace bench {

inline double monotonicSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    // The window whose first paint marks the first frame; `then` runs right after it.
    void watch(QWidget *window, std::function<void()> then)
    {
        m_window = window;
        m_then = std::move(then);
    }

    bool notify(QObject *receiver, QEvent *e) override
    {
        const QEvent::Type type = e->type();
        if (type != QEvent::Paint && type != QEvent::UpdateRequest)
            return QApplication::notify(receiver, e);
        const double t0 = monotonicSeconds();
        const bool r = QApplication::notify(receiver, e);
        const double ms = (monotonicSeconds() - t0) * 1000;
        if (type == QEvent::Paint) {
            if (m_framed) {
                ++paints;
                if (ms > maxPaintMs) {
                    maxPaintMs = ms;
                    slowest = receiver->metaObject()->className();
                }
            }
            if (!m_framed && receiver == m_window) {
                m_framed = true;
                // Queued: runs once this frame has been composed and flushed.
                QMetaObject::invokeMethod(this, [this] {
                    std::printf("FRAME %.6f\n", monotonicSeconds());
                    std::fflush(stdout);
                    if (m_then)
                        m_then();
                }, Qt::QueuedConnection);
            }
        } else if (m_framed && receiver == m_window && ms > maxFrameMs) {
            maxFrameMs = ms;
        }
        return r;
    }

    int paints = 0;
    double maxPaintMs = 0, maxFrameMs = 0;
    const char *slowest = "";

private:
    QWidget *m_window = nullptr;
    std::function<void()> m_then;
    bool m_framed = false;
};

} // namespace bench
