// The download box against a real HTTP server on loopback: the offer, YES with its
// progress and the files it leaves, NO, a failed download, the box opened by the
// window's update check and taken away when the window closes, and a slow download:
// the window keeps running, the box stays modal, and a close waits for the end.
#include "gui/app/quorvane_dlg.h"
#include "gui/pages/download_box.h"
#include "gui/pages/main_page.h"
#include "core/update/update_checker.h"
#include "core/package/uimage_fixture.h"
#include "core/update/update_fixture.h"
#include "window_test_util.h"

#include <QProgressBar>
#include <QTimer>
#include <QWindow>
#include <QtTest>

using namespace qv;
using qvtest::UpdateServer;

namespace {

class RecordingNotice : public UserNotice {
public:
    QStringList messages;
    void standardMessage(const QString &, const QString &text, MessageIcon) override { messages << text; }
};

// A server offering build 250512: two sound images and the package description.
void offerNewerBuild(UpdateServer &server, bool rxMissing = false)
{
    if (!rxMissing)
        server.put("QXR05/QXR05R-2.1.0.250512.bin",
                   fixture::makeUImage("KZT407:RX:2.1.0.250512", fixture::payload(300000 - 64, 1)));
    server.put("QXR05/QXR05T-2.1.0.250512.bin",
               fixture::makeUImage("KZT407:TX:2.1.0.250512", fixture::payload(200000 - 64, 2)));
    server.put("QXR05/UpdateInfoQXR05.ini",
               "[RX]\r\nFileName=QXR05R-2.1.0.250512.bin\r\n[TX]\r\nFileName=QXR05T-2.1.0.250512.bin\r\n");
    server.put("QXR05/updateinfoQXR05.txt",
               ("Date = 2025-05-12\nVersion = 2.1.0.250512\nRX_PathName = "
                + server.url("/QXR05/QXR05R-2.1.0.250512.bin") + "\nRX_Size = 300000\nTX_PathName = "
                + server.url("/QXR05/QXR05T-2.1.0.250512.bin") + "\nTX_Size = 200000\n")
                   .toUtf8());
}

UpdateState offeredState(const UpdateServer &server)
{
    UpdateState st;
    st.values.LatestVersion = "2.1.0.250512";
    st.values.RxImageUrl = server.url("/QXR05/QXR05R-2.1.0.250512.bin");
    st.values.TxImageUrl = server.url("/QXR05/QXR05T-2.1.0.250512.bin");
    st.NewerFirmwareFound = true;
    st.DownloadBoxOpen = true;
    return st;
}

UpdateContext contextFor(const UpdateServer &server, const QString &folder)
{
    UpdateContext c = UpdateContext::fromSettings();
    c.updateHost = server.host();
    c.workFolder = folder + "/";
    return c;
}

} // namespace

