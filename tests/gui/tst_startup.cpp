// The program as a process: one working copy per user. A second copy ends at once
// and leaves the working folder as it was; the first keeps running.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TstStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondCopyEndsAndTouchesNothing();
};

namespace {

QProcessEnvironment environmentIn(const QTemporaryDir &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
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
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    const QByteArray secondErr = second.readAllStandardError();
    QVERIFY2(secondErr.contains("Instance already exists"), secondErr.constData());
    QVERIFY(!secondErr.contains("Main window ready"));
    QCOMPARE(listing(folder), before);

    QCOMPARE(first.state(), QProcess::Running);
    // Asked to end, it closes its window and ends in order.
    first.terminate();
    QVERIFY(first.waitForFinished(15000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
}

QTEST_MAIN(TstStartup)
#include "tst_startup.moc"
