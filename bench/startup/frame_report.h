#pragma once
// The start-up children's common part: an application that times every paint event
// it delivers and reports, on stdout, the moment the first frame of the window is
// done ("FRAME <monotonic seconds> <ms the frame's paint took>": the window's first
// expose or update request that painted it has returned, so its pixels are out) and,
// for the tool, the paints that followed.
#include <QApplication>
#include <QWindow>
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
        if (type != QEvent::Paint && type != QEvent::UpdateRequest && type != QEvent::Expose)
            return QApplication::notify(receiver, e);
        const double t0 = monotonicSeconds();
        const bool r = QApplication::notify(receiver, e);
        const double ms = (monotonicSeconds() - t0) * 1000;
        if (type == QEvent::Paint) {
            if (m_framed) {
                ++paints;
                if (ms > maxPaintMs) {
                    maxPaintMs = ms;
                    // The widget's class, and its parent's for a part of a control.
                    slowest = QString::fromLatin1(receiver->metaObject()->className());
                    if (receiver->parent())
                        slowest += QLatin1String(" in ") + QString::fromLatin1(receiver->parent()->metaObject()->className());
                }
            } else if (receiver->isWidgetType() && static_cast<QWidget *>(receiver)->window() == m_window) {
                m_painted = true;
            }
            return r;
        }
        // The window's paints reach the screen when its expose or update request that
        // painted them returns (the first one comes with the expose, not with the
        // first update request, which may find nothing to paint yet).
        const bool ofWindow = receiver == m_window || (m_window && receiver == m_window->windowHandle());
        if (!ofWindow)
            return r;
        if (!m_framed && m_painted) {
            m_framed = true;
            std::printf("FRAME %.6f %.3f\n", monotonicSeconds(), ms);
            std::fflush(stdout);
            if (m_then)
                QMetaObject::invokeMethod(this, [this] { m_then(); }, Qt::QueuedConnection);
        } else if (m_framed && ms > maxFrameMs) {
            maxFrameMs = ms;
        }
        return r;
    }

    int paints = 0;
    double maxPaintMs = 0, maxFrameMs = 0;
    QString slowest;

private:
    QWidget *m_window = nullptr;
    std::function<void()> m_then;
    bool m_framed = false;
    bool m_painted = false;
};

} // namespace bench
