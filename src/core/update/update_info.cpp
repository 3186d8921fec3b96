#include "core/update/update_info.h"

#include "platform/settings.h"
#include "platform/trace.h"

#include <cstring>

namespace qv {

namespace {

// The description is a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxDescriptionBytes = 1 << 20;

// Probe limits: the session's (connect, send, receive) while the address is opened,
// then the read's.
// The probe's limits: a slow but working link (a phone hotspot with a few hundred
// milliseconds of round trip) passes them; a server that never finishes its answer is
// given up at the total deadline, however steadily it drips.
constexpr int kProbeConnectMs = 3000;
constexpr int kProbeOpenMs = 3000;
constexpr int kProbeReadMs = 2000;
constexpr int kProbeTotalMs = 8000;

QString withoutLineFeeds(QString s)
{
    s.remove(QLatin1Char('\n'));
    return s;
}

// One piece as read: the stored value of its setting, if it names one.
void takeLine(const char *line, UpdateValues *v)
{
    static const char *const kKeys[] = {"Date =", "Version =", "RX_PathName =",
                                        "RX_Size =", "TX_PathName =", "TX_Size ="};
    int key = -1;
    for (int i = 0; i < 6; ++i) {
        if (std::strstr(line, kKeys[i])) {
            key = i;
            break;
        }
    }
    if (key < 0)
        return;
    // The value starts two characters after the first '=' and runs to the end of
    // the piece; it never starts past the end.
    const char *eq = std::strchr(line, '=');
    const size_t len = std::strlen(line);
    const size_t from = size_t(eq - line) + 2;
    const QString value = from <= len ? QString::fromLatin1(line + from, qsizetype(len - from)) : QString();
    switch (key) {
    case 0: v->ReleaseDate = value; break;
    case 1:
        v->LatestVersion = withoutLineFeeds(value);
        v->LatestBuild = v->LatestVersion.right(6);
        break;
    case 2: v->RxImageUrl = withoutLineFeeds(value); break;
    case 3: v->RxImageSize = value; break;
    case 4: v->TxImageUrl = withoutLineFeeds(value); break;
    case 5: v->TxImageSize = value; break;
    }
}

} // namespace

UpdateContext UpdateContext::fromSettings()
{
    UpdateContext c;
    c.updateHost = settings::updateHost();
    c.probeUrl = settings::probeUrl();
    c.timeouts.downloadTotalMs = settings::downloadDeadlineSeconds() * 1000;
    return c;
}

QString UpdateInfoUrl(const QString &host)
{
    return QLatin1String("http://") + host + QLatin1String("/QXR05/updateinfoQXR05.txt");
}

QString PackageIniUrl(const QString &host)
{
    return QLatin1String("http://") + host + QLatin1String("/QXR05/UpdateInfoQXR05.ini");
}

void ParseUpdateInfo(const QByteArray &raw, UpdateValues *values)
{
    QByteArray text = raw;
    text.replace("\r\n", "\n");
    constexpr qsizetype kPiece = 127;
    char line[kPiece + 1];
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype n = 0;
        while (n < kPiece && pos < text.size()) {
            const char c = text.at(pos++);
            line[n++] = c;
            if (c == '\n')
                break;
        }
        line[n] = '\0';  // a NUL inside the piece ends it early, as for a C string
        takeLine(line, values);
    }
}

long long BuildNumberValue(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    long long value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        if (value < 100000000000000000LL)
            value = value * 10 + (c.unicode() - '0');
    }
    return negative ? -value : value;
}

bool IsNewerBuild(const QString &packageBuildNumber, const QString &latestBuild)
{
    return BuildNumberValue(packageBuildNumber) < BuildNumberValue(latestBuild);
}

bool CheckNetConnection(const QString &probeUrl, const std::atomic<bool> *cancel)
{
    HttpRequest rq;
    rq.url = probeUrl;
    rq.agent = "Connection Check";
    rq.access = HttpAccess::Direct;
    rq.fresh = true;
    rq.open = HttpTimeouts{kProbeConnectMs, kProbeOpenMs, kProbeOpenMs};
    rq.readReceiveMs = kProbeReadMs;
    rq.totalMs = kProbeTotalMs;
    rq.cancel = cancel;
    // Any response with a body shows that the network works; one piece is enough.
    const HttpResult r = httpFetch(rq, {}, [](const char *, qint64) { return false; });
    if (r.outcome == HttpOutcome::NotOpened || r.outcome == HttpOutcome::Cancelled) {
        trace("InternetOpenUrl failed.\n");
        return false;
    }
    if (r.received > 0 || r.outcome == HttpOutcome::Stopped) {
        trace("Net ok\n");
        return true;
    }
    trace("Net Timeout\n");
    return false;
}

bool GetUpdateInfo(const UpdateContext &context, UpdateValues *values, const std::atomic<bool> *cancel)
{
    HttpRequest rq;
    rq.url = UpdateInfoUrl(context.updateHost);
    rq.agent = "Get vorn KZT407 version";
    rq.access = HttpAccess::Configured;
    rq.fresh = true;
    rq.open = context.timeouts.info;
    rq.totalMs = context.timeouts.infoTotalMs;
    rq.cancel = cancel;
    QByteArray body;
    bool tooLarge = false;
    const HttpResult r = httpFetch(
        rq, [](const HttpHead &h) { return h.status >= 200 && h.status < 300; },
        [&](const char *data, qint64 size) {
            if (body.size() + size > kMaxDescriptionBytes) {
                tooLarge = true;
                return false;
            }
            body.append(data, size);
            return true;
        });
    if (r.outcome != HttpOutcome::Complete) {
        trace("GetUpdateInfo: %s (status %ld%s%s)\n", httpOutcomeName(r.outcome), r.head.status,
              r.error.isEmpty() ? "" : ", ", qPrintable(r.error));
        if (tooLarge)
            trace("GetUpdateInfo: description larger than %lld bytes\n", kMaxDescriptionBytes);
        return false;
    }
    ParseUpdateInfo(body, values);
    return true;
}

} // namespace qv
