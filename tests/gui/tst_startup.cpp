// The program as a process: one working copy per user. A second copy brings the first
// one's window to the front, ends at once and leaves the working folder as it was; the
// first keeps running. Its command line answers without a window.
#include "gui/app/quorvane_dlg.h"
#include "platform/support_log.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TstStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondCopyEndsAndTouchesNothing();
    void kitHeldByAnotherSessionIsSaidInABox();
    void commandLineNeedsNoWindow_data();
    void commandLineNeedsNoWindow();
    void aboutBoxNamesReleaseAndSupportLog();
};

namespace {

QProcessEnvironment environmentIn(const QTemporaryDir &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quorvane.trace.debug=true"));
    // Nothing may leave the machine: the update server stays on loopback.
    env.insert(QStringLiteral("QUORVANE_UPDATE_HOST"), QStringLiteral("127.0.0.1:9"));
    env.insert(QStringLiteral("QUORVANE_PROBE_URL"), QStringLiteral("http://127.0.0.1:9/"));
    return env;
}

QStringList listing(const QString &dir)
{
    QStringList out;
    QDir d(dir);
    for (const QFileInfo &fi : d.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
        out << fi.fileName() + QLatin1Char(':') + QString::number(fi.size()) + QLatin1Char(':')
                   + QString::number(fi.lastModified().toMSecsSinceEpoch());
    return out;
}

} // namespace

void TstStartup::secondCopyEndsAndTouchesNothing()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/run")));
    QVERIFY(QFile::setPermissions(home.path() + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QProcessEnvironment env = environmentIn(home);
    // Left over from an earlier run that downloaded newer firmware.
    const QString folder = home.path() + QStringLiteral("/data/QXR05");
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/old")));
    QFile stale(folder + QStringLiteral("/QXR05R-2.1.0.250999.bin"));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::SeparateChannels);
    first.start(QStringLiteral(QV_APP), {});
    QVERIFY(first.waitForStarted());
    QByteArray firstErr;
    QTRY_VERIFY_WITH_TIMEOUT((firstErr += first.readAllStandardError()).contains("Main window ready"), 20000);

    // The first copy emptied the folder and wrote the built-in package description.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("UpdateInfoQXR05.ini")});
    QCOMPARE(QFileInfo(folder + QStringLiteral("/UpdateInfoQXR05.ini")).size(), 76);

    // What the running copy works with.
    QFile marker(folder + QStringLiteral("/downloaded.bin"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.write("firmware the running copy may be using");
    marker.close();
    const QStringList before = listing(folder);

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(QV_APP), {});
    QVERIFY(second.waitForFinished(15000));
    const QByteArray secondErr = second.readAllStandardError();
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QVERIFY2(second.exitCode() == 0, secondErr.constData());
    QVERIFY2(secondErr.contains("Instance already exists"), secondErr.constData());
    QVERIFY(!secondErr.contains("Main window ready"));
    QCOMPARE(listing(folder), before);
    // It asked the first copy, through the socket beside the lock, to show its window.
    QCOMPARE(second.readAllStandardOutput(), QByteArray("Quorvane is already running; its window was brought to the front.\n"));
    QTRY_VERIFY_WITH_TIMEOUT((firstErr += first.readAllStandardError()).contains("Window brought to the front"), 10000);
    QVERIFY(QFileInfo::exists(home.path() + QStringLiteral("/run/KZT407.lock")));
    const QFileInfo socketFile(home.path() + QStringLiteral("/run/KZT407.sock"));
    QVERIFY(socketFile.exists());
    // Only this user may ask the running copy anything.
    QCOMPARE(socketFile.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());

    QCOMPARE(first.state(), QProcess::Running);
    // Asked to end, it closes its window and ends in order.
    first.terminate();
    QVERIFY(first.waitForFinished(15000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    // Its socket went with it.
    QVERIFY(!QFileInfo::exists(socketFile.filePath()));
}

// A copy of another session (its own runtime folder) holds the kit: the window does not
// start, says who holds the kit on the console and in a box (a start from the desktop's
// menu has no console), and touches nothing.
void TstStartup::kitHeldByAnotherSessionIsSaidInABox()
{
    QTemporaryDir home, otherHome;
    QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/run")) && QDir().mkpath(otherHome.path() + QStringLiteral("/run")));
    QProcess holder;
    holder.setProcessEnvironment(environmentIn(otherHome));
    holder.start(QStringLiteral(QV_CLI), {QStringLiteral("discover"), QStringLiteral("--seconds"), QStringLiteral("60")});
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(otherHome.path() + QStringLiteral("/run/KZT407.lock")).size() > 0, 10000);

    QProcess window;
    window.setProcessEnvironment(environmentIn(home));
    window.start(QStringLiteral(QV_APP), {});
    QVERIFY(window.waitForStarted());
    QByteArray err;
    const QByteArray said = QStringLiteral("the kit is in use by quorvane-cli (pid %1)").arg(holder.processId()).toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT((err += window.readAllStandardError()).contains(said), 15000);
    QVERIFY(!err.contains("Main window ready"));
    // The box waits for its OK; the process is still there until it is answered.
    QTest::qWait(500);
    QCOMPARE(window.state(), QProcess::Running);
    window.terminate();
    QVERIFY(window.waitForFinished(15000));
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 2);
    QVERIFY(!QFileInfo::exists(home.path() + QStringLiteral("/data/QXR05")));
    holder.kill();
    QVERIFY(holder.waitForFinished());
}

// --help, --version and a wrong option answer on the console: no display is needed,
// and the platform asked for could not even open a window.
void TstStartup::commandLineNeedsNoWindow_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: quorvane [options]" << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "quorvane " QUORVANE_VERSION "\n" << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "" << "Unknown option 'bogus'";
    QTest::newRow("argument") << QStringList{"now"} << 2 << "" << "unexpected argument 'now'";
}

void TstStartup::commandLineNeedsNoWindow()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir home;
    QProcessEnvironment env = environmentIn(home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QV_APP), args);
    QVERIFY(p.waitForFinished(15000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QString stdOut = QString::fromUtf8(p.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitCode() == code, qPrintable(stdErr));
    QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
    if (err.isEmpty())
        QCOMPARE(stdErr, QString());
    else
        QVERIFY2(stdErr.contains(err) && stdErr.contains("Try 'quorvane --help'"), qPrintable(stdErr));
    if (args.first() == QLatin1String("--help"))
        QVERIFY(stdOut.contains(home.path() + QStringLiteral("/state/quorvane/quorvane.log")));
    QVERIFY(!QFileInfo::exists(home.path() + QStringLiteral("/data/QXR05")));
}

void TstStartup::aboutBoxNamesReleaseAndSupportLog()
{
    qv::CAboutDlg about;
    auto *label = about.findChild<QLabel *>(QStringLiteral("supportLogPath"));
    QVERIFY(label);
    QVERIFY(label->text().endsWith(qv::supportlog::filePath(QStringLiteral("quorvane"))));
    // The notice line names the release, the one --version prints.
    auto *notice = about.findChild<QLabel *>(QStringLiteral("notice"));
    QVERIFY(notice);
    QVERIFY2(notice->text().startsWith(QStringLiteral("Release " QUORVANE_VERSION ", ")), qPrintable(notice->text()));
}

QTEST_MAIN(TstStartup)
#include "tst_startup.moc"
