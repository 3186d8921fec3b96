#include "gui/app/quorvane_dlg.h"

#include "gui/app/history_window.h"
#include "gui/app/power_question.h"
#include "gui/controls/drawing.h"
#include "gui/controls/image_button.h"
#include "gui/controls/message_box.h"
#include "gui/controls/picture_cache.h"
#include "core/history/upgrade_recorder.h"
#include "core/package/firmware_package.h"
#include "core/package/workfolder.h"
#include "gui/pages/device_page.h"
#include "gui/pages/download_box.h"
#include "gui/pages/help_page.h"
#include "gui/pages/main_page.h"
#include "gui/pages/search_page.h"
#include "platform/resources.h"
#include "platform/support_log.h"
#include "platform/trace.h"
#include "core/protocol/device_table.h"
#include "core/protocol/discovery.h"
#include "core/protocol/unit_link.h"
#include "core/protocol/upgrade_awake.h"
#include "core/protocol/upgrade_flow.h"
#include "gui/app/upgrade_desktop.h"
#include "core/update/update_checker.h"
#include "core/wifi/kit_network_keeper.h"
#include "core/wifi/kit_wifi.h"

#include <QAction>
#include <QCloseEvent>
#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QTimer>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>

#include <malloc.h>

namespace qv {

CQuorvaneDlg *MainDlg = nullptr;
const QString CQuorvaneDlg::kTemplateTitle = QStringLiteral("Camzorva Upgrade Tool");

namespace {

QIcon iconResource(int id)
{
    const QImage image = cachedPicture("ICON", id).image;
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

constexpr int kWindowIconId = 152;

// The command line beside this program (QUORVANE_CLI names another), which runs the
// update check; empty when there is none.
QString commandLineProgram()
{
    const QString named = qEnvironmentVariable("QUORVANE_CLI");
    if (!named.isEmpty())
        return named;
    const QFileInfo beside(QCoreApplication::applicationDirPath() + QStringLiteral("/quorvane-cli"));
    return beside.isFile() && beside.isExecutable() ? beside.filePath() : QString();
}

} // namespace

void CQuorvaneDlg::setMemoryRules()
{
    // A fixed threshold also stops glibc from raising it after each picture let go,
    // which would put the next pictures into the heaps again.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_ARENA_MAX, 2);
}

std::future<void> CQuorvaneDlg::decodeFirstFramePictures()
{
    // Decoding looks up Qt's image plugins, which reads the application object's
    // library paths: a worker doing so while that object is being made can crash.
    if (!QCoreApplication::instance())
        return {};
    static std::atomic_bool started{false};
    if (started.exchange(true))
        return {};
    return std::async(std::launch::async, [] {
        // The Main page's background, the largest, on a worker of its own; here the
        // Main page's buttons' pictures, in the order the window asks for them, then the
        // window's icon (set with the first frame).
        std::future<void> background = decodeAhead({{"PNG", Main::kBackgroundId}});
        for (const PictureId &p : Main::buttonPictures())
            cachedPicture(p.type, p.id);
        cachedPicture("ICON", kWindowIconId);
        background.wait();
    });
}

CQuorvaneDlg::CQuorvaneDlg() : CQuorvaneDlg(Options{}) {}

CQuorvaneDlg::CQuorvaneDlg(Options options)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                           | Qt::WindowCloseButtonHint),
      m_options(options)
{
    setWindowTitle(kTemplateTitle);
    m_decodeAhead = decodeFirstFramePictures();
    // The font database, which the Main page's texts need first, is loaded meanwhile.
    m_fontsAhead = std::async(std::launch::async, [] { QFontDatabase::families(); });
    // Pages in declaration order: network choice, Main, device, help.
    m_search = new SeachPage(this);
    m_main = new Main(this);
    m_device = new DevSetupPage(this);
    m_help = new Help_Page(this);
    m_pages.main = m_main;
    m_pages.search = m_search;
    m_pages.device = m_device;
    m_pages.help = m_help;
    for (PageBase *p : {static_cast<PageBase *>(m_search), static_cast<PageBase *>(m_main),
                        static_cast<PageBase *>(m_device), static_cast<PageBase *>(m_help)}) {
        p->setPageSet(&m_pages);
        p->hide();
    }
    m_table = std::make_unique<DeviceTable>();
    m_discovery = std::make_unique<Discovery>(m_table.get());
    // Every unit discovery lists gets its connection; the device page's Update
    // Firmware runs the upgrade over them.
    m_links = std::make_unique<UnitLinks>(
        m_table.get(), [d = m_discovery.get()] { return d->unitTcpPort(); },
        packageImageSource);
    m_discovery->setConnectionHook([links = m_links.get()](DeviceId id) { links->connectUnit(id); });
    // A unit is shown once it took its connection: sources that never do stay unseen.
    m_discovery->setListOnlyConnected(true);
    m_flow = std::make_unique<UpgradeFlow>(m_table.get(), &m_notice, &m_boxes);
    m_flow->setPowerCheck([this] { return PowerQuestion::allowsUpgrade(this); });
    m_awake = std::make_unique<UpgradeAwake>(m_flow.get());
    m_keeper = std::make_unique<KitNetworkKeeper>(m_flow.get(), systemWlanService());
    m_recorder = std::make_unique<UpgradeRecorder>(m_flow.get(), m_table.get(), m_keeper.get(), QStringLiteral("quorvane"),
                                                   UpgradeRecorder::RunEnd::ByFlow);
    m_noteLine = new QLabel(this);
    m_noteLine->setObjectName(QStringLiteral("noteLine"));
    m_noteLine->setAlignment(Qt::AlignCenter);
    m_noteLine->setWordWrap(true);
    m_noteLine->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(20, 22, 26, 210); padding: 4px; }"));
    m_noteLine->hide();
    m_noteLineTimer.setSingleShot(true);
    connect(&m_noteLineTimer, &QTimer::timeout, m_noteLine, &QWidget::hide);
    m_device->setUpdateFirmware([this] { m_flow->OnUpdateFirmware(); });
    connect(m_flow.get(), &UpgradeFlow::buttonEnabled, this, [this](UpgradeFlow::PageButton button, bool on) {
        using B = UpgradeFlow::PageButton;
        CGdipButton *b = button == B::UpdateFirmware ? m_device->updateButton()
            : button == B::Help                      ? m_device->helpButton()
            : button == B::Network                   ? m_device->backButton()
                                                     : m_device->homeButton();
        b->SetDisabled(!on);
    });
    connect(m_flow.get(), &UpgradeFlow::switchToMainPage, this, [this] { m_pages.goHome(); });
    // After the resets: each unit back with its new firmware is a line on whatever page
    // is shown, not a box to close; the flow itself tells of one that is not.
    connect(m_flow.get(), &UpgradeFlow::unitVerified, this, [this](const UpgradeMember &unit) {
        // The unit's type and name; its address adds nothing here.
        m_verifiedUnits << unitTitle(unit.role, unit.name) + QLatin1Char(' ') + unit.versionAfter;
    });
    // Every wait of the upgrade says what it waits for: the transfer (whose first
    // percentage comes a few seconds after YES), and the units' restart.
    connect(m_flow.get(), &UpgradeFlow::upgradeStarted, this, [this] {
        m_verifiedUnits.clear();
        m_leftAlone.clear();
        showNoteLine(kUpgradingText, 0);
    });
    // A unit left out of the run (on the build already, on a newer one, or listed after
    // the question) is named on the foot line for as long as the upgrade runs.
    connect(m_flow.get(), &UpgradeFlow::unitLeftAlone, this, [this](DeviceId, const QString &note) {
        m_leftAlone << note;
        showNoteLine(kUpgradingText + QStringLiteral("\n") + m_leftAlone.join(QStringLiteral(".   ")) + QLatin1Char('.'),
                     m_flow->running() ? 0 : kNoteLineMs);
    });
    // While the units restart, the foot line says where each one stands.
    connect(m_flow.get(), &UpgradeFlow::verificationWaiting, this, [this](const QStringList &units) {
        showNoteLine(QStringLiteral("Waiting for the units to come back:  ") + units.join(QStringLiteral("   \u2022   ")), 0);
    });
    connect(m_flow.get(), &UpgradeFlow::upgradeCompleted, this, [this] {
        if (m_flow->verifying())
            showNoteLine(kRestartingText, 0);
        else
            m_noteLine->hide();
    });
    connect(m_flow.get(), &UpgradeFlow::verificationEnded, this, [this](bool ok, const QStringList &) {
        if (ok)
            showNoteLine(QStringLiteral("Back with the new firmware:  ") + m_verifiedUnits.join(QStringLiteral("   \u2022   ")),
                         kNoteLineMs);
        else
            m_noteLine->hide();
    });
    // The kit's network lost while the units restart, and joined again.
    connect(m_keeper.get(), &KitNetworkKeeper::rejoining, this, [this](const QString &kit, const QString &other, bool ok) {
        showNoteLine(ok ? KitNetworkKeeper::rejoiningText(kit, other) : KitNetworkKeeper::rejoinRefusedText(kit, other), 0);
    });
    connect(m_keeper.get(), &KitNetworkKeeper::rejoined, this, [this](const QString &kit) {
        showNoteLine(KitNetworkKeeper::rejoinedText(kit) + QStringLiteral(" Waiting for the units to come back\u2026"), 0);
    });
    for (auto ended : {&UpgradeFlow::upgradeNotConnected, &UpgradeFlow::upgradeCancelled})
        connect(m_flow.get(), ended, m_noteLine, &QWidget::hide);
    connect(m_flow.get(), &UpgradeFlow::upgradeFailed, m_noteLine, &QWidget::hide);
    // The upgrade on the desktop: dock progress, notifications while in the background.
    m_desktop = std::make_unique<UpgradeDesktop>(m_flow.get(), m_table.get(), this);
    m_boxes.setShowing([d = m_desktop.get()](const TextItem &item) { d->noticeShowing(item); });
    connect(m_links.get(), &UnitLinks::transferProgress, m_desktop.get(), &UpgradeDesktop::transferProgress);
    connect(m_desktop.get(), &UpgradeDesktop::runEnding, m_noteLine, &QWidget::hide);
    connect(m_links.get(), &UnitLinks::rowActivity, this,
            [this](int row, bool on) { m_device->deviceList()->setBusy(row, on); });
    // A unit's busy icon ends with its connection (its row may stay a while longer).
    connect(m_links.get(), &UnitLinks::unitDisconnected, m_device,
            [this](DeviceId unit) { m_device->deviceList()->stopUnit(unit); });
    connect(m_links.get(), &UnitLinks::navigationButtonsEnabled, this, [this] {
        for (CGdipButton *b : {m_device->homeButton(), m_device->helpButton(), m_device->backButton()})
            b->SetDisabled(false);
    });
    m_notice.setOwner(this);
    m_boxes.setOwner(this);
    // START SEARCHING scans for the kit's networks into the network choice list; a
    // confirmed choice joins the network.
    m_main->setScan([this] {
        bool serviceDown = false;
        if (CheckWifiAndScan(*m_search->networkModel(), m_main->FoundCount, &serviceDown))
            return int(Main::ScanFound);
        return int(serviceDown ? Main::ScanServiceDown : Main::ScanNothing);
    });
    m_search->setConnect([](const QString &name) { return ConnectKitNetwork(name); });
    // Message 1025 to the Main page: 0 offers the newer firmware in the download
    // box, 1 (the window is closing) takes an open box away.
    m_main->setDownloadHooks([this](QWidget *owner) { OfferFirmwareDownload(owner); },
                             [this] { closeDownloadBox(); });
    MainDlg = this;
    MessageBoxOwner = this;

