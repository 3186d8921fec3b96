// The support log: trace lines land in the file, the files rotate at their cap and
// the oldest is dropped, and no secret is ever written.
#include "platform/support_log.h"
#include "platform/trace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace qv;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstSupportLog : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_state;

private slots:
    void init()
    {
        QVERIFY(m_state.isValid());
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_state.path()));
        QDir(m_state.path() + "/quorvane").removeRecursively();
    }
    void cleanup() { supportlog::stop(); }

    void rotatesAtTheCapAndKeepsAFewFiles()
    {
        supportlog::Options o;
        o.maxBytes = 4000;
        o.keptFiles = 2;
        const QString path = supportlog::start("capped", o);
        QCOMPARE(path, m_state.path() + "/quorvane/capped.log");
        // The trace is off by the logging rules, yet the file gets every line.
        for (int i = 0; i < 400; ++i)
            traceRaw("line %04d of the protocol trace\n", i);
        supportlog::stop();

        const QStringList files = QDir(m_state.path() + "/quorvane").entryList({"capped.log*"}, QDir::Files, QDir::Name);
        QCOMPARE(files, (QStringList{"capped.log", "capped.log.1", "capped.log.2"}));
        for (const QString &f : files)
            QVERIFY2(QFileInfo(m_state.path() + "/quorvane/" + f).size() <= o.maxBytes, qPrintable(f));
        const QByteArray newest = readAll(path);
        QVERIFY(newest.endsWith("line 0399 of the protocol trace\n"));
        // Lines are whole and in order across the files; the oldest went away.
        const QByteArray all = readAll(path + ".2") + readAll(path + ".1") + newest;
        QVERIFY(!all.contains("line 0000 "));
        int previous = -1;
        for (const QByteArray &line : all.split('\n')) {
            const int at = line.indexOf("line ");
            if (at < 0)
                continue;
            const int n = line.mid(at + 5, 4).toInt();
            QCOMPARE(n, previous < 0 ? n : previous + 1);
            previous = n;
        }
        QCOMPARE(previous, 399);
    }

    // The pass phrase, in a trace line or inside a profile text, never reaches the file.
    void neverWritesASecret()
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_state.path() + "/config"));
        const QString path = supportlog::start("secret");
        supportlog::addSecret("s3cret-Phrase");
        trace("joining with %s\n", "5092813046");  // the pass phrase's default value
        traceLine("<sharedKey><keyType>passPhrase</keyType><protected>false</protected>"
                  "<keyMaterial>any other key</keyMaterial></sharedKey>");
        qWarning("a warning that names s3cret-Phrase");
        supportlog::stop();
        const QByteArray log = readAll(path);
        QVERIFY(log.contains("joining with ********"));
        QVERIFY(log.contains("<keyMaterial>********</keyMaterial>"));
        QVERIFY(log.contains("warning default: a warning that names ********"));
        for (const char *secret : {"5092813046", "any other key", "s3cret-Phrase"})
            QVERIFY2(!log.contains(secret), secret);
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup | QFile::WriteOther),
                 QFile::Permissions());
    }

    // The lines every discovery pass repeats wait in a bounded ring: an idle hour
    // leaves none in the file; a failure writes the latest ones out, framed by why,
    // in order, before the failure's own event; the events always go to the file.
    void repeatingLinesOnlyAroundAFailure()
    {
        const QString path = supportlog::start("passes");
        for (int i = 0; i < 720 * 7; ++i)  // an hour of passes, 7 lines every 5 s
            traceRepeatingRaw("recvfrom : 127.0.0.%d, bytes = 96, Type = 1 (#%04d)\n", 11 + i % 2, i);
        trace("an event\n");
        QVERIFY(!readAll(path).contains("recvfrom"));
        const qint64 idleSize = QFileInfo(path).size();
        QVERIFY2(idleSize < 512, qPrintable(QString::number(idleSize)));

        supportlog::writeRecentPasses("upgrade ended: failed, exit code 1");
        trace("upgrade ended: failed, exit code 1\n");
        supportlog::writeRecentPasses("nothing more kept");  // writes nothing
        supportlog::stop();
        const QByteArray log = readAll(path);
        QCOMPARE(log.count("recvfrom : "), supportlog::kRecentPassLines);
        QVERIFY(log.contains("(#5039)") && !log.contains(QStringLiteral("(#%1)").arg(720 * 7 - supportlog::kRecentPassLines - 1).toLatin1()));
        const qsizetype frame = log.indexOf("written out because: upgrade ended: failed, exit code 1");
        QVERIFY(frame > log.indexOf("an event"));
        QVERIFY(log.indexOf("(#5039)") < log.lastIndexOf("upgrade ended: failed, exit code 1"));
        QVERIFY(!log.contains("nothing more kept"));
        int previous = -1;
        for (const QByteArray &line : log.split('\n')) {
            const qsizetype at = line.indexOf("(#");
            if (at < 0)
                continue;
            const int n = line.mid(at + 2, 4).toInt();
            QVERIFY(previous < 0 || n == previous + 1);
            previous = n;
        }
    }
};

QTEST_GUILESS_MAIN(TstSupportLog)
#include "tst_support_log.moc"
