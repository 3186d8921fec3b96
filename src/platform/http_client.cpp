#include "platform/http_client.h"

#include <QList>

#include <curl/curl.h>
#include <cstdlib>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <type_traits>

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSocketReadBytes = 256 * 1024;

// libcurl, loaded at the first request rather than with the program: it and the
// libraries it brings cost every start of the window about 10 ms, and the window needs
// it only for the update check, which runs after its first frame.
struct CurlLibrary {
    // decltype takes the function types from the curl header without referring to the functions
    // themselves, so the program needs no link to libcurl. A function added here also needs its
    // symbol line in curl().
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_multi_init) multi_init = nullptr;
    decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&curl_multi_perform) multi_perform = nullptr;
    decltype(&curl_multi_info_read) multi_info_read = nullptr;
    decltype(&curl_multi_poll) multi_poll = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    QString error;  // why it could not be loaded; empty when it was
};

// libcurl and the libraries it brings (TLS, HTTP/2, IDN, ...) resolve their symbols
// among themselves first: looked up through the program's libraries first (Qt, ICU,
// glib, ...), where they are never found, each of their many thousand bindings (they
// are all made at load) walks every one of those libraries in vain, which costs more
// than loading them. Their calls into libc find the one libc all share. Sanitizer
// builds keep the usual order, as their run-time must interpose libc's calls, and so
// does a program started with a preloaded library (an allocator, a memory profiler):
// bound past it, libcurl would free with libc what the preloaded allocator gave.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QV_SANITIZED 1
#endif
#endif
int curlOpenFlags()
{
#ifdef QV_SANITIZED
    return RTLD_LAZY | RTLD_LOCAL;
#else
    const char *preload = std::getenv("LD_PRELOAD");
    return RTLD_LAZY | RTLD_LOCAL | (preload && *preload ? 0 : RTLD_DEEPBIND);
#endif
}

const CurlLibrary &curl()
{
    static const CurlLibrary library = [] {
        CurlLibrary l;
        void *handle = dlopen("libcurl.so.4", curlOpenFlags());
        if (!handle) {
            l.error = QStringLiteral("the HTTP library could not be loaded (%1)").arg(QString::fromLocal8Bit(dlerror()));
            return l;
        }
        auto symbol = [handle](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
            return fn != nullptr;
        };
        const bool complete = true
            && symbol(l.global_init, "curl_global_init")
            && symbol(l.easy_init, "curl_easy_init")
            && symbol(l.easy_cleanup, "curl_easy_cleanup")
            && symbol(l.easy_setopt, "curl_easy_setopt")
            && symbol(l.easy_getinfo, "curl_easy_getinfo")
            && symbol(l.easy_strerror, "curl_easy_strerror")
            && symbol(l.multi_init, "curl_multi_init")
            && symbol(l.multi_cleanup, "curl_multi_cleanup")
            && symbol(l.multi_add_handle, "curl_multi_add_handle")
            && symbol(l.multi_remove_handle, "curl_multi_remove_handle")
            && symbol(l.multi_perform, "curl_multi_perform")
            && symbol(l.multi_info_read, "curl_multi_info_read")
            && symbol(l.multi_poll, "curl_multi_poll")
            && symbol(l.slist_append, "curl_slist_append")
            && symbol(l.slist_free_all, "curl_slist_free_all");
        if (!complete) {
            l = CurlLibrary{};
            l.error = QStringLiteral("the HTTP library is too old");
            return l;
        }
        l.global_init(CURL_GLOBAL_DEFAULT);
        return l;
    }();
    return library;
}

// Part milliseconds are dropped: 1.9 ms counts as 1.
long long msSince(Clock::time_point t, Clock::time_point now)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - t).count();
}

// State shared between the transfer loop and libcurl's callbacks (all on one thread).
struct Transfer {
    CURL *easy = nullptr;
    // Both handlers are borrowed from the caller of httpFetch and stay valid because that call
    // does not return before the transfer is over. An empty handler accepts everything.
    const HttpHeadHandler *onHead = nullptr;
    const HttpBodyHandler *onBody = nullptr;
    HttpResult result;

    bool connected = false;       // a connection is up for the current request
    bool headDone = false;        // the final response head has arrived
    bool refused = false;         // the head handler declined it
    bool stopped = false;         // the body handler asked to stop
    long pendingStatus = 0;       // status line of the response being read
    bool pendingLocation = false; // that response names a redirect target
    // Moved forward by the prereq, header and body callbacks; the loop measures the idle limits
    // from here.
    Clock::time_point lastActivity;

