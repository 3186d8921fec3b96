#pragma once
// The Main page: the greeting and START SEARCHING, the one-second searching
// animation, then either the network choice page or the Wi-Fi hint with TRY AGAIN.
#include "gui/controls/list_boxes.h"
#include "gui/controls/picture_cache.h"
#include "gui/pages/page_base.h"

#include <QBasicTimer>

#include <array>
#include <functional>
#include <future>
#include <vector>

namespace qv {

class Main : public PageBase {
    Q_OBJECT
public:
    enum SearchStateValue { StateWelcome = 1, StateSearching = 2, StateWifiHint = 3, StateServiceDown = 4 };
    // What the kit-network scan found: at least one kit network, none, or it could not
    // reach the computer's network service at all.
    enum ScanResult { ScanNothing = 0, ScanFound = 1, ScanServiceDown = 2 };
    // Said instead of the Wi-Fi hint when the network service could not be reached:
    // checking the computer's Wi-Fi would not help then.
    static const QString kServiceDownText;
    static constexpr std::array<int, 10> SearchFrameIds = {170, 171, 172, 173, 174, 175, 176, 177, 178, 179};
    static constexpr int kFramePeriodMs = 100;
    // The page's background and its buttons' pictures (normal, hover, pressed);
    // TRY AGAIN shows START SEARCHING's normal picture in all three states.
    static constexpr int kBackgroundId = 200;
    static constexpr std::array<int, 3> kStartPictures = {163, 164, 165};
    static constexpr std::array<int, 3> kHelpPictures = {144, 166, 167};
    static constexpr std::array<int, 3> kHomePictures = {145, 168, 169};
    // The buttons' normal pictures in the order the page asks for them: what its
    // first frame needs besides the background (hover and pressed come at first use).
    static std::vector<PictureId> buttonPictures();

    explicit Main(QWidget *parent = nullptr);
    ~Main() override;

    void setUpPage() override;  // InitMainPage
    QList<QWidget *> controls() const override { return {m_start, m_tryAgain, m_help, m_home}; }

    int searchState() const { return m_searchState; }
    void setSearchState(int s) { m_searchState = s; }
    int searchFrameIndex() const { return m_frameIndex; }

    // Kit networks listed by the last scan.
    qint32 FoundCount = 0;

    CGdipButton *startButton() const { return m_start; }
    CGdipButton *tryAgainButton() const { return m_tryAgain; }
    CGdipButton *helpButton() const { return m_help; }
    CGdipButton *homeButton() const { return m_home; }
    CCustComboBox *fontList() const { return m_fontList; }
    QPushButton *pushButton1() const { return m_button1; }

    // The kit-network scan run after the animation: a ScanResult (true: found, false:
    // nothing). Without a kit network the page shows the Wi-Fi hint, or that the
    // network service could not be reached.
    void setScan(std::function<int()> scan) { m_scan = std::move(scan); }
    // The download offer of message 1025 (wParam other than 1) and the closing of an
    // open download box (wParam 1).
    void setDownloadHooks(std::function<void(QWidget *)> offer, std::function<void()> closeBox)
    {
        m_offerDownload = std::move(offer);
        m_closeDownloadBox = std::move(closeBox);
    }

public Q_SLOTS:
    // The end of the update check without newer firmware: START SEARCHING and the
    // help button are shown and the page repainted. START SEARCHING only comes back
    // in the welcome state: never over the searching animation or the Wi-Fi hint.
    void MakeReady();
    void OnStartSearching();
    void OnTryAgain();
    void OnHelp();
    void OnHome();

    PageTexts pageTexts(int stateKey) const override;
    QList<int> stateKeys() const override;

protected:
    int stateKey() const override { return m_searchState; }
    void paintEvent(QPaintEvent *e) override;
    void timerEvent(QTimerEvent *e) override;
    void customEvent(QEvent *e) override;

private:
    void placeButtons();
    void drawOverlay(int pngId);
    QRect overlayRect(int pngId) const;

    CGdipButton *m_start;
    CGdipButton *m_tryAgain;
    CGdipButton *m_help;
    CGdipButton *m_home;
    CCustComboBox *m_fontList;
    QPushButton *m_button1;
    int m_searchState = StateWelcome;
    int m_frameIndex = 0;
    int m_overlayId = 0;  // a picture laid over the page by the animation, 0: none
    int m_paintedState = 0;  // the search state of the last paint
    QBasicTimer m_timer;
    std::future<void> m_searchPictures;
    std::function<int()> m_scan;
    TextItem m_serviceDown;
    std::function<void(QWidget *)> m_offerDownload;
    std::function<void()> m_closeDownloadBox;
};

// The one Main page.
extern Main *MainPage;

} // namespace qv
