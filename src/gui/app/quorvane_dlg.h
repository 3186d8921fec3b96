#pragma once
// The main window: the version title, the About entry, and the four pages stacked
// in its client area, exactly one of them visible.
#include "gui/app/gui_notice.h"
#include "gui/app/single_instance.h"
#include "gui/pages/page_base.h"
#include "gui/pages/upgrade_boxes.h"
#include "core/update/update_info.h"

#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <future>
#include <memory>

namespace qv {

class DeviceTable;
class UpdateChecker;
class Discovery;
class UnitLinks;
class MessageWebBox;
class UpgradeFlow;
class UpgradeAwake;
class UpgradeDesktop;
class KitNetworkKeeper;
class UpgradeRecorder;
class Main;
class SeachPage;
class DevSetupPage;
class Help_Page;

class CQuorvaneDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidthDlu = 519;
    static constexpr int kHeightDlu = 328;
    static constexpr int kAboutCommand = 16;
    static const QString kTemplateTitle;  // "Camzorva Upgrade Tool"

    struct Options {
        bool singleInstance = true;   // take the per-user lock
        bool startDiscovery = true;   // the device page starts discovery
        bool startUpdateCheck = true; // run the update check thread
    };

    CQuorvaneDlg();
    explicit CQuorvaneDlg(Options options);

    // The memory rules of the window's process, set before anything is allocated: the
    // pages' pictures (megabytes each, made and let go on workers) are mapped on their
    // own, so that a picture let go is returned to the system at once rather than kept
    // in a worker's heap; and the workers share two heaps instead of one each.
    static void setMemoryRules();

    // Starts decoding, on a worker, the pictures the window's first frame shows, once
    // the application object exists (before it, nothing is started: image decoding
    // reads that object's library paths, and a worker doing so while the object is
    // being made can crash). A program calls it right after making the application
    // object; the window's constructor starts it if nothing did. Only the first call
    // that starts it returns its future (later calls return an empty one).
    static std::future<void> decodeFirstFramePictures();
    ~CQuorvaneDlg() override;

    // The start-up of the window, in order: single instance, working folder and
    // package, screen resolution, the Main page, title; right after the first frame
    // (or 250 ms on, if the window is not painted by then) the window icon, the update
    // check and the other pages. Returns true on every path; instanceRefused() tells a
    // second copy, which must end at once.
    bool OnInitDialog();
    bool instanceRefused() const { return m_refused; }
    // A refused second start asked the running copy to show its window, and it did.
    bool raisedRunningCopy() const { return m_raisedRunningCopy; }
    // Why the kit lock could not be taken when no other copy holds it.
    QString lockProblem() const { return m_instance.problem(); }
    // Shows the window in front of the others (a later start asked for it).
    void bringToFront();

    // Orderly end: discovery stopped, the update check abandoned and joined. Idempotent.
    void shutdown();

    // SIGTERM or SIGINT: every open box ends as if NO had been chosen (and no new one
    // opens), then the window closes; downloads in progress end first.
    void terminate();

    // Message 1025 with 0 on the Main page: the download box, when newer firmware is
    // on offer. With 1: an open box is destroyed.
    void OfferFirmwareDownload(QWidget *owner);
    void closeDownloadBox();

    // The texts of the waits of an upgrade, shown at the window's foot, and the
    // question asked when the window is closed in the middle of one.
    static const QString kUpgradingText;
    static const QString kRestartingText;
    static const QString kCloseQuestionText;

    // The resolution to lay the window out for on a screen of `dpi` whose free area is
    // `available` (in the screen's own pixels, after any scale factor): `dpi` when the
    // window with its frame fits, else the largest of 192, 168, 144, 120 and 96 below
    // it that does, else the largest below 96 that does, kMinFitDpi at the least.
    static constexpr int kMinFitDpi = 72;
    static int FittingDpi(int dpi, QSize available);
    static QSize frameSizeAt(int dpi);

    // The line at the window's foot (waits and results of the upgrade).
    QLabel *noteLine() const { return m_noteLine; }

