#pragma once
// The download box: a small borderless window over the Main page that names the
// newer build on the update server and asks whether to download it. YES downloads
// the two images and the package description into the working folder with a
// progress bar, then offers OK; NO declines. What it does lives in DownloadOffer;
// this is its window. The downloads run on a worker thread: the window keeps
// painting, the progress arrives by signal, and while they run the box is modal (no
// input reaches the window behind it) and cannot be closed.
#include "gui/controls/image_button.h"
#include "gui/controls/message_box.h"
#include "gui/pages/download_offer.h"

#include <QDialog>

#include <atomic>
#include <thread>

class QProgressBar;

namespace qv {

class MessageWebBox : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidthDlu = 310;
    static constexpr int kHeightDlu = 167;

    // state and notice must outlive the box; the box is owned by `owner`'s window.
    MessageWebBox(UpdateState *state, const UpdateContext &context, UserNotice *notice, QWidget *owner);
    ~MessageWebBox() override;

    DownloadOffer &offer() { return m_offer; }
    CGdipButton *yesButton() const { return m_yes; }
    CGdipButton *noButton() const { return m_no; }
    CGdipButton *okButton() const { return m_ok; }
    QProgressBar *progressBar() const { return m_progress; }
    bool downloading() const { return m_offer.state() == DownloadOffer::State::Downloading; }

    // The box's text rule (the whole text centred as one run, size x 1.5 below
    // 144 DPI, line steps 20 and 40), and where its text goes at `dpi`.
    static const BoxTextRule kTextRule;
    BoxTextLayout layoutFor(int dpi) const;

    void reject() override;

Q_SIGNALS:
    // The downloads have ended (the offer is Done); emitted on the window's thread.
    void downloadsEnded(bool ok);

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    void OnYes();
    void showProgress(int percent);
    void downloadsDone(bool ok);

    class ThreadNotice;

    DownloadOffer m_offer;
    CGdipButton *m_yes;
    CGdipButton *m_no;
    CGdipButton *m_ok;
    QProgressBar *m_progress;
    UserNotice *m_notice;
    int m_dpi = 96;
    std::thread m_worker;
    std::atomic<bool> m_workerDone{false};
};

} // namespace qv