class TstDownloadBox : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void yesDownloadsThenOk()
    {
        UpdateServer server;
        QVERIFY(server.start());
        offerNewerBuild(server);
        QTemporaryDir folder;
        UpdateState state = offeredState(server);
        RecordingNotice notice;
        MessageWebBox box(&state, contextFor(server, folder.path()), &notice, nullptr);
        box.show();
        QCOMPARE(box.offer().text().text,
                 QStringLiteral("Found the latest firmware 2.1.0.250512 ,do\n            you want to download it ?"));
        QVERIFY(box.yesButton()->isVisible() && box.noButton()->isVisible());
        QVERIFY(!box.okButton()->isVisible() && !box.progressBar()->isVisible());

        QList<int> progress;
        connect(&box.offer(), &DownloadOffer::progressChanged, this,
                [&](int percent, qint64, qint64) { progress << percent; });
        QSignalSpy ready(&box.offer(), &DownloadOffer::mainPageReady);
        QSignalSpy ended(&box, &MessageWebBox::downloadsEnded);
        QTest::mouseClick(box.yesButton(), Qt::LeftButton);
        QVERIFY(ended.wait(20000));
        QCOMPARE(ended[0][0].toBool(), true);

        QCOMPARE(notice.messages, QStringList{});
        QCOMPARE(box.offer().text().text, QStringLiteral("Success to download Tx/Rx firmware."));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 100);
        QCOMPARE(box.progressBar()->value(), 100);
        QVERIFY(!box.yesButton()->isVisible() && !box.noButton()->isVisible());
        QVERIFY(box.okButton()->isVisible());
        QVERIFY(qAbs(box.okButton()->geometry().center().x() - box.width() / 2) <= 1);
        QVERIFY(!state.NewerFirmwareFound);
        for (const char *f : {"QXR05R-2.1.0.250512.bin", "QXR05T-2.1.0.250512.bin", "UpdateInfoQXR05.ini"})
            QVERIFY2(QFile::exists(folder.filePath(f)), f);
        QCOMPARE(QFileInfo(folder.filePath("QXR05R-2.1.0.250512.bin")).size(), 300000);

        QTest::mouseClick(box.okButton(), Qt::LeftButton);
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready[0][0].toBool(), true);
        QVERIFY(!state.DownloadBoxOpen);
    }

    void noDeclines()
    {
        UpdateServer server;
        QVERIFY(server.start());
        QTemporaryDir folder;
        UpdateState state = offeredState(server);
        RecordingNotice notice;
        MessageWebBox box(&state, contextFor(server, folder.path()), &notice, nullptr);
        box.show();
        QSignalSpy ready(&box.offer(), &DownloadOffer::mainPageReady);
        QSignalSpy close(&box.offer(), &DownloadOffer::closeRequested);
        QTest::keyClick(&box, Qt::Key_Return);  // Return with no button focused: nothing
        QCOMPARE(close.size(), 0);
        QTest::keyClick(&box, Qt::Key_Escape);  // Escape declines, as NO does
        QCOMPARE(close.size(), 1);
        QCOMPARE(ready.size(), 1);
        QVERIFY(!state.NewerFirmwareFound && !state.DownloadBoxOpen);
        QVERIFY(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void failedDownloadStillOffersOk()
    {
        UpdateServer server;
        QVERIFY(server.start());
        offerNewerBuild(server, true);
        QTemporaryDir folder;
        UpdateState state = offeredState(server);
        RecordingNotice notice;
        MessageWebBox box(&state, contextFor(server, folder.path()), &notice, nullptr);
        box.show();
        QSignalSpy ended(&box, &MessageWebBox::downloadsEnded);
        QTest::mouseClick(box.yesButton(), Qt::LeftButton);
        QVERIFY(ended.wait(20000));
        QCOMPARE(notice.messages, QStringList{"Open URL fail!"});
        QCOMPARE(box.offer().text().text, QStringLiteral("Failed to download Tx/Rx firmware."));
        QVERIFY(box.okButton()->isVisible());
        QVERIFY(!QFile::exists(folder.filePath("QXR05R-2.1.0.250512.bin")));
    }

    void windowOffersAndClosingTakesTheBoxAway()
    {
        UpdateServer server;
        QVERIFY(server.start());
        offerNewerBuild(server);
        qputenv("QUORVANE_UPDATE_HOST", server.host().toUtf8());
        qputenv("QUORVANE_PROBE_URL", server.url("/").toUtf8());
        const CQuorvaneDlg::Options o = qvtest::windowOptions(false, true);
        CQuorvaneDlg dlg(o);
        dlg.OnInitDialog();
        dlg.show();
        QTRY_VERIFY_WITH_TIMEOUT(dlg.downloadBox() != nullptr, 20000);
        QVERIFY(dlg.downloadBox()->isVisible());
        QVERIFY(dlg.updateChecker()->state().DownloadBoxOpen);
        // A transient child of the window, placed over it (a desktop that places windows
        // itself, as Wayland's do, keeps it over the window only so).
        QVERIFY(dlg.downloadBox()->windowHandle());
        QCOMPARE(dlg.downloadBox()->windowHandle()->transientParent(), dlg.windowHandle());
        QCOMPARE(dlg.downloadBox()->geometry().center(), dlg.frameGeometry().center());
        dlg.close();
        QTRY_VERIFY(dlg.downloadBox() == nullptr);
        QVERIFY(!dlg.updateChecker()->state().DownloadBoxOpen);
        dlg.shutdown();
    }

    // The RX image stalls half way until the receive time limit ends it. Meanwhile
    // timers run and the window paints, clicks on the window are dropped, the box
    // cannot be closed, and the window's close waits until the downloads have ended.
    void slowDownloadKeepsTheWindowRunning()
    {
        UpdateServer server;
        QVERIFY(server.start());
        offerNewerBuild(server);
        QTemporaryDir folder;
        const CQuorvaneDlg::Options o = qvtest::windowOptions();
        CQuorvaneDlg dlg(o);
        dlg.OnInitDialog();
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        UpdateState state = offeredState(server);
        state.values.RxImageUrl = server.url("/stallbody/QXR05/QXR05R-2.1.0.250512.bin");
        UpdateContext context = contextFor(server, folder.path());
        context.timeouts.download = HttpTimeouts{2000, 2000, 2000};
        RecordingNotice notice;
        MessageWebBox box(&state, context, &notice, dlg.mainPage());
        box.show();
        QSignalSpy ended(&box, &MessageWebBox::downloadsEnded);
        QTest::mouseClick(box.yesButton(), Qt::LeftButton);
        QVERIFY(box.downloading());

        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(50);
        QTest::qWait(600);
        QVERIFY(box.downloading());
        QVERIFY2(ticks >= 5, "timers must keep running during the downloads");
        // The window still paints.
        QVERIFY(!dlg.grab().isNull());
        // A click on the page behind the box does nothing.
        QSignalSpy started(dlg.mainPage()->startButton(), &QPushButton::clicked);
        QTest::mouseClick(dlg.mainPage()->startButton(), Qt::LeftButton);
        QCOMPARE(started.size(), 0);
        // Neither the box nor the window closes now.
        box.reject();
        QVERIFY(box.isVisible());
        dlg.close();
        QVERIFY(dlg.isVisible());

        QVERIFY(ended.wait(20000));
        QCOMPARE(ended[0][0].toBool(), false);  // the RX image never came whole
        QVERIFY(box.okButton()->isVisible());
        QCOMPARE(notice.messages.size(), 1);
        // A package that did not come whole leaves nothing of itself behind.
        QVERIFY(!QFile::exists(folder.filePath("QXR05T-2.1.0.250512.bin")));
        QTRY_VERIFY(!dlg.isVisible());
        dlg.shutdown();
    }
};

QTEST_MAIN(TstDownloadBox)
#include "tst_download_box.moc"
