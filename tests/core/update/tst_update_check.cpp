// The update check: the description reader, the build decision, the probe, and the
// check thread's result as it reaches the Main page, against a real HTTP server.
#include "update_fixture.h"

#include "core/update/check_report.h"
#include "core/update/update_checker.h"
#include "core/update/update_info.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace qvtest;

namespace {

// Stands in for the Main page: records the parameters of event 1025.
class MainPageStub : public QObject {
public:
    // One entry per event 1025, in the order of arrival. Comparing the whole list therefore
    // catches a missing event, a wrong parameter and a second delivery alike.
    QList<int> params;
    bool event(QEvent *e) override
    {
        // The event number alone decides the cast below, so whatever is sent to this object under
        // 1025 has to be a MainPageEvent.
        if (e->type() == QEvent::Type(1025)) {
            params << static_cast<qv::MainPageEvent *>(e)->param();
            return true;
        }
        return QObject::event(e);
    }
};

// Builds a description with the given line ending. An empty version drops only the Version line:
// the two path lines stay, with names such as QXR05R-.bin, so the text is still a description that
// can be fetched.
QByteArray description(const QByteArray &version, const QByteArray &eol = "\n")
{
    QByteArray d = "Date = 2025-05-12" + eol;
    if (!version.isEmpty())
        d += "Version = " + version + eol;
    d += "RX_PathName = http://h/fw/QXR05R-" + version + ".bin" + eol + "RX_Size = 1048640" + eol
         + "TX_PathName = http://h/fw/QXR05T-" + version + ".bin" + eol + "TX_Size = 1048640" + eol;
    return d;
}

} // namespace

// Each function ending in _data fills the table for the function of the same name. The tables are
// built after initTestCase, which is why their rows can already use the port of the running
// server.
class TestUpdateCheck : public QObject {
    Q_OBJECT

private:
    // One server for the whole run. A file put on it stays until it is replaced or removed, so a
    // test that depends on the description puts its own first.
    UpdateServer m_server;

    // Built afresh on each call because the host holds a port known only once the server has
    // started. Callers get their own copy and may bend it. Build 250411 is the local side of the
    // comparison: 250512 is newer, 250411 is the same.
    qv::UpdateContext context() const
    {
        qv::UpdateContext c;
        c.packageBuildNumber = QStringLiteral("250411");
        c.updateHost = m_server.host();
        c.probeUrl = m_server.url(QStringLiteral("/"));
        c.timeouts.info = qv::HttpTimeouts{3000, 3000, 3000};
        // The overall limit of 10 seconds stays below the 30 seconds the tests wait for a check,
        // so a fetch that hangs shows up as a result and not as a test that timed out.
        c.timeouts.infoTotalMs = 10000;
        return c;
    }

private slots:
    void initTestCase()
    {
        // Done before anything is started, since child processes inherit the environment of this
        // process.
        clearProxyEnvironment();
        // When this fails, Qt Test runs none of the test functions, so they can rely on a port
        // that is not zero.
        QVERIFY(m_server.start());
    }

    void readsDescription_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("rxUrl");
        QTest::addColumn<QString>("txSize");