    // Returns false when the response is declined.
    bool finishHead()
    {
        // Set before the handler is asked, so that the handler is not called a second time, even
        // after it refused.
        headDone = true;
        curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.head.status);
        curl_off_t length = -1;
        // libcurl reports -1 for an unknown length; a failed query is treated the same way, so 0
        // stands for an announced empty body.
        if (curl().easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
            length = -1;
        result.head.length = length < 0 ? -1 : qint64(length);
        if (*onHead && !(*onHead)(result.head)) {
            refused = true;
            return false;
        }
        return true;
    }
};

// libcurl calls this once a connection is ready and just before it sends a request, redirected
// ones included. From here on the idle limit applies; earlier the connect and total limits are in
// charge.
int onPrereq(void *clientp, char *, char *, int, int)
{
    auto *t = static_cast<Transfer *>(clientp);
    t->connected = true;
    t->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// Receives one header line per call. Returning anything but the number of bytes given makes
// libcurl abort the transfer.
size_t onHeaderLine(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *t = static_cast<Transfer *>(userdata);
    const size_t n = size * count;
    t->lastActivity = Clock::now();
    // Wraps libcurl's buffer without copying it, so the line must not be kept after this call.
    const QByteArray line = QByteArray::fromRawData(buffer, qsizetype(n));
    if (line.startsWith("HTTP/")) {
        // A new response begins (an interim one, a redirect or the final one).
        t->pendingStatus = 0;
        t->pendingLocation = false;
        // "HTTP/1.1 302 Found" splits into three parts, and the second gives a pendingStatus of
        // 302. A line without a second part leaves it at 0, which counts as neither interim nor
        // redirect.
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2)
            t->pendingStatus = parts.at(1).toLong();
        return n;
    }
    // Header names ignore case, so the comparison does too. The name and its colon take 9
    // characters, and the line must be longer than that.
    if (line.size() > 9 && qstrnicmp(line.constData(), "location:", 9) == 0) {
        t->pendingLocation = true;
        return n;
    }
    // The blank line closes a head. A 100 or a 302 with a location is passed over because another
    // response follows, while a 304 without a location is taken as final and goes to the head
    // handler.
    if (line == "\r\n" || line == "\n") {
        const long s = t->pendingStatus;
        const bool interim = s >= 100 && s < 200;
        const bool redirect = s >= 300 && s < 400 && t->pendingLocation;
        if (!interim && !redirect && !t->headDone && !t->finishHead())
            return 0;  // aborts the transfer
    }
    return n;
}

size_t onBodyData(char *data, size_t size, size_t count, void *userdata)
{
    auto *t = static_cast<Transfer *>(userdata);
    const size_t n = size * count;
    t->lastActivity = Clock::now();
    // Body data can turn up before a head was recognised; the handler must still be asked before
    // it gets any bytes.
    if (!t->headDone && !t->finishHead())
        return CURL_WRITEFUNC_ERROR;
    // Here 0 equals the number of bytes given, so libcurl does not take it as an error.
    if (n == 0)
        return 0;
    if (*t->onBody && !(*t->onBody)(data, qint64(n))) {
        // libcurl will report just a write error, so this flag is what later tells a requested
        // stop from a real failure.
        t->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // Counted after the handler accepted the piece: if it takes 1000 bytes and then stops on the
    // next 500, received stays at 1000.
    t->result.received += qint64(n);
    return n;
}

} // namespace

// Returns string literals, which the caller must not free; a value outside the enumeration gives
// "?".
const char *httpOutcomeName(HttpOutcome outcome)
{
    switch (outcome) {
    case HttpOutcome::Complete: return "complete";
    case HttpOutcome::NotOpened: return "not opened";
    case HttpOutcome::Refused: return "refused";
    case HttpOutcome::Stopped: return "stopped";
    case HttpOutcome::Failed: return "failed";
    case HttpOutcome::Cancelled: return "cancelled";
    }
    return "?";
}

void httpPrepare()
{
    curl();
}

