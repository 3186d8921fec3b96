#pragma once
// The download box: a small borderless window over the Main page that names the
// newer build on the update server and asks whether to download it. YES downloads
// the two images and the package description into the working folder with a
// progress bar, then offers OK; NO declines. What it does lives in DownloadOffer;
// this is its window.
#include "gui/controls/image_button.h"
#include "core/update/download_offer.h"

#include <QDialog>

class QProgressBar;

namespace qv {

class MessageWebBox : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidthDlu = 310;
    static constexpr int kHeightDlu = 167;

    // state and notice must outlive the box; the box is owned by `owner`'s window.
    MessageWebBox(UpdateState *state, const UpdateContext &context, UserNotice *notice, QWidget *owner);

    DownloadOffer &offer() { return m_offer; }
    CGdipButton *yesButton() const { return m_yes; }
    CGdipButton *noButton() const { return m_no; }
    CGdipButton *okButton() const { return m_ok; }
    QProgressBar *progressBar() const { return m_progress; }
    bool downloading() const { return m_offer.state() == DownloadOffer::State::Downloading; }

    // Where the text starts, its font height and line step, for `dpi`.
    struct Layout {
        QPoint text;
        int fontPixels = 0;
        int lineStep = 20;
    };
    Layout layoutFor(int dpi) const;

    void reject() override;

protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    void OnYes();
    void showProgress(int percent);

    DownloadOffer m_offer;
    CGdipButton *m_yes;
    CGdipButton *m_no;
    CGdipButton *m_ok;
    QProgressBar *m_progress;
};

} // namespace qv