    auto *about = new QAction(QStringLiteral("&About Quorvane..."), this);
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(kAboutCommand); });
    addAction(about);
    addHistoryActions(this);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

CQuorvaneDlg::~CQuorvaneDlg()
{
    shutdown();
    if (MainDlg == this)
        MainDlg = nullptr;
    if (MessageBoxOwner == this)
        MessageBoxOwner = nullptr;
}

QString CQuorvaneDlg::TitleFromVersion(const QString &fileVersion)
{
    return kTemplateTitle + QStringLiteral(" v") + fileVersion;
}

void CQuorvaneDlg::SetTitleFromVersion(const QString &fileVersion)
{
    const QStringList parts = fileVersion.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        std::printf("Error reading version info.\n");
        std::fflush(stdout);
        return;
    }
    setWindowTitle(TitleFromVersion(fileVersion));
}

// Package preparation: the working folder is emptied (never on an empty path), the
// built-in package description written into it and the package checked; a failed
// check selects the images built into the program (UseBuiltInImages).
void CQuorvaneDlg::PreparePackage()
{
    setWorkFolder(GetWorkFolder());
    ClearFolder(WorkFolder());
    ExtractPackageIni();
    FirmwarePackage::instance().CheckFirmwareImages(&m_notice);
}

// The once-per-start update check, in the command line's process. Its result reaches
// the Main page only once the page exists (setMainPage after the pages are set up).
void CQuorvaneDlg::startUpdateCheck()
{
    m_updater = std::make_unique<UpdateChecker>();
    m_updater->setCheckProgram(commandLineProgram());
    connect(m_updater.get(), &UpdateChecker::makeReady, m_main, &Main::MakeReady);
    m_updateContext = UpdateContext::fromSettings();
    m_updateContext.workFolder = WorkFolder();
    m_updateContext.packageBuildNumber = FirmwarePackage::instance().values().PackageBuildNumber;
    m_updater->start(m_updateContext);
}

