#pragma once
// What the download box does, without its window: the offer of a newer build and
// its three commands YES (1), NO (2) and OK (3). The box window shows text() and the
// progress, places its buttons by state() and forwards its commands here.
#include "gui/controls/textitem.h"
#include "core/update/download.h"
#include "core/update/update_checker.h"

#include <QObject>

namespace qv {

class UserNotice;

class DownloadOffer : public QObject {
    Q_OBJECT
public:
    enum class State { Asking, Downloading, Done, Closed };
    Q_ENUM(State)

    // state and notice must outlive the offer. The offer text names
    // state->values.LatestVersion.
    DownloadOffer(UpdateState *state, const UpdateContext &context, UserNotice *notice,
                  QObject *parent = nullptr);

    // Whether the Main page should open a box at all.
    static bool shouldOffer(const UpdateState &state) { return state.NewerFirmwareFound; }

    const TextItem &text() const { return m_text; }
    State state() const { return m_boxState; }

    // YES: the three downloads into the working folder (blocking); true when all
    // three succeeded. Does nothing unless newer firmware is still on offer.
    bool yes();
    // YES in two halves, for a front end that runs the downloads elsewhere:
    // beginDownload() says "Please wait..." and enters Downloading (false, and nothing
    // changes, unless newer firmware is still on offer); finishDownload(ok) takes the
    // outcome of DownloadFirmware(values(), context(), ...) and enters Done.
    bool beginDownload();
    void finishDownload(bool ok);
    // Progress of the downloads run elsewhere, passed on as progressChanged.
    void reportProgress(int percent, qint64 received, qint64 length)
    {
        emit progressChanged(percent, received, length);
    }
    const UpdateValues &values() const { return m_state->values; }
    const UpdateContext &context() const { return m_context; }
    // NO (also closing the box by the system): declines the offer.
    void no();
    // OK after the downloads.
    void ok();

signals:
    void textChanged(const qv::TextItem &text);
    void stateChanged(qv::DownloadOffer::State state);
    void progressChanged(int percent, qint64 received, qint64 length);
    // The box's window is to be destroyed.
    void closeRequested();
    // The Main page's START SEARCHING and help buttons are to be shown; repaint:
    // the whole Main page is to be repainted as well.
    void mainPageReady(bool repaint);

private:
    void setText(const QString &text, float offsetX);
    void setState(State s);

    UpdateState *m_state;
    UpdateContext m_context;
    UserNotice *m_notice;
    TextItem m_text;
    State m_boxState = State::Asking;
};

} // namespace qv
