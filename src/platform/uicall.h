#pragma once
// Calls from worker threads into objects that live on the UI thread: runOnUi and
// callAndWait wait for the call, postCall does not. The device table, TcpInfoList,
// RetryInfo and the connection state table are only ever touched on the UI thread;
// workers reach them through runOnUi().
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

#if defined(__SANITIZE_THREAD__)
#define QV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_THREAD_SANITIZER 1
#endif
#endif

namespace qv {

// A queued call is handed to the receiving thread under the lock of Qt's posted-event
// list: whatever the sender wrote before posting (the call's captured values, the
// slot object itself) is complete when the receiver runs it. Qt as the distribution
// ships it is not built with ThreadSanitizer, which therefore cannot see that lock.
// In such a build a lock of our own, visible to it, stands for Qt's: the sender holds
// it while the call is made and posted, the receiver takes it before it reads
// anything of the call. Other builds rely on Qt's lock alone.
namespace handover {
#ifdef QV_THREAD_SANITIZER
inline std::mutex lock;
struct Sending {
    std::lock_guard<std::mutex> held{lock};
};
inline void received()
{
    std::lock_guard<std::mutex> taken(lock);
}
#else
struct Sending {};
inline void received() {}
#endif
} // namespace handover

// fn runs later on context's thread; fn is moved into the call. For calls from
// worker threads: use this rather than a bare queued invokeMethod.
template <typename Fn>
void postCall(QObject *context, Fn &&fn)
{
    [[maybe_unused]] const handover::Sending sending;
    QMetaObject::invokeMethod(
        context,
        [f = std::forward<Fn>(fn)]() mutable {
            handover::received();
            f();
        },
        Qt::QueuedConnection);
}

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
    postCall(context, [call, body] {
        std::lock_guard<std::mutex> lock(call->m);
        if (call->cancelled)
            return;
        body();
        call->done = true;
        call->cv.notify_all();
    });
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

// fn runs on context's thread while the calling worker waits for it, however long.
template <typename Fn>
void callAndWait(QObject *context, Fn &&fn)
{
    static const std::atomic<bool> never{false};
    runOnUi(context, never, std::forward<Fn>(fn));
}

} // namespace qv