MessageWebBox *CQuorvaneDlg::downloadBox() const
{
    return m_downloadBox.data();
}

void CQuorvaneDlg::OfferFirmwareDownload(QWidget *owner)
{
    if (!m_updater || !DownloadOffer::shouldOffer(m_updater->state()) || m_downloadBox)
        return;
    auto *box = new MessageWebBox(&m_updater->state(), m_updateContext, &m_notice, owner);
    m_downloadBox = box;
    connect(&box->offer(), &DownloadOffer::mainPageReady, m_main, [this](bool repaint) {
        m_main->MakeReady();
        if (repaint)
            m_main->update();
    });
    connect(&box->offer(), &DownloadOffer::closeRequested, box, [this, box] {
        box->hide();
        box->deleteLater();
        m_downloadBox.clear();
    });
    box->show();
}

void CQuorvaneDlg::closeDownloadBox()
{
    if (!m_updater || !m_updater->state().DownloadBoxOpen || !m_downloadBox)
        return;
    if (m_downloadBox->downloading()) {
        m_closeBoxAfterDownload = true;
        return;
    }
    m_closeBoxAfterDownload = false;
    delete m_downloadBox.data();
    m_updater->state().DownloadBoxOpen = false;
}

const QString CQuorvaneDlg::kUpgradingText =
    QStringLiteral("Upgrading the firmware: the Status column shows how far each unit is. Please keep both units switched on.");