    // "Camzorva Upgrade Tool v" + the file version.
    static QString TitleFromVersion(const QString &fileVersion);
    void SetTitleFromVersion(const QString &fileVersion);

    // System menu commands; 16 (low four bits ignored) opens the About box.
    void OnSysCommand(int id);

    // The cancel command: the window ends with result 2.
    void reject() override;

    const PageSet &pages() const { return m_pages; }
    Main *mainPage() const { return m_main; }
    SeachPage *searchPage() const { return m_search; }
    DevSetupPage *devicePage() const { return m_device; }
    Help_Page *helpPage() const { return m_help; }
    DeviceTable *deviceTable() const { return m_table.get(); }
    Discovery *discovery() const { return m_discovery.get(); }
    UpgradeFlow *upgradeFlow() const { return m_flow.get(); }
    UpgradeAwake *upgradeAwake() const { return m_awake.get(); }
    UpgradeDesktop *upgradeDesktop() const { return m_desktop.get(); }
    KitNetworkKeeper *kitNetworkKeeper() const { return m_keeper.get(); }
    GuiNotice &notice() { return m_notice; }
    UpgradeBoxes &upgradeBoxes() { return m_boxes; }
    UpdateChecker *updateChecker() const { return m_updater.get(); }
    // The download box while it is open.
    MessageWebBox *downloadBox() const;

    // The update description values, filled by the update check.
    QString ReleaseDate, LatestVersion, RxImageUrl, RxImageSize, TxImageUrl, TxImageSize, LatestBuild;

protected:
    void closeEvent(QCloseEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void changeEvent(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    // Once a page's first showing is painted: its buttons' surfaces made, and what it
    // no longer shows let go.
    void settleShownPages();
    void afterFirstFrame();
    void PreparePackage();
    void startUpdateCheck();

    Options m_options;
    std::future<void> m_decodeAhead;
    std::future<void> m_fontsAhead;
    QIcon m_icon;
    SeachPage *m_search;
    Main *m_main;
    DevSetupPage *m_device;
    Help_Page *m_help;
    PageSet m_pages;
    std::unique_ptr<DeviceTable> m_table;
    std::unique_ptr<Discovery> m_discovery;
    std::unique_ptr<UnitLinks> m_links;
    std::unique_ptr<UpgradeFlow> m_flow;
    std::unique_ptr<UpgradeAwake> m_awake;  // no sleep while the flow upgrades
    std::unique_ptr<UpgradeDesktop> m_desktop;  // dock progress and notifications
    std::unique_ptr<KitNetworkKeeper> m_keeper;
    std::unique_ptr<UpgradeRecorder> m_recorder;  // the upgrade history
    SingleInstance m_instance;
    GuiNotice m_notice;
    UpgradeBoxes m_boxes;
    std::unique_ptr<UpdateChecker> m_updater;
    UpdateContext m_updateContext;
    QPointer<MessageWebBox> m_downloadBox;
    bool m_closeBoxAfterDownload = false;
    bool m_closeAfterDownload = false;
    bool m_refused = false;
    bool m_raisedRunningCopy = false;
    // A line at the foot of the window (units back with their new firmware).
    static constexpr int kNoteLineMs = 60000;
    // Shown for `ms` (0: until replaced or hidden).
    void showNoteLine(const QString &text, int ms);
    void focusVisiblePage();
    bool m_terminating = false;
    QLabel *m_noteLine = nullptr;
    QTimer m_noteLineTimer;
    QStringList m_verifiedUnits;
    QStringList m_leftAlone;
    bool m_shutDown = false;
    bool m_restQueued = false;
    bool m_setUpAfterPaint = false;  // a page other than Main was shown, not yet painted
    bool m_discoveryStarted = false;
    int m_surfaceRounds = 0;
    bool m_afterFirstFrame = false;
};

// The one main window.
extern CQuorvaneDlg *MainDlg;

// The About box: icon 128, the version line and OK.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget *parent = nullptr);
};

} // namespace qv