HttpResult httpFetch(const HttpRequest &request, const HttpHeadHandler &onHead,
                     const HttpBodyHandler &onBody)
{
    Transfer t;
    if (!curl().error.isEmpty()) {
        t.result.error = curl().error;
        return t.result;
    }
    t.onHead = &onHead;
    t.onBody = &onBody;

    CURL *easy = curl().easy_init();
    CURLM *multi = easy ? curl().multi_init() : nullptr;
    if (!easy || !multi) {
        if (easy)
            curl().easy_cleanup(easy);
        t.result.error = QStringLiteral("the HTTP client could not be set up");
        return t.result;
    }
    t.easy = easy;

    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray url = request.url.toUtf8();
    curl_slist *headers = nullptr;
    if (request.fresh) {
        headers = curl().slist_append(headers, "Cache-Control: no-cache");
        headers = curl().slist_append(headers, "Pragma: no-cache");
    }

    curl().easy_setopt(easy, CURLOPT_URL, url.constData());
    curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl().easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    // The socket is read this much at a time (libcurl's default is 16 KiB): a firmware
    // image of tens of MiB then takes a few hundred reads and turns of the loop below,
    // not thousands. The body handler still gets pieces of at most 16 KiB.
    curl().easy_setopt(easy, CURLOPT_BUFFERSIZE, long(kSocketReadBytes));
    if (!request.agent.isEmpty())
        curl().easy_setopt(easy, CURLOPT_USERAGENT, request.agent.constData());
    if (request.access == HttpAccess::Direct)
        curl().easy_setopt(easy, CURLOPT_PROXY, "");  // overrides the proxy environment
    if (headers)
        curl().easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (request.open.connectMs > 0)
        curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(request.open.connectMs));
    curl().easy_setopt(easy, CURLOPT_PREREQFUNCTION, onPrereq);
    curl().easy_setopt(easy, CURLOPT_PREREQDATA, &t);
    curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl().easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBodyData);
    curl().easy_setopt(easy, CURLOPT_WRITEDATA, &t);

    curl().multi_add_handle(multi, easy);

    // The request goes out in one small write, so the send and the receive limit
    // together bound the wait for the response head once connected.
    const long long headWait = (request.open.sendMs > 0 || request.open.receiveMs > 0)
                                   ? std::max(request.open.sendMs, request.open.receiveMs)
                                   : 0;
    const long long bodyWait = request.readReceiveMs > 0 ? request.readReceiveMs : request.open.receiveMs;
    const Clock::time_point start = Clock::now();
    t.lastActivity = start;

    bool cancelled = false;
    QString ownError;
    CURLcode code = CURLE_OK;
    bool finished = false;
    for (;;) {
        int running = 0;
        if (curl().multi_perform(multi, &running) != CURLM_OK) {
            ownError = QStringLiteral("the HTTP client failed");
            break;
        }
        int queued = 0;
        while (CURLMsg *msg = curl().multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                finished = true;
                code = msg->data.result;
            }
        }
        if (finished || running == 0)
            break;
        if (request.cancel && request.cancel->load()) {
            cancelled = true;
            break;
        }
        const Clock::time_point now = Clock::now();
        long long waitMs = 1000;
        if (request.totalMs > 0) {
            const long long left = request.totalMs - msSince(start, now);
            if (left <= 0) {
                ownError = QStringLiteral("Operation timed out after %1 milliseconds").arg(request.totalMs);
                break;
            }
            waitMs = std::min(waitMs, left);
        }
        const long long idleLimit = t.headDone ? bodyWait : headWait;
        if (t.connected && idleLimit > 0) {
            const long long left = idleLimit - msSince(t.lastActivity, now);
            if (left <= 0) {
                ownError = QStringLiteral("No data received for %1 milliseconds").arg(idleLimit);
                break;
            }
            waitMs = std::min(waitMs, left);
        }
        if (request.cancel)
            waitMs = std::min(waitMs, 50LL);
        curl().multi_poll(multi, nullptr, 0, int(std::max(waitMs, 1LL)), nullptr);
    }

    HttpResult &r = t.result;
    if (cancelled) {
        r.outcome = HttpOutcome::Cancelled;
        r.error = QStringLiteral("cancelled");
    } else if (!finished) {
        r.outcome = t.headDone ? HttpOutcome::Failed : HttpOutcome::NotOpened;
        r.error = ownError;
    } else if (code == CURLE_OK) {
        // A body without any data and a head that never passed the header callback
        // (a response without headers cannot happen over HTTP/1.x, but be sure).
        if (!t.headDone && !t.finishHead())
            r.outcome = HttpOutcome::Refused;
        else
            r.outcome = HttpOutcome::Complete;
    } else if (t.refused) {
        r.outcome = HttpOutcome::Refused;
    } else if (t.stopped) {
        r.outcome = HttpOutcome::Stopped;
    } else {
        r.outcome = t.headDone ? HttpOutcome::Failed : HttpOutcome::NotOpened;
        r.error = QString::fromLocal8Bit(errorBuffer[0] ? errorBuffer : curl().easy_strerror(code));
    }

    curl().multi_remove_handle(multi, easy);
    curl().multi_cleanup(multi);
    curl().easy_cleanup(easy);
    curl().slist_free_all(headers);
    return r;
}

} // namespace qv