const QString CQuorvaneDlg::kRestartingText =
    QStringLiteral("The units are restarting with their new firmware. Waiting for them to come back\u2026");
const QString CQuorvaneDlg::kCloseQuestionText = QStringLiteral(
    "   An upgrade is running. Closing now may leave a\n unit without working firmware. Close anyway?");

void CQuorvaneDlg::showNoteLine(const QString &text, int ms)
{
    const int dpi = recordedDpi();
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(std::max(12, 14 * dpi / 96));
    m_noteLine->setFont(f);
    m_noteLine->setText(text);
    m_noteLine->setAccessibleName(text);
    const int h = m_noteLine->heightForWidth(width()) > 0 ? m_noteLine->heightForWidth(width()) : 28 * dpi / 96;
    m_noteLine->setGeometry(0, height() - h, width(), h);
    m_noteLine->show();
    m_noteLine->raise();
    if (ms > 0)
        m_noteLineTimer.start(ms);
    else
        m_noteLineTimer.stop();
}

bool CQuorvaneDlg::OnInitDialog()
{

    if (m_options.singleInstance && !m_instance.acquire()) {
        trace("Instance already exists\n");
        m_refused = true;
        // The running copy shows its window; this one touches nothing and ends.
        m_raisedRunningCopy = SingleInstance::askRunningCopyToRaise();
        return true;
    }
    if (m_options.singleInstance) {
        connect(&m_instance, &SingleInstance::raiseRequested, this, &CQuorvaneDlg::bringToFront);
        if (!m_instance.listen())
            trace("No socket for later starts: %s\n", qPrintable(SingleInstance::socketPath()));
    }

    // The window's icon and the update check come right after the first frame, or a
    // little later if the window is not painted (started minimised).
    QTimer::singleShot(250, this, &CQuorvaneDlg::afterFirstFrame);

    ScreenDpi = screenLogicalDpi();
    // A window larger than the screen's free area is laid out for a lower resolution
    // that fits it: its title bar and buttons never lie off the screen.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        ScreenDpi = FittingDpi(ScreenDpi, screen->availableGeometry().size());
    FittedBelow96Dpi = ScreenDpi < 96 && ScreenDpi < screenLogicalDpi() ? ScreenDpi : 0;
    PreparePackage();

    const int dpi = recordedDpi();
    setFixedSize(dluToPixelsX(kWidthDlu, dpi), dluToPixelsY(kHeightDlu, dpi));
    const QRect client = rect();
    m_device->setDevices(&m_table->rows(), m_options.startDiscovery ? m_discovery.get() : nullptr);
    for (PageBase *p : {static_cast<PageBase *>(m_main), static_cast<PageBase *>(m_search),
                        static_cast<PageBase *>(m_device), static_cast<PageBase *>(m_help)})
        p->setGeometry(client);
    // Only the Main page is set up before the first frame (it is shown, and showing a
    // page sets it up); every other page at its first showing.
    m_pages.showOnly(m_main);
    m_main->installEventFilter(this);

    SetTitleFromVersion(QStringLiteral(QUORVANE_VERSION));
    trace("Main window ready\n");
    return true;
}

