#pragma once
// A small HTTP client over libcurl: one request per call, the body streamed to the
// caller as it arrives. It knows nothing about what it fetches.
//
// Only http and https addresses are fetched (redirects included); anything else
// (file:, ftp:, ...) is refused before a connection is made.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

namespace qv {

enum class HttpAccess {
    Direct,      // no proxy, whatever the environment says
    Configured,  // the system's proxy settings (http_proxy, https_proxy, no_proxy, ...)
};

// Time limits in milliseconds; 0 means no limit.
struct HttpTimeouts {
    int connectMs = 0;  // name look-up and TCP connect
    int sendMs = 0;     // sending the request
    int receiveMs = 0;  // longest wait for the next bytes of the response
};

struct HttpRequest {
    QString url;
    QByteArray agent;                  // User-Agent
    HttpAccess access = HttpAccess::Configured;
    bool fresh = true;                 // bypass caches (Cache-Control/Pragma: no-cache)
    HttpTimeouts open;                 // until the response head has arrived
    int readReceiveMs = 0;             // wait limit while the body is read; 0: open.receiveMs
    int totalMs = 0;                   // the whole request; 0: none
    const std::atomic<bool> *cancel = nullptr;  // set from another thread to abandon
};

struct HttpHead {
    long status = 0;
    qint64 length = -1;  // announced body length, -1 when not announced
};

enum class HttpOutcome {
    Complete,    // the whole body arrived (as long as announced, when announced)
    NotOpened,   // no response head: bad address, refused, unreachable, timed out
    Refused,     // the head handler declined the response
    Stopped,     // the body handler asked to stop
    Failed,      // the body broke off: timed out, cut short, connection lost
    Cancelled,   // the cancel flag was set
};

struct HttpResult {
    HttpOutcome outcome = HttpOutcome::NotOpened;
    HttpHead head;
    qint64 received = 0;  // body bytes handed to the body handler
    QString error;        // the client's own text when something went wrong
};

// Called once when the final response head has arrived (after redirects); return
// false to refuse the response.
using HttpHeadHandler = std::function<bool(const HttpHead &head)>;
// Called for each piece of the body; return false to stop.
using HttpBodyHandler = std::function<bool(const char *data, qint64 size)>;

HttpResult httpFetch(const HttpRequest &request, const HttpHeadHandler &onHead,
                     const HttpBodyHandler &onBody);

const char *httpOutcomeName(HttpOutcome outcome);

// Loads the HTTP library now rather than at the first request (httpFetch does it
// then, once per process), for a caller with other work to do before that request:
// called on a thread of its own, the load goes on beside that work. Safe from any
// thread; a library that cannot be loaded is reported by the first request.
void httpPrepare();

} // namespace qv