        // The expected values differ in their ends: date and size keep the line feed ("22\n"),
        // while version and address lose it. Code that uses a size has to allow for that.
        const QByteArray lf = "Date = 2025-05-12\nVersion = 2.1.0.250512\nRX_PathName = http://h/r.bin\n"
                              "RX_Size = 11\nTX_PathName = http://h/t.bin\nTX_Size = 22\n";
        QByteArray crlf = lf;
        crlf.replace("\n", "\r\n");
        // The build is the last six characters of the version: 2.1.0.250512 gives 250512.
        QTest::newRow("LF lines") << lf << "2025-05-12\n" << "2.1.0.250512" << "250512" << "http://h/r.bin"
                                  << "22\n";
        QTest::newRow("CRLF lines read as LF") << crlf << "2025-05-12\n" << "2.1.0.250512" << "250512"
                                               << "http://h/r.bin" << "22\n";
        // With no line feed to keep, the size is the bare "22". The absent Date and RX_PathName
        // lines leave their fields empty.
        QTest::newRow("last line without line feed")
            << QByteArray("Version = 2.1.0.250512\nTX_Size = 22") << "" << "2.1.0.250512" << "250512" << ""
            << "22";
        QTest::newRow("a later line replaces an earlier one")
            << QByteArray("Version = 2.1.0.250411\nVersion = 2.1.0.250512\n") << "" << "2.1.0.250512"
            << "250512" << "" << "";
        // "Date =" is tested first, and the value starts two characters after the
        // first '=' of the line, wherever the key stands.
        QTest::newRow("key order and first '='")
            << QByteArray("Version = 9 Date = x\nx=yRX_PathName = b\n") << "9 Date = x\n" << "" << ""
            << "RX_PathName = b" << "";
        // Two characters after the '=' lies behind the line feed in the first line and behind the
        // end of the text in the second. Both must give an empty value and not read on into what
        // follows.
        QTest::newRow("value ending at '='")
            << QByteArray("Version =\nRX_PathName =") << "" << "" << "" << "" << "";
        // With fewer than six characters there is nothing to cut off, so the build is the whole
        // version.
        QTest::newRow("short version is its own build")
            << QByteArray("Version = 512\n") << "" << "512" << "512" << "" << "";
        // Keys are matched with their case and with the blank and '=' behind them, so "version ="
        // and "Version:" are both passed over, as is the empty line.
        QTest::newRow("unknown lines ignored")
            << QByteArray("version = 2.1.0.250512\nVersion: 2.1.0.250512\n\n") << "" << "" << "" << ""
            << "";
        // A line is read in pieces of 127 bytes, each a line of its own.
        QTest::newRow("long value cut at 127 bytes")
            << QByteArray("Version = " + QByteArray(117, 'x') + "2.1.0.250512\n") << "" << QString(117, 'x')
            << "xxxxxx" << "" << "";
        // The 127 dashes fill the first piece exactly. The key then opens the second piece and is
        // read like one at the start of a line.
        QTest::newRow("key starting after 127 bytes")
            << QByteArray(QByteArray(127, '-') + "Version = 2.1.0.250512\n") << "" << "2.1.0.250512" << "250512"
            << "" << "";
        // Byte 0xE9 becomes the character U+00E9. Reading the text as UTF-8 would turn this lone
        // byte into a replacement character and change the address.
        QTest::newRow("bytes above 127 kept one to one")
            << QByteArray("RX_PathName = http://h/\xe9.bin\n") << "" << "" << "" << QString::fromLatin1("http://h/\xe9.bin")
            << "";
    }

    void readsDescription()
    {
        QFETCH(QByteArray, text);
        // Fresh for each row, so a field whose key is missing from the text is compared in its
        // initial, empty state.
        qv::UpdateValues v;
        qv::ParseUpdateInfo(text, &v);
        QTEST(v.ReleaseDate, "date");
        QTEST(v.LatestVersion, "version");
        QTEST(v.LatestBuild, "build");
        QTEST(v.RxImageUrl, "rxUrl");
        QTEST(v.TxImageSize, "txSize");
    }

    void decidesNewer_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<bool>("newer");
        QTest::newRow("server newer") << "250411" << "250512" << true;
        // Newer means strictly greater: an equal build is not offered again.
        QTest::newRow("same build") << "250411" << "250411" << false;
        QTest::newRow("server older") << "250512" << "250411" << false;
        // Text without digits counts as 0, and 0 is not above 250411. A description without a
        // version therefore never announces an update here.
        QTest::newRow("no version: 0") << "250411" << "" << false;
        // Reading stops at the x, so the comparison is 25 against 250411. Comparing the texts
        // instead would give the opposite answer, as 'x' sorts after '0'.
        QTest::newRow("leading digits only") << "250411" << "25x512" << false;
        QTest::newRow("sign") << "250411" << "+250512" << true;
        // The local side follows the same rule: empty counts as 0, "000001" as 1, and 1 is
        // greater.
        QTest::newRow("local without digits") << "" << "000001" << true;
    }

    void decidesNewer()
    {
        QFETCH(QString, local);
        QFETCH(QString, latest);
        QTEST(qv::IsNewerBuild(local, latest), "newer");
    }

    void probe_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("ok");
        QTest::newRow("page served") << m_server.url(QStringLiteral("/")) << true;
        // The probe asks whether a server can be reached, not whether the page exists, so a 404
        // passes.
        QTest::newRow("error page still answers") << m_server.url(QStringLiteral("/status/404")) << true;
        QTest::newRow("server down") << QString(QLatin1String("http://") + closedHost() + "/") << false;
        // The top-level name .invalid is reserved and not meant to resolve, so this row covers a
        // failing name lookup.
        QTest::newRow("no name service") << "http://probe.invalid/" << false;
        // The file may well exist and be readable; the row expects a failure all the same, because
        // the address is not an http one.
        QTest::newRow("not http") << "file:///etc/hostname" << false;
        // A phone hotspot on site: a slow but working link passes.
        QTest::newRow("answers after 400 ms") << m_server.url(QStringLiteral("/slow/400/")) << true;
        // A server that never ends its head is given up at the probe's deadline.
        QTest::newRow("head dripping forever") << m_server.url(QStringLiteral("/dripheaders/")) << false;
    }

    void probe()
    {
        QFETCH(QString, url);
        QTEST(qv::CheckNetConnection(url), "ok");
    }

    void probeOfStalledServerFails()
    {
        // The system completes the connection from the backlog, so connecting succeeds and only
        // the wait for an answer can fail. That sets this case apart from the closed port in the
        // table above.
        SilentListener silent;
        QVERIFY(!qv::CheckNetConnection(QLatin1String("http://") + silent.host() + "/"));
    }

    void requestsCarryAgentAndNoCache()
    {
        m_server.put(QStringLiteral("QXR05/updateinfoQXR05.txt"), description("2.1.0.250411"));
        // The query makes this request's logged path differ from the plain "/" that other tests
        // probe.
        QVERIFY(qv::CheckNetConnection(m_server.url(QStringLiteral("/?probe"))));
        qv::UpdateValues v;
        QVERIFY(qv::GetUpdateInfo(context(), &v));
        // The log gathers requests over the whole run, and other tests fetch the same description.
        // That is why the last entry is the one examined below.
        const auto probe = m_server.requests(QStringLiteral("/?probe"));
        const auto info = m_server.requests(QStringLiteral("/QXR05/updateinfoQXR05.txt"));
        QVERIFY(!probe.isEmpty() && !info.isEmpty());
        QCOMPARE(probe.last().value("agent").toString(), QStringLiteral("Connection Check"));
        QCOMPARE(info.last().value("agent").toString(), QStringLiteral("Get vorn KZT407 version"));
        for (const QJsonObject &o : {probe.last(), info.last()}) {
            QCOMPARE(o.value("cacheControl").toString(), QStringLiteral("no-cache"));
            QCOMPARE(o.value("pragma").toString(), QStringLiteral("no-cache"));
        }
    }

    // The probe goes direct; the description goes through the configured proxy.
    void proxyAccess()
    {
        m_server.put(QStringLiteral("QXR05/updateinfoQXR05.txt"), description("2.1.0.250411"));
        const QByteArray savedNoProxy = qgetenv("no_proxy"), savedNoProxyUpper = qgetenv("NO_PROXY");
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        // Nothing listens at the proxy's address, so a request sent through it fails. A probe that
        // succeeds must have gone direct.
        qputenv("http_proxy", "http://" + closedHost().toLatin1());
        // The outcomes are only stored here and checked after the environment is restored, because
        // a failing QVERIFY leaves the function at once.
        const bool probe = qv::CheckNetConnection(m_server.url(QStringLiteral("/")));
        qv::UpdateValues v;
        const bool viaDeadProxy = qv::GetUpdateInfo(context(), &v);
        qunsetenv("http_proxy");
        // The same fetch succeeds without the proxy, which shows that the earlier failure came
        // from the proxy and not from a missing description.
        const bool direct = qv::GetUpdateInfo(context(), &v);
        // qgetenv gives a null array for a variable that was not set; such a variable stays unset.
        if (!savedNoProxy.isNull())
            qputenv("no_proxy", savedNoProxy);
        if (!savedNoProxyUpper.isNull())
            qputenv("NO_PROXY", savedNoProxyUpper);
        QVERIFY(probe);
        QVERIFY(!viaDeadProxy);
        QVERIFY(direct);
    }

    // The check's result as the Main page sees it, from a thread of this process or
    // from the command line's process: event 1025 with 0 for newer firmware, the "make
    // ready" signal otherwise, nothing when the description could not be fetched.
    // Nothing is written into the current folder. A command line that cannot start,
    // or ends without its report, leaves the check to a thread.
    void checkReachesMainPage_data()
    {
        QTest::addColumn<QByteArray>("text");      // null: no description on the server
        QTest::addColumn<QString>("where");        // "", "probe down", "server down", "server stalls"
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("program");      // the check program; empty: a thread

        using R = qv::UpdateCheckResult;
        const QString cli = QStringLiteral(QV_CLI);
        // Each row is entered twice with the same expectations, so a check on a thread and one by
        // the command line must agree in outcome, values and signals.
        for (const QString &program : {QString(), cli}) {
            const QByteArray in = program.isEmpty() ? "thread: " : "command line: ";
            const auto row = [&](const char *name) -> QTestData & { return QTest::addRow("%s%s", in.constData(), name); };
            row("newer build") << description("2.1.0.250512") << "" << int(R::Newer) << "2.1.0.250512" << program;
            row("newer build, CRLF") << description("2.1.0.250512", "\r\n") << "" << int(R::Newer) << "2.1.0.250512"
                                     << program;
            row("same build") << description("2.1.0.250411") << "" << int(R::NotNewer) << "2.1.0.250411" << program;
            // The missing version counts as build 0 against 250411. That is a completed check
            // without newer firmware, not a failed one.
            row("no Version line") << description("") << "" << int(R::NotNewer) << "" << program;
            // A null array makes put() remove the file, including one left by the row before.
            row("no description (404)") << QByteArray() << "" << int(R::NotFetched) << "" << program;
            // A newer description is on the server, yet the expected version is empty: after a
            // failed probe its values must not turn up in the result.
            row("probe fails") << description("2.1.0.250512") << "probe down" << int(R::ProbeFailed) << "" << program;
            row("update server down") << description("2.1.0.250512") << "server down" << int(R::NotFetched) << ""
                                      << program;
        }
        // The command line keeps its own time limits; only a thread is given a short one.
        QTest::newRow("thread: update server stalls")
            << description("2.1.0.250512") << "server stalls" << int(R::NotFetched) << "" << QString();
        // The expected outcome is that of a complete check, which tells a fallback to a thread
        // from a check that was given up.
        QTest::newRow("command line that ends without a report")
            << description("2.1.0.250512") << "" << int(R::Newer) << "2.1.0.250512" << QStringLiteral("/bin/false");
        QTest::newRow("command line that cannot start")
            << description("2.1.0.250512") << "" << int(R::Newer) << "2.1.0.250512"
            << QStringLiteral("/nonexistent/quorvane-cli");
    }

    void checkReachesMainPage()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, where);
        QFETCH(int, outcome);
        QFETCH(QString, version);
        QFETCH(QString, program);

        m_server.put(QStringLiteral("QXR05/updateinfoQXR05.txt"), text);
        qv::UpdateContext c = context();
        // Declared before the checker and so destroyed after it: the stalled connection lasts as
        // long as a check may be using it.
        SilentListener silent;
        if (where == QLatin1String("probe down"))
            c.probeUrl = QLatin1String("http://") + closedHost() + "/";
        else if (where == QLatin1String("server down"))
            c.updateHost = closedHost();
        else if (where == QLatin1String("server stalls")) {
            // Only the overall limit can end this wait.
            c.updateHost = silent.host();
            c.timeouts.info = qv::HttpTimeouts{60000, 60000, 60000};
            // Without this limit the 60 second ones would outlast the 30 seconds allowed for
            // checkFinished below.
            c.timeouts.infoTotalMs = 1500;
        }

        QTemporaryDir cwd;
        const QString before = QDir::currentPath();
        // The check runs in an empty folder, so any file it writes by a relative path shows up in
        // the listing at the end.
        QVERIFY(QDir::setCurrent(cwd.path()));

        MainPageStub page;
        qv::UpdateChecker checker;
        checker.setCheckProgram(program);
        // The spies are connected before start(), so no signal can be emitted unseen.
        QSignalSpy ready(&checker, &qv::UpdateChecker::makeReady);
        QSignalSpy newer(&checker, &qv::UpdateChecker::newerFirmwareFound);
        QSignalSpy finished(&checker, &qv::UpdateChecker::checkFinished);
        checker.setMainPage(&page);
        checker.start(c);
        // The macro runs the event loop while it waits, which lets results from a thread or a
        // process arrive in this thread.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        // Delivers an event 1025 that may still be queued for the page when checkFinished has
        // already been seen.
        QCoreApplication::sendPostedEvents();
        QDir::setCurrent(before);

        QCOMPARE(finished.at(0).at(0).toInt(), outcome);
        const bool isNewer = outcome == qv::UpdateCheckResult::Newer;
        // NotFetched sets neither flag, so for that outcome the comparisons below demand no event
        // and neither of the two signals.
        const bool makesReady = outcome == qv::UpdateCheckResult::NotNewer
                                || outcome == qv::UpdateCheckResult::ProbeFailed;
        QCOMPARE(page.params, isNewer ? QList<int>{0} : QList<int>{});
        QCOMPARE(newer.size(), isNewer ? 1 : 0);
        QCOMPARE(ready.size(), makesReady ? 1 : 0);
        QCOMPARE(checker.state().NewerFirmwareFound, isNewer);
        QCOMPARE(checker.state().DownloadBoxOpen, isNewer);
        QCOMPARE(checker.state().values.LatestVersion, version);
        if (isNewer) {
            const qv::UpdateValues &v = checker.state().values;
            QCOMPARE(v.LatestBuild, QStringLiteral("250512"));
            QCOMPARE(v.RxImageUrl, QStringLiteral("http://h/fw/QXR05R-2.1.0.250512.bin"));
            QCOMPARE(v.TxImageUrl, QStringLiteral("http://h/fw/QXR05T-2.1.0.250512.bin"));
            // Trimmed because the two ways differ: a size read from the description keeps its line
            // feed, while one read from a report has none.
            QCOMPARE(v.RxImageSize.trimmed(), QStringLiteral("1048640"));
            QCOMPARE(v.TxImageSize.trimmed(), QStringLiteral("1048640"));
        }
        // The listing includes hidden and system entries, so a dot file would fail the test too.
        QCOMPARE(entries(cwd.path()), QStringList());
    }

    // A report that is not the command line's is no result (the check then runs on a
    // thread); sizes that are no whole number of bytes are none.
    void readsOnlyWhatIsAReport_data()
    {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<int>("outcome");  // -1: no result
        QTest::addColumn<QString>("rxSize");

        using R = qv::UpdateCheckResult;
        // These pieces leave out the outer braces, and the next one stops right after "rxSize":. A
        // row adds the number and "}}", closing first latest and then the report.
        const QByteArray probeOk = R"("probe":{"ok":true},"updateDescription":{"fetched":true})";
        const QByteArray latest = R"("latest":{"date":"d","version":"2.1.0.250512","build":"250512","rxImage":"r",)"
                                  R"("txImage":"t","txSize":null,"rxSize":)";
        QTest::newRow("empty") << QByteArray() << -1 << "";
        QTest::newRow("not an object") << QByteArray("[1]") << -1 << "";
        QTest::newRow("cut short") << "{" + probeOk << -1 << "";
        QTest::newRow("no probe") << QByteArray(R"({"updateDescription":{"fetched":false}})") << -1 << "";
        QTest::newRow("fetched without latest") << "{" + probeOk + "}" << -1 << "";
        QTest::newRow("version not a text")
            << "{" + probeOk + R"(,"latest":{"date":"","version":2,"build":"","rxImage":"","txImage":""}})" << -1 << "";
        // No latest object is needed when nothing was fetched; the row above that claims a fetch
        // without one is refused.
        QTest::newRow("probe failed") << QByteArray(R"({"probe":{"ok":false},"updateDescription":{"fetched":false}})")
                                      << int(R::ProbeFailed) << "";
        QTest::newRow("not fetched") << QByteArray(R"({"probe":{"ok":true},"updateDescription":{"fetched":false}})")
                                     << int(R::NotFetched) << "";
        QTest::newRow("newer") << "{" + probeOk + "," + latest + "1048640}}" << int(R::Newer) << "1048640";
        // A valid JSON number, but no usable byte count. Only the size is dropped; the outcome
        // remains Newer.
        QTest::newRow("size too large") << "{" + probeOk + "," + latest + "1e300}}" << int(R::Newer) << "";
        QTest::newRow("size below zero") << "{" + probeOk + "," + latest + "-5}}" << int(R::Newer) << "";
    }

    void readsOnlyWhatIsAReport()
    {
        QFETCH(QByteArray, report);
        QFETCH(int, outcome);
        QFETCH(QString, rxSize);
        // The report carries no verdict of its own. The outcome follows from comparing its build
        // with the local one passed here: 250512 against 250411 is newer.
        const std::optional<qv::UpdateCheckResult> r = qv::readUpdateCheckReport(report, QStringLiteral("250411"));
        QCOMPARE(r.has_value(), outcome >= 0);
        if (!r)
            return;
        QCOMPARE(int(r->outcome), outcome);
        QCOMPARE(r->values.RxImageSize, rxSize);
        // The size is null in the rows that have a latest object and absent in the others; both
        // read as empty.
        QCOMPARE(r->values.TxImageSize, QString());
    }

    void resultWaitsForMainPage()
    {
        m_server.put(QStringLiteral("QXR05/updateinfoQXR05.txt"), description("2.1.0.250512"));
        qv::UpdateChecker checker;
        QSignalSpy newer(&checker, &qv::UpdateChecker::newerFirmwareFound);
        checker.start(context());
        // No page is set yet, so the test waits for the stored result instead of a signal.
        QTRY_VERIFY_WITH_TIMEOUT(checker.result().has_value(), 30000);
        // Flushes the queue first, so that a delivery made too early would be noticed by the two
        // checks below.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(newer.size(), 0);
        QVERIFY(!checker.state().NewerFirmwareFound);

        MainPageStub page;
        // Setting the page is what releases the waiting result: one event, one signal, and the
        // state changes only now.
        checker.setMainPage(&page);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(page.params, QList<int>{0});
        QCOMPARE(newer.size(), 1);
        QVERIFY(checker.state().NewerFirmwareFound && checker.state().DownloadBoxOpen);
    }

    void checkerEndsWhileStalled()
    {
        // Destroying the checker while its thread waits on a stalled server ends the
        // thread instead of hanging or crashing.
        SilentListener silent;
        qv::UpdateContext c = context();
        c.probeUrl = QLatin1String("http://") + silent.host() + "/";
        // Both addresses stall, so the thread stays blocked whichever request it has reached.
        c.updateHost = silent.host();
        {
            // The inner block destroys the checker while the silent listener still exists, so a
            // closing connection cannot be what frees the thread.
            qv::UpdateChecker checker;
            checker.start(c);
            QTest::qWait(50);
            // Makes sure the case is the intended one: had the check already ended, the destructor
            // would have nothing to stop.
            QVERIFY(checker.isRunning());
        }
    }

    void commandLineCheck()
    {
        m_server.put(QStringLiteral("QXR05/updateinfoQXR05.txt"), description("2.1.0.250512", "\r\n"));
        QTemporaryDir data;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUORVANE_UPDATE_HOST"), m_server.host());
        env.insert(QStringLiteral("QUORVANE_PROBE_URL"), m_server.url(QStringLiteral("/")));
        // Data and configuration go to a temporary folder, so the user's own settings neither
        // affect the result nor get changed.
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), data.path());
        QProcess cli;
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral(QV_CLI), {QStringLiteral("check-update")});
        QVERIFY(cli.waitForFinished(30000));
        const QString out = QString::fromUtf8(cli.readAllStandardOutput());
        QCOMPARE(cli.exitCode(), 0);
        QVERIFY2(out.contains(QLatin1String("Version:     2.1.0.250512\n")), qPrintable(out));
        // Nothing handed to the program names this build, so it must come from the program itself.
        // It has to agree with the one in context().
        QVERIFY2(out.contains(QLatin1String("Local package build: 250411\n")), qPrintable(out));
        QVERIFY2(out.contains(QLatin1String("newer firmware 2.1.0.250512 is available")), qPrintable(out));

        // Server text reaches the terminal without its control characters: no title
        // change, no cleared screen.
        m_server.put(QStringLiteral("QXR05/updateinfoQXR05.txt"),
                     "Date = \x1b[2J2025\r\nVersion = \x1b]0;owned\x07\x1b[2J2.1.0.250512\r\nRX_PathName = "
                     "http://h/\x1b[1;1Hx.bin\r\n");
        cli.start(QStringLiteral(QV_CLI), {QStringLiteral("check-update")});
        QVERIFY(cli.waitForFinished(30000));
        // Kept as raw bytes, since the test looks for single control bytes and for an exact UTF-8
        // sequence.
        const QByteArray raw = cli.readAllStandardOutput();
        QCOMPARE(cli.exitCode(), 0);
        QVERIFY2(!raw.contains('\x1b') && !raw.contains('\x07'), raw.constData());
        // The escape byte is replaced by U+FFFD (EF BF BD) and the printable rest is kept. The
        // version still ends in 250512, so the firmware counts as newer despite the control
        // characters.
        QVERIFY2(raw.contains("newer firmware \xEF\xBF\xBD]0;owned"), raw.constData());

        env.insert(QStringLiteral("QUORVANE_PROBE_URL"), QLatin1String("http://") + closedHost() + "/");
        // The process holds its own copy of the environment, so the changed one has to be set
        // again before the next start.
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral(QV_CLI), {QStringLiteral("check-update")});
        QVERIFY(cli.waitForFinished(30000));
        // A failed probe ends the program with 1, while the completed checks above end with 0;
        // scripts can tell them apart.
        QCOMPARE(cli.exitCode(), 1);
        QVERIFY(QString::fromUtf8(cli.readAllStandardOutput()).contains(QLatin1String("failed")));
    }
};

// Creates a QCoreApplication, which the event loop, the posted events and the child processes
// need, without requiring a display.
QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