QSize CQuorvaneDlg::frameSizeAt(int dpi)
{
    // The window frame's title bar and borders, which the window manager adds: about
    // 40 x 8 pixels at 96 DPI.
    const int d = dpi > 0 ? dpi : 96;
    return QSize(dluToPixelsX(kWidthDlu, d) + 8 * d / 96, dluToPixelsY(kHeightDlu, d) + 40 * d / 96);
}

int CQuorvaneDlg::FittingDpi(int dpi, QSize available)
{
    if (available.isEmpty())
        return dpi;
    const auto fits = [&available](int d) {
        const QSize s = frameSizeAt(d);
        return s.width() <= available.width() && s.height() <= available.height();
    };
    // The screen's own resolution when it fits, else the largest of the resolutions
    // the window knows that does.
    if (fits(dpi))
        return dpi;
    for (int step : {192, 168, 144, 120, 96}) {
        if (step < dpi && fits(step))
            return step;
    }
    // A screen whose free area is small in its own pixels, as a scaled one is (a scale
    // factor of 2 on 1920 x 1080 leaves 960 x 540): the largest resolution below 96
    // that fits, down to kMinFitDpi.
    for (int d = std::min(dpi, 96) - 1; d > kMinFitDpi; --d) {
        if (fits(d))
            return d;
    }
    return kMinFitDpi;
}

bool CQuorvaneDlg::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == m_main && e->type() == QEvent::Paint && !m_restQueued) {
        // The Main page is being painted into the first frame: the rest of the start
        // follows once that frame is out.
        m_restQueued = true;
        m_main->removeEventFilter(this);
        QMetaObject::invokeMethod(this, &CQuorvaneDlg::afterFirstFrame, Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, &CQuorvaneDlg::settleShownPages, Qt::QueuedConnection);
        for (PageBase *p : {static_cast<PageBase *>(m_search), static_cast<PageBase *>(m_device),
                            static_cast<PageBase *>(m_help)})
            p->installEventFilter(this);
    } else if (m_restQueued && watched != m_main && e->type() == QEvent::Show) {
        m_setUpAfterPaint = true;
    } else if (m_setUpAfterPaint && e->type() == QEvent::Paint) {
        // A page shown is being painted: what it holds beyond that is let go once its
        // frame is out.
        m_setUpAfterPaint = false;
        QMetaObject::invokeMethod(this, &CQuorvaneDlg::settleShownPages, Qt::QueuedConnection);
    }
    return QDialog::eventFilter(watched, e);
}

void CQuorvaneDlg::afterFirstFrame()
{
    if (m_afterFirstFrame)
        return;
    m_afterFirstFrame = true;
    // The icon of the window's frame, decoded on a worker meanwhile.
    m_icon = iconResource(kWindowIconId);
    setWindowIcon(m_icon);
    // The update check's process would only slow the first frame down; its result
    // waits for the Main page in any case.
    if (m_options.startUpdateCheck && !m_refused && !m_shutDown) {
        startUpdateCheck();
        m_updater->setMainPage(m_main);
    }
}

void CQuorvaneDlg::settleShownPages()
{
    // Discovery starts right after the first frame; the device page itself is set up
    // at its first showing.
    if (!m_discoveryStarted) {
        m_discoveryStarted = true;
        if (m_options.startDiscovery && !m_shutDown)
            m_discovery->start();
    }
    // Every other page and state is made at its first showing, which takes less than a
    // frame: nothing is made ahead for a page the user may never open. The pages shown
    // so far make their buttons' surfaces once their finished pages are out, then keep
    // only what they show.
    bool waiting = false;
    for (PageBase *p : std::initializer_list<PageBase *>{m_main, m_search, m_device, m_help})
        waiting = !p->prepareButtonSurfaces() || waiting;
    if (waiting && ++m_surfaceRounds < 100) {
        QTimer::singleShot(20, this, &CQuorvaneDlg::settleShownPages);
        return;
    }
    m_surfaceRounds = 0;
}

void CQuorvaneDlg::bringToFront()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
    trace("Window brought to the front for a second start\n");
}

