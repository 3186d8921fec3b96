#pragma once
// The start-up children's common part: an application that times every paint event
// it delivers and reports, on stdout, the moment the first frame of the window is
// done ("FRAME <monotonic seconds> <ms the frame's paint took> <CPU seconds so far>":
// the window's first expose or update request that painted it has returned, so its
// pixels are out) and, for the tool, the paints that followed; "RSS <KiB>" for the
// resident memory of the idle window, "IDLE <CPU ms> <seconds>" for the CPU time an
// idle window took. "SETTLED <CPU seconds> <peak resident KiB> <ms after the first
// frame>" when the window is settled: the start-up work after the first frame is done,
// which is taken to be once the process has used less than 2 ms of CPU in 250 ms. What
// the child does after its first frame (`watch`) waits for that.
#include <QApplication>
#include <QWindow>
#include <QMetaObject>
#include <QWidget>

#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <sys/resource.h>

namespace bench {

inline double monotonicSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

inline double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The process's peak resident memory so far (VmHWM).
inline long peakResidentKiB()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

inline long residentKiB()
{
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * 4;
}

// Runs the event loop for `ms` (the window stays live meanwhile).
inline void settle(int ms = 0)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QCoreApplication::processEvents();
}

// The window's resident memory once it has been left alone for a second.
inline void reportIdleMemory()
{
    settle(1000);
    std::printf("RSS %ld\n", residentKiB());
    std::fflush(stdout);
}

// The CPU time the process takes while left alone for `seconds`.
inline void reportIdleCpu(int seconds)
{
    const double before = processCpuSeconds();
    settle(seconds * 1000);
    std::printf("IDLE %.3f %d\n", (processCpuSeconds() - before) * 1000, seconds);
    std::fflush(stdout);
}

// "--idle S" among the arguments: S, else 0.
inline int idleSeconds(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--idle")
            return std::atoi(argv[i + 1]);
    return 0;
}

class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    // The window whose first paint marks the first frame; `then` runs once it has settled.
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
                m_paintedSinceFrame = true;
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
            std::printf("FRAME %.6f %.3f %.6f\n", monotonicSeconds(), ms, processCpuSeconds());
            std::fflush(stdout);
            QMetaObject::invokeMethod(this, [this] { watchSettling(); }, Qt::QueuedConnection);
        } else if (m_framed) {
            if (ms > maxFrameMs)
                maxFrameMs = ms;
            if (m_paintedSinceFrame) {
                m_paintedSinceFrame = false;
                ++frames;
                lastFrameEnd = monotonicSeconds();
            }
        }
        return r;
    }

    // Shows a page with `show` and waits for the frame that paints it: milliseconds
    // from the call to that frame's end (what a person waits for), -1 if none came.
    double timeShowing(const std::function<void()> &show)
    {
        const int before = frames;
        const double t0 = monotonicSeconds();
        show();
        while (frames == before && monotonicSeconds() - t0 < 2)
            settle(1);
        return frames == before ? -1 : (lastFrameEnd - t0) * 1000;
    }

    int paints = 0;
    double maxPaintMs = 0, maxFrameMs = 0;
    QString slowest;
    // Frames of the window with paints in them after the first, and when the last ended.
    int frames = 0;
    double lastFrameEnd = 0;

private:
    // Samples the process's CPU time every 25 ms from the first frame on; settled at
    // the start of the first 250 ms that used less than 2 ms (at most 20 s).
    void watchSettling()
    {
        const double frameAt = monotonicSeconds();
        auto *timer = new QTimer(this);
        auto samples = std::make_shared<std::vector<std::pair<double, double>>>();
        samples->emplace_back(frameAt, processCpuSeconds());
        connect(timer, &QTimer::timeout, this, [this, timer, samples, frameAt] {
            const double now = monotonicSeconds();
            const double cpu = processCpuSeconds();
            samples->emplace_back(now, cpu);
            // The earliest sample at least 250 ms back.
            size_t i = samples->size() - 1;
            while (i > 0 && now - samples->at(i).first < 0.25)
                --i;
            const bool quiet = now - samples->at(i).first >= 0.25 && cpu - samples->at(i).second < 0.002;
            if (!quiet && now - frameAt < 20)
                return;
            timer->stop();
            timer->deleteLater();
            std::printf("SETTLED %.6f %ld %.1f\n", samples->at(i).second, peakResidentKiB(),
                        (samples->at(i).first - frameAt) * 1000);
            std::fflush(stdout);
            if (m_then)
                m_then();
        });
        timer->start(25);
    }

    bool m_paintedSinceFrame = false;
    QWidget *m_window = nullptr;
    std::function<void()> m_then;
    bool m_framed = false;
    bool m_painted = false;
};

} // namespace bench
