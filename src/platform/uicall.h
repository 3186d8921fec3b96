#pragma once
// Synchronous calls from worker threads into objects that live on the UI thread.
// The device table, TcpInfoList, RetryInfo and the connection state table are only
// ever touched on the UI thread; workers reach them through runOnUi().
//
// Unlike a plain blocking queued call, a call can be abandoned: when the owner is
// shutting down (the UI thread may be waiting for this very worker to end), the
// worker stops waiting and the queued call is dropped instead of run later.
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace qv {

// Returns true when fn ran; false when the call was abandoned because stop became true.
template <typename Fn>
bool runOnUi(QObject *context, const std::atomic<bool> &stop, Fn &&fn)
{
    if (QThread::currentThread() == context->thread()) {
        fn();
        return true;
    }
    struct Call {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool cancelled = false;
    };
    auto call = std::make_shared<Call>();
    std::function<void()> body = std::forward<Fn>(fn);
    QMetaObject::invokeMethod(context, [call, body]() {
        std::lock_guard<std::mutex> lock(call->m);
        if (call->cancelled)
            return;
        body();
        call->done = true;
        call->cv.notify_all();
    }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(call->m);
    while (!call->done) {
        if (stop.load()) {
            call->cancelled = true;
            return false;
        }
        call->cv.wait_for(lock, std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace qv