void CQuorvaneDlg::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    if (m_discovery)
        m_discovery->stop();
    if (m_links)
        m_links->stop();
    if (m_awake)
        m_awake->release();
    m_updater.reset();
}

void CQuorvaneDlg::OnSysCommand(int id)
{
    if ((id & 0xFFF0) == kAboutCommand) {
        CAboutDlg about(this);
        about.exec();
    }
}

void CQuorvaneDlg::closeEvent(QCloseEvent *e)
{
    // Closed while units take or burn their image: asked first (NO, the focused
    // answer, keeps the upgrade going); YES stops it in order. A signal's close
    // (terminate) is not asked.
    if (m_flow && m_flow->running() && !m_terminating) {
        SharedMessageBox.item = boxItem(kCloseQuestionText, 13, 0, -100);
        SharedMessageBox.FocusNo = true;
        if (SharedMessageBox.DoModal(this) != MessageNewBox::IdYes) {
            e->ignore();
            return;
        }
        if (m_flow->running()) {
            trace("Window closed by the user during the upgrade: the upgrade is stopped\n");
            m_flow->stop();
        }
    }
    if (m_main)
        QCoreApplication::postEvent(m_main, new MainPageEvent(1));
    // The downloads are never cut off: the window closes once they have ended.
    for (MessageWebBox *box : findChildren<MessageWebBox *>()) {
        if (!box->downloading())
            continue;
        if (!m_closeAfterDownload) {
            m_closeAfterDownload = true;
            connect(
                box, &MessageWebBox::downloadsEnded, this,
                [this] {
                    m_closeAfterDownload = false;
                    closeDownloadBox();
                    close();
                },
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        }
        e->ignore();
        return;
    }
    // Closed while the units restart: nobody waits for them any more.
    if (m_awake)
        m_awake->release();
    QDialog::closeEvent(e);
}

void CQuorvaneDlg::paintEvent(QPaintEvent *e)
{
    // The keyboard focus goes to the visible page's first control when nothing in
    // the window has it.
    focusVisiblePage();
    QDialog::paintEvent(e);
}

void CQuorvaneDlg::focusVisiblePage()
{
    for (QWidget *page : m_pages.all())
        if (page && page->isVisible() && focusFirstControl(page))
            return;
    if (!focusWidget() || !focusWidget()->isVisible())
        setFocus(Qt::OtherFocusReason);
}

void CQuorvaneDlg::terminate()
{
    m_terminating = true;
    SharedMessageBox.endAll();
    m_notice.endAll();
    // Any other box of the tool (a standard message, the About box) ends as well.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QDialog *>(w);
        if (box && box != this && box != m_downloadBox.data() && box->isVisible())
            box->done(QDialog::Rejected);
    }
    // Queued: each box's own loop unwinds first, then the window closes.
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

void CQuorvaneDlg::reject()
{
    done(2);
}

void CQuorvaneDlg::keyPressEvent(QKeyEvent *e)
{
    // Enter, Escape and Space never press a button or close a window here.
    if (CGdipButton::isSwallowedKey(e->key())) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void CQuorvaneDlg::changeEvent(QEvent *e)
{
    // Activation repaints the window, and a painted window takes the keyboard focus
    // (the pages cover it, so its own paint may never be asked for).
    if (e->type() == QEvent::ActivationChange) {
        if (isActiveWindow())
            focusVisiblePage();
        update();
    }
    QDialog::changeEvent(e);
}

CAboutDlg::CAboutDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Quorvane"));
    auto *icon = new QLabel(this);
    const QPixmap pm = QPixmap::fromImage(cachedPicture("ICON", 128).image);
    icon->setPixmap(pm.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto *texts = new QVBoxLayout;
    texts->addWidget(new QLabel(QStringLiteral("Quorvane, Version 1.0"), this));
    // The notice line: the release this program is (the package's version) and its licence.
    auto *notice = new QLabel(
        QStringLiteral("Release %1, Copyright (C) The Quorvane developers, GPL-3.0-or-later").arg(QStringLiteral(QUORVANE_VERSION)),
        this);
    notice->setObjectName(QStringLiteral("notice"));
    texts->addWidget(notice);
    // Where a user finds the trace to send when something went wrong.
    auto *log = new QLabel(QStringLiteral("Support log: %1").arg(supportlog::filePath(QStringLiteral("quorvane"))), this);
    log->setObjectName(QStringLiteral("supportLogPath"));
    log->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(log);
    auto *row = new QHBoxLayout;
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(texts);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
}

} // namespace qv
