/*
 * Takes one download offer from Asking through Downloading and Done to Closed, announcing each new
 * text and state by signal. yes() does the whole download on the calling thread, while
 * beginDownload() and finishDownload() bracket a download that runs elsewhere. The UpdateState is
 * shared with the caller: its NewerFirmwareFound flag must be set for a download to begin, and it
 * is cleared when the download ends or the offer is declined.
 */
#include "gui/pages/download_offer.h"

#include "core/printable_text.h"

namespace qv {

DownloadOffer::DownloadOffer(UpdateState *state, const UpdateContext &context, UserNotice *notice,
                             QObject *parent)
    : QObject(parent), m_state(state), m_context(context), m_notice(notice)
{
    // Nothing can be connected yet, so this textChanged reaches nobody; a window has to read
    // text() for its first text.
    setText(QLatin1String("Found the latest firmware ") + printableText(state->values.LatestVersion)
                + QLatin1String(" ,do\n            you want to download it ?"),
            200.0f);
}

void DownloadOffer::setText(const QString &text, float offsetX)
{
    m_text = TextItem{};
    m_text.text = text;
    m_text.size = 13.0f;
    m_text.bold = false;
    m_text.offsetX = offsetX;
    m_text.offsetY = -90.0f;
    emit textChanged(m_text);
}

void DownloadOffer::setState(State s)
{
    m_boxState = s;
    emit stateChanged(s);
}

bool DownloadOffer::yes()
{
    if (!beginDownload())
        return false;
    const bool ok = DownloadFirmware(m_state->values, m_context, m_notice,
                                     [this](int percent, qint64 received, qint64 length) {
                                         emit progressChanged(percent, received, length);
                                     });
    finishDownload(ok);
    return ok;
}

bool DownloadOffer::beginDownload()
{
    if (!m_state->NewerFirmwareFound || m_boxState != State::Asking)
        return false;
    // The text changes before the state, so a slot on stateChanged already finds the new text.
    setText(QStringLiteral("Please wait...Downloading....."), 0.0f);
    setState(State::Downloading);
    return true;
}

void DownloadOffer::finishDownload(bool ok)
{
    // An outcome that arrives after no() has closed the offer is dropped, and so is a second one.
    if (m_boxState != State::Downloading)
        return;
    // Each failure has been reported by its own message; the box says it once more.
    setText(ok ? QStringLiteral("Success to download Tx/Rx firmware.")
               : QStringLiteral("Failed to download Tx/Rx firmware."),
            0.0f);
    // Cleared after a failure too, so beginDownload() refuses until the flag is set again.
    m_state->NewerFirmwareFound = false;
    setState(State::Done);
}

void DownloadOffer::no()
{
    // Makes closeRequested and mainPageReady go out once, even if the box is dismissed twice.
    if (m_boxState == State::Closed)
        return;
    m_state->DownloadBoxOpen = false;
    m_state->NewerFirmwareFound = false;
    setState(State::Closed);
    emit closeRequested();
    emit mainPageReady(false);
}

void DownloadOffer::ok()
{
    if (m_boxState == State::Closed)
        return;
    m_state->DownloadBoxOpen = false;
    setState(State::Closed);
    emit closeRequested();
    emit mainPageReady(true);
}

} // namespace qv
