// Firmware downloads into the working folder against a real HTTP server: complete
// files only, the previous file untouched on every failure, limits on size and time,
// the package taken all or nothing, and the command line's check-then-download.
#include "update_fixture.h"

#include "core/package/firmware_package.h"
#include "core/package/uimage_fixture.h"
#include "core/package/workfolder.h"
#include "core/update/download.h"
#include "gui/pages/download_offer.h"

#include <QDirIterator>

#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace qvtest;

namespace {

// The server's sound package. kNewIni must name exactly these two files: packageAllOrNothing
// expects "File Error !" as soon as the description names anything else.
const QString kRx = QStringLiteral("QXR05R-2.1.0.250512.bin");
const QString kTx = QStringLiteral("QXR05T-2.1.0.250512.bin");
const QByteArray kNewIni = "[RX]\nFileName=QXR05R-2.1.0.250512.bin\n[TX]\nFileName=QXR05T-2.1.0.250512.bin\n";
// Put under a download's target name beforehand. It is far shorter than the images, so a lost,
// emptied or partly overwritten file shows up in a plain byte comparison.
const QByteArray kOld = "previous content";
// The package in the working folder before a download.
const QString kOldRx = QStringLiteral("QXR05R-2.1.0.250411.bin");
// The text after the last dot is the build number. Build 250411 is also what context() reports as
// held, so this package and the held build agree.
const QString kOldTx = QStringLiteral("QXR05T-2.1.0.250411.bin");
const QByteArray kOldIni = "[RX]\nFileName=QXR05R-2.1.0.250411.bin\n[TX]\nFileName=QXR05T-2.1.0.250411.bin\n";
// A package older than the built-in one, as a lying server offers it.
const QString kOlderRx = QStringLiteral("QXR05R-2.1.0.250302.bin");
// Build 250302 lies below the held 250411, so a download of this package must be refused even when
// its names, description and images all agree with each other.
const QString kOlderTx = QStringLiteral("QXR05T-2.1.0.250302.bin");
const QByteArray kOlderIni = "[RX]\nFileName=QXR05R-2.1.0.250302.bin\n[TX]\nFileName=QXR05T-2.1.0.250302.bin\n";

// Every entry below folder (hidden ones too) with its bytes; folders as "<folder>".
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    // A QMap is sorted by key, so two snapshots of the same tree compare equal whatever order the
    // directory iterator walks it in.
    QMap<QString, QByteArray> out;
    // Hidden and system entries are listed too, so a leftover temporary file cannot escape the
    // comparison by having a name that starts with a dot.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QFile f(path);
        // The key is the path with the folder's own length cut off. A file that cannot be opened
        // gets a marker text instead of empty bytes, otherwise it would compare equal to an empty
        // file.
        out.insert(path.mid(folder.size()), info.isDir() ? QByteArray("<folder>")
                                            : f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
    }
    return out;
}

// Keeps every progress call of one download. Both lists grow by one entry per call, so the same
// index in each belongs to the same call.
struct ProgressLog {
    QList<int> percents;
    QList<qint64> received;
    qv::DownloadProgress callback()
    {
        // The callback captures this, so the log has to outlive the download it is handed to. The
        // third argument is left unused.
        return [this](int p, qint64 r, qint64) {
            percents << p;
            received << r;
        };
    }
};

// A file that cannot be opened reads as empty, just like one that is empty. Tests that need the
// difference also compare the folder's entries, as downloads() does for its empty body.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // A failed QVERIFY returns only from this helper. The failure is recorded, but the calling
    // test goes on. The data reaches the disk when f is destroyed at the end of the function.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

} // namespace

// All tests share one server, which initTestCase fills once, while each test makes its own
// temporary folders. A test that replaces a shared file on the server has to put it back, because
// the slots run one after another against the same server and later ones expect the sound package.
class TestDownload : public QObject {
    Q_OBJECT

private:
    UpdateServer m_server;
    QByteArray m_rx, m_tx;
    // Short limits, so the cases where the server stalls end quickly. They serve both the direct
    // DownloadFile calls and, through context(), DownloadFirmware.
    const qv::HttpTimeouts m_timeouts{2000, 2000, 1000};

    // Describes a tool that holds build 250411. A package of build 250512 is therefore an upgrade,
    // and one of build 250302 a step back. The folder must end in "/", because file names are
    // appended to it directly.
    qv::UpdateContext context(const QString &workFolder) const
    {
        qv::UpdateContext c;
        c.workFolder = workFolder;
        c.packageBuildNumber = QStringLiteral("250411");
        c.updateHost = m_server.host();
        c.probeUrl = m_server.url(QStringLiteral("/"));
        c.timeouts.download = m_timeouts;
        return c;
    }
    // Plays the result of an update check that found build 250512. The image sizes are left unset;
    // packageAllOrNothing fills in RxImageSize when a row announces one.
    qv::UpdateValues newerValues() const
    {
        qv::UpdateValues v;
        v.LatestVersion = QStringLiteral("2.1.0.250512");
        v.LatestBuild = QStringLiteral("250512");
        v.RxImageUrl = m_server.url(QLatin1String("/fw/") + kRx);
        v.TxImageUrl = m_server.url(QLatin1String("/fw/") + kTx);
        return v;
    }

private slots:
    void initTestCase()
    {
        // Has to come before the first request: a proxy configured on the machine would otherwise
        // stand between the tests and their server.
        clearProxyEnvironment();
        QVERIFY(m_server.start());
        // Sound images, each a little over 1 MiB.
        m_rx = fixture::makeUImage("KZT407:RX:2.1.0.250512", fixture::payload(1200000, 3));
        // RX and TX payloads differ in length and content, so an image stored under the other
        // one's name fails the byte comparisons.
        m_tx = fixture::makeUImage("KZT407:TX:2.1.0.250512", fixture::payload(1100000, 4));
        m_server.put(QLatin1String("fw/") + kRx, m_rx);
        m_server.put(QLatin1String("fw/") + kTx, m_tx);
        // A sound package of a build older than the built-in 250411.
        m_server.put(QLatin1String("fw/") + kOlderRx,
                     fixture::makeUImage("KZT407:RX:2.1.0.250302", fixture::payload(900000, 7)));
        m_server.put(QLatin1String("fw/") + kOlderTx,
                     fixture::makeUImage("KZT407:TX:2.1.0.250302", fixture::payload(800000, 8)));
        // 2048 * 300 = 614400 bytes, a whole number of 2048-byte blocks, so no shorter last block
        // hints at the end of the body.
        m_server.put(QStringLiteral("fw/exact.bin"), pattern(2048 * 300, 'E'));
        m_server.put(QStringLiteral("fw/with space.bin"), pattern(3000, 'S'));
        m_server.put(QStringLiteral("fw/empty.bin"), QByteArray(""));
        // This .ini describes the package and is downloaded with the images. The .txt of nearly
        // the same name, which fetchNewerFirmware publishes, is what the update check reads.
        m_server.put(QStringLiteral("QXR05/UpdateInfoQXR05.ini"), kNewIni);
        m_server.put(QStringLiteral("fw/drip.bin"), pattern(100, 'D'));
    }

    void fileName_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "http://h/QXR05/QXR05R-2.1.0.250512.bin" << "QXR05R-2.1.0.250512.bin";
        // Query and fragment must go before the last "/" is looked for. Searching the whole
        // address would find the slash in "#z/w" and return "w" instead of "b.bin".
        QTest::newRow("query and fragment") << "http://h/a/b.bin?x=/y#z/w" << "b.bin";
        QTest::newRow("percent-encoded") << "http://h/a/with%20space.bin" << "with space.bin";
        QTest::newRow("ends in /") << "http://h/QXR05/" << "";
        QTest::newRow("no path") << "http://h" << "";
        // An empty name means that the address offers nothing to store. Here ".." would name the
        // parent folder; DownloadFile answers such addresses with "no file...", as the rows in
        // failures_data show.
        QTest::newRow("dot-dot") << "http://h/a/.." << "";
        QTest::newRow("encoded dot-dot") << "http://h/a/%2e%2E" << "";
        // The name has to be judged after decoding: "..%2F..%2Fevil" contains no separator as
        // written, but decodes to "../../evil", which would leave the working folder.
        QTest::newRow("encoded separator") << "http://h/a/..%2F..%2Fevil" << "";
        QTest::newRow("encoded backslash") << "http://h/a/..%5Cevil" << "";
        // A decoded NUL would end the name early for C-style file calls, so that the file opened
        // would be "x" and not the name that was checked.
        QTest::newRow("encoded NUL") << "http://h/a/x%00.bin" << "";
    }

    void fileName()
    {
        QFETCH(QString, url);
        QTEST(qv::DownloadFileName(url), "name");
    }

    void downloads_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("name");
        // False for the chunked answer, which carries no length. No percentage can be worked out
        // then, so each report before the last is -1.
        QTest::addColumn<bool>("lengthKnown");
        QTest::newRow("announced length") << "/fw/" + kRx << "fw/" + kRx << kRx << true;
        QTest::newRow("length of 2048 x n") << "/fw/exact.bin" << "fw/exact.bin" << "exact.bin" << true;
        QTest::newRow("empty body") << "/fw/empty.bin" << "fw/empty.bin" << "empty.bin" << true;
        QTest::newRow("no announced length") << "/chunked/fw/" + kTx << "fw/" + kTx << kTx << false;
        QTest::newRow("redirect") << "/redirect/fw/" + kTx << "fw/" + kTx << kTx << true;
        QTest::newRow("percent-encoded name") << "/fw/with%20space.bin" << "fw/with space.bin"
                                              << "with space.bin" << true;
    }

    void downloads()
    {
        QFETCH(QString, path);
        QFETCH(QString, source);
        QFETCH(QString, name);
        QFETCH(bool, lengthKnown);

        QTemporaryDir work;
        const QString folder = work.path() + "/";
        writeFile(folder + name, kOld);  // replaced by the download
        RecordingNotice notice;
        ProgressLog progress;
        QVERIFY(qv::DownloadFile(m_server.url(path), folder, &notice, progress.callback(), m_timeouts));
        QCOMPARE(notice.messages, QStringList());
        // Compared with the file the server serves from, not with bytes kept in the test, so one
        // check covers every row, including the redirected and the chunked answer.
        QCOMPARE(readFile(folder + name), readFile(m_server.root() + "/" + source));
        // Exactly one entry may remain. This shows that no temporary file is left, and in the
        // "empty body" row that the file exists at all.
        QCOMPARE(entries(work.path()), QStringList{name});

        QVERIFY(!progress.percents.isEmpty());
        // The last report is 100 even when the length was unknown and all earlier reports were -1.
        QCOMPARE(progress.percents.last(), 100);
        QCOMPARE(progress.received.last(), QFileInfo(folder + name).size());
        // Each report is compared with the next one, so the loop stops one short of the end. With
        // an unknown length this also keeps the final 100 out of the -1 check.
        for (qsizetype i = 0; i + 1 < progress.percents.size(); ++i) {
            if (lengthKnown) {
                QVERIFY(progress.percents[i] >= 0 && progress.percents[i] <= progress.percents[i + 1]);
            } else {
                QCOMPARE(progress.percents[i], -1);
            }
            QVERIFY(progress.received[i] <= progress.received[i + 1]);
        }
    }

    // Every failure: false, one message, no partial file, the previous file as it was.
    void failures_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("message");  // empty: the transfer's own error text
        QTest::addColumn<QString>("existing"); // a file of that name must stay as it was

        // An address at which nothing listens, so the connection itself fails.
        const QString down = QLatin1String("http://") + closedHost();
        QTest::newRow("server down") << down + "/fw/" + kRx << "Open URL fail!" << kRx;
        QTest::newRow("404") << m_server.url("/fw/missing.bin") << "Open URL fail!" << "missing.bin";
        QTest::newRow("500") << m_server.url("/status/500") << "Open URL fail!" << "500";
        // Here the answer starts and then breaks off. The message is then the transfer's own text,
        // not "Open URL fail!", which stands for an address that never gave a usable answer.
        QTest::newRow("stalled body") << m_server.url("/stallbody/fw/" + kRx) << "" << kRx;
        QTest::newRow("truncated body") << m_server.url("/truncate/fw/" + kRx) << "" << kRx;
        QTest::newRow("truncated, no length") << m_server.url("/truncate/fw/nonexistent") << "Open URL fail!"
                                              << "nonexistent";
        QTest::newRow("address ends in /") << m_server.url("/fw/") << "no file..." << "";
        // Decoded, this name is "../evil". Written as it stands, it would land beside the working
        // folder, which is why failures() nests that folder inside another one and checks both.
        QTest::newRow("traversal, encoded separator") << m_server.url("/any/..%2Fevil") << "no file..."
                                                      << "";
        QTest::newRow("traversal, encoded dots") << m_server.url("/any/%2e%2e") << "no file..." << "";
        // The address names a local file. It must be refused by its scheme, whether or not such a
        // file exists, and the file already called "hostname" in the folder must survive.
        QTest::newRow("not http") << "file:///etc/hostname" << "Open URL fail!" << "hostname";
        // failures() creates a folder "sub" in the working folder, so the download's target name
        // is taken by something that cannot be replaced by a file.
        QTest::newRow("target is a folder") << m_server.url("/any/sub") << "Unable to open file for writing."
                                            << "";
    }

    void failures()
    {
        QFETCH(QString, url);
        QFETCH(QString, message);
        QFETCH(QString, existing);

        // The working folder sits one level down, so anything written through ".." ends up in top,
        // where the test can see it and where it is removed afterwards.
        QTemporaryDir top;
        const QString folder = top.path() + "/work/";
        QDir().mkpath(folder + "sub");
        if (!existing.isEmpty())
            writeFile(folder + existing, kOld);
        // Taken after the old file and "sub" are in place, so the comparison at the end covers
        // both.
        const QStringList before = entries(folder);

        RecordingNotice notice;
        ProgressLog progress;
        QVERIFY(!qv::DownloadFile(url, folder, &notice, progress.callback(), m_timeouts));
        // One failure gives exactly one message, so the user does not have to close several boxes
        // for the same download.
        QCOMPARE(notice.messages.size(), 1);
        if (message.isEmpty()) {
            QVERIFY(!notice.messages.first().isEmpty());
            QVERIFY2(!notice.messages.first().contains(QLatin1String("Open URL fail!")),
                     qPrintable(notice.messages.first()));
        } else {
            QCOMPARE(notice.messages.first(), message);
        }
        QVERIFY(!notice.captions.first().isEmpty());
        // 100 stands for a complete file, so it must not be reported for a download that fails,
        // not even just before the failure.
        QVERIFY(!progress.percents.contains(100));
        QCOMPARE(entries(folder), before);
        // Only "work" may be in the outer folder: nothing has climbed out of the working folder.
        QCOMPARE(entries(top.path()), QStringList{QStringLiteral("work")});
        if (!existing.isEmpty())
            QCOMPARE(readFile(folder + existing), kOld);
    }

    // No answer ever begins here, so the result is "Open URL fail!". In the "stalled body" row of
    // failures() the answer has begun, and the message is the transfer's own.
    void stalledServer()
    {
        SilentListener silent;
        QTemporaryDir work;
        RecordingNotice notice;
        QVERIFY(!qv::DownloadFile(QLatin1String("http://") + silent.host() + "/fw/" + kRx, work.path() + "/",
                                  &notice, {}, m_timeouts));
        QCOMPARE(notice.messages, QStringList{QStringLiteral("Open URL fail!")});
        QCOMPARE(entries(work.path()), QStringList());
    }

    // DownloadFile does not create a missing folder. It fails with the message used for any target
    // that cannot be written.
    void missingFolder()
    {
        RecordingNotice notice;
        QVERIFY(!qv::DownloadFile(m_server.url("/fw/" + kRx), QStringLiteral("/nonexistent-folder/QXR05/"),
                                  &notice, {}, m_timeouts));
        QCOMPARE(notice.messages, QStringList{QStringLiteral("Unable to open file for writing.")});
    }

    // A write error part-way (the file-size limit plays a full disk).
    void writeErrorKeepsPreviousFile()
    {
        QTemporaryDir work;
        const QString folder = work.path() + "/";
        writeFile(folder + kRx, kOld);

        // Writing past the file-size limit raises SIGXFSZ, which ends the process by default. With
        // the signal ignored, the write call fails with an error instead, which is what a full
        // disk looks like to the code.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise
        // the soft one again without special rights.
        rlimit small = saved;
        // 262144 bytes, well below the RX image's 1200000 bytes of payload, so the write fails
        // part-way and not at the start.
        small.rlim_cur = 256 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        RecordingNotice notice;
        const bool ok = qv::DownloadFile(m_server.url("/fw/" + kRx), folder, &notice, {}, m_timeouts);
        // Restored before the first check of the result, because a failed check returns from the
        // test at once. The limit holds for the whole process and would break the tests that
        // follow.
        setrlimit(RLIMIT_FSIZE, &saved);

        QVERIFY(!ok);
        QCOMPARE(notice.messages.size(), 1);
        QVERIFY(!notice.messages.first().isEmpty());
        QCOMPARE(readFile(folder + kRx), kOld);
        QCOMPARE(entries(work.path()), QStringList{kRx});
    }

    void requestCarriesAgentAndNoCache()
    {
        QTemporaryDir work;
        RecordingNotice notice;
        // The query "?agent" is unique to this test, so the request log for that exact address
        // holds one entry, although other tests also fetch exact.bin. The query does not become
        // part of the file name.
        QVERIFY(qv::DownloadFile(m_server.url("/fw/exact.bin?agent"), work.path() + "/", &notice, {}, m_timeouts));
        const auto log = m_server.requests(QStringLiteral("/fw/exact.bin?agent"));
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().value("agent").toString(), QStringLiteral("Get bin file"));
        QCOMPARE(log.first().value("cacheControl").toString(), QStringLiteral("no-cache"));
    }

    // The three downloads of YES are all attempted, whatever the others returned.
    void threeDownloads()
    {
        QTemporaryDir work;
        const qv::UpdateContext c = context(work.path() + "/");
        RecordingNotice notice;
        QVERIFY(qv::DownloadFirmware(newerValues(), c, &notice));
        QCOMPARE(notice.messages, QStringList());
        QCOMPARE(readFile(c.workFolder + kRx), m_rx);
        QCOMPARE(readFile(c.workFolder + kTx), m_tx);
        QCOMPARE(readFile(c.workFolder + "UpdateInfoQXR05.ini"), kNewIni);

        // The inner parentheses keep the commas of the list from being read as further macro
        // arguments.
        QCOMPARE(entries(work.path()), (QStringList{kRx, kTx, QStringLiteral("UpdateInfoQXR05.ini")}));

        QTemporaryDir work2;
        const qv::UpdateContext c2 = context(work2.path() + "/");
        qv::UpdateValues v = newerValues();
        v.RxImageUrl = m_server.url("/fw/missing-rx.bin");
        v.TxImageUrl = m_server.url("/fw/missing-tx.bin");
        // The same notice is used again. It was empty after the first download, so the two
        // messages below both come from this call, one for each missing image.
        QVERIFY(!qv::DownloadFirmware(v, c2, &notice));
        QCOMPARE(notice.messages, (QStringList{QStringLiteral("Open URL fail!"), QStringLiteral("Open URL fail!")}));
        // The description was still fetched, but nothing of it stays.
        QCOMPARE(m_server.requests(QStringLiteral("/QXR05/UpdateInfoQXR05.ini")).isEmpty(), false);
        // The description alone would be a package without images, so it must not stay in the
        // folder even though its own download worked.
        QCOMPARE(entries(work2.path()), QStringList());
    }

    // A working folder that is a symbolic link is not written through: whatever it
    // points at stays as it was.
    void symbolicLinkFolderIsRefused()
    {
        QTemporaryDir home, elsewhere;
        const QString link = home.path() + "/QXR05";
        QVERIFY(QFile::link(elsewhere.path(), link));
        RecordingNotice notice;
        // Only one message is expected, although three files would be due: the folder is refused
        // as a whole, not once per file.
        QVERIFY(!qv::DownloadFirmware(newerValues(), context(link + "/"), &notice));
        QCOMPARE(entries(elsewhere.path()), QStringList());
        // The same text as for a folder that does not exist or a target that cannot be written.
        QCOMPARE(notice.messages, QStringList{QStringLiteral("Unable to open file for writing.")});
    }

    // A failed, unsound or untrue download never costs the package already in the
    // working folder: it stays byte for byte, and the next upgrade still sends it.
    void packageAllOrNothing_data()
    {
        QTest::addColumn<QString>("rxPath");   // paths on the server
        QTest::addColumn<QString>("txPath");
        QTest::addColumn<QByteArray>("ini");    // the description the server hands out
        QTest::addColumn<QString>("rxSize");    // RX_Size of the update description
        QTest::addColumn<QString>("announced"); // its Version; empty: 2.1.0.250512
        QTest::addColumn<QString>("held");      // the build the tool holds; empty: 250411
        QTest::addColumn<QString>("obstacle");  // a folder of that name in the working folder
        // A message starting with "*" means that the last message must contain the rest of the
        // text. Without it the whole message must match.
        QTest::addColumn<QString>("message");   // the last message; empty: the download succeeds

        const QString rx = "/fw/" + kRx, tx = "/fw/" + kTx;
        QTest::newRow("sound package") << rx << tx << kNewIni << "" << "" << "" << "" << "";
        // After the "*" nothing is left to search for, and every text contains the empty string.
        // This row therefore asks only that there is a message, as the wording belongs to the
        // transfer.
        QTest::newRow("RX cut short") << "/truncate" + rx << tx << kNewIni << "" << "" << "" << "" << "*";
        QTest::newRow("TX missing") << rx << "/fw/missing.bin" << kNewIni << "" << "" << "" << "" << "Open URL fail!";
        QTest::newRow("description missing") << rx << tx << QByteArray() << "" << "" << "" << "" << "Open URL fail!";
        // The damaged image has its full length and a single changed bit, so comparing sizes
        // cannot find it; the contents have to be checked.
        QTest::newRow("RX image damaged") << "/fw/damaged/" + kRx << tx << kNewIni << "" << "" << "" << ""
                                          << "File &  Data Error !";
        QTest::newRow("description names other files")
            << rx << tx << QByteArray("[RX]\nFileName=QXR05R-2.1.0.250600.bin\n[TX]\nFileName=" + kTx.toLatin1() + "\n")
            << "" << "" << "" << "" << "File Error !";
        // Apart from the "../" the name is the right one. An entry in the description must be a
        // plain file name, not a path that reaches outside the folder.
        QTest::newRow("description names a path")
            << rx << tx << QByteArray("[RX]\nFileName=../" + kRx.toLatin1() + "\n[TX]\nFileName=" + kTx.toLatin1() + "\n")
            << "" << "" << "" << "" << "File Error !";
        // For "1000", capForAnnouncedSize gives 1000 + 1048576 = 1049576 bytes. The RX payload
        // alone has 1200000, so the image is too large even with that margin.
        QTest::newRow("RX larger than announced") << rx << tx << kNewIni << "1000" << "" << "" << ""
                                                  << "*larger than";
        // The RX image could be stored here and only the TX image cannot. Keeping the RX image
        // would mix two packages, so neither may stay.
        QTest::newRow("a folder in the way of the TX image") << rx << tx << kNewIni << "" << "" << "" << kTx
                                                             << "Unable to open file for writing.";
        // Lying servers.
        QTest::newRow("images swapped") << "/swap" + rx << "/swap" + tx << kNewIni << "" << "" << "" << ""
                                        << "*the RX file QXR05R-2.1.0.250512.bin holds no Receiver image "
                                           "(KZT407:TX:2.1.0.250512)";
        // The "/swap" paths hand out the other image under the requested name. The file is intact
        // and its name is right, so only the name inside the image, "KZT407:TX:...", gives it
        // away.
        QTest::newRow("TX image also sent as the RX image") << "/swap" + rx << tx << kNewIni << "" << "" << "" << ""
                                                            << "*holds no Receiver image";
        QTest::newRow("RX image also sent as the TX image") << rx << "/swap" + tx << kNewIni << "" << "" << "" << ""
                                                            << "*holds no Transmitter image";
        // Names and description say 250512 while the images are build 250302. The images are
        // intact in themselves, but do not match the names they came under.
        QTest::newRow("older images under the announced names")
            << "/as/250302" + rx << "/as/250302" + tx << kNewIni << "" << "" << "" << "" << "File &  Data Error !";
        // Names, description and images agree on 250302, so the package is consistent. Only the
        // comparison with the held build, 250302 < 250411, can refuse it.
        QTest::newRow("announced newer than its images, older than built-in")
            << "/fw/" + kOlderRx << "/fw/" + kOlderTx << kOlderIni << "" << "" << "" << ""
            << "The downloaded firmware is build 250302, older than the firmware the tool holds (build 250411): "
               "it was not kept, the tool never goes back to an older build.";
        // The same package that succeeds in the first row fails here, because the held build is
        // raised to 250600 and 250512 is lower.
        QTest::newRow("older than the downloaded package held")
            << rx << tx << kNewIni << "" << "" << "250600" << ""
            << "*build 250512, older than the firmware the tool holds (build 250600)";
        // Build 250512 is newer than the held 250411, so the check against going back would let it
        // through. It is refused because the update description announced 250600.
        QTest::newRow("images newer, but not the build announced")
            << rx << tx << kNewIni << "" << "2.1.0.250600" << "" << ""
            << "The downloaded images are build 250512 (RX) and 250512 (TX), not the announced firmware "
               "2.1.0.250600: it was not kept.";
    }

    void packageAllOrNothing()
    {
        QFETCH(QString, rxPath);
        QFETCH(QString, txPath);
        QFETCH(QByteArray, ini);
        QFETCH(QString, rxSize);
        QFETCH(QString, announced);
        QFETCH(QString, held);
        QFETCH(QString, obstacle);
        QFETCH(QString, message);

        QByteArray damagedRx = m_rx;
        // Flips the lowest bit of the middle byte. The length stays the same, and the middle lies
        // deep in the payload, far from the header. The cast is needed because ^ works on int.
        damagedRx[damagedRx.size() / 2] = char(damagedRx[damagedRx.size() / 2] ^ 1);
        m_server.put(QLatin1String("fw/damaged/") + kRx, damagedRx);
        // An empty column is handed over as a null array, which leaves the server without a
        // description, so that request ends in "Open URL fail!".
        m_server.put(QStringLiteral("QXR05/UpdateInfoQXR05.ini"), ini.isEmpty() ? QByteArray() : ini);

        QTemporaryDir work;
        const QString folder = work.path() + "/";
        // The package already in the folder is a sound one, because the test later asks whether it
        // can still be used, not merely whether its bytes are there.
        QVERIFY(fixture::writeFile(folder + kOldRx, fixture::makeUImage("KZT407:RX:2.1.0.250411", fixture::payload(5000, 5))));
        QVERIFY(fixture::writeFile(folder + kOldTx, fixture::makeUImage("KZT407:TX:2.1.0.250411", fixture::payload(6000, 6))));
        QVERIFY(fixture::writeFile(folder + qv::kPackageIniName, kOldIni));
        if (!obstacle.isEmpty())
            QVERIFY(QDir().mkpath(folder + obstacle));
        // Taken after the obstacle folder is made, so that folder must still be there afterwards
        // too.
        const QMap<QString, QByteArray> before = snapshot(folder);

        qv::UpdateValues v = newerValues();
        v.RxImageUrl = m_server.url(rxPath);
        v.TxImageUrl = m_server.url(txPath);
        v.RxImageSize = rxSize;
        if (!announced.isEmpty()) {
            v.LatestVersion = announced;
            // The build is the last six characters: "2.1.0.250600" gives "250600". Version and
            // build have to change together to describe one announcement.
            v.LatestBuild = announced.right(6);
        }
        qv::UpdateContext c = context(folder);
        if (!held.isEmpty())
            c.packageBuildNumber = held;
        RecordingNotice notice;
        const bool ok = qv::DownloadFirmware(v, c, &notice);
        // Put back before the first check of the results, since a failed check leaves the test at
        // once and later tests expect kNewIni on the server.
        m_server.put(QStringLiteral("QXR05/UpdateInfoQXR05.ini"), kNewIni);

        // The package object is shared by the whole process, so it is pointed at this row's folder
        // first and asked for its values only after the check has read the images.
        qv::setWorkFolder(folder);
        const bool passes = qv::FirmwarePackage::instance().CheckFirmwareImages(nullptr);
        const qv::PackageValues after = qv::FirmwarePackage::instance().values();
        // Must hold in every row. After a failed download it is the old package that has to pass,
        // so the next upgrade still has something to send.
        QVERIFY(passes);
        if (message.isEmpty()) {
            QVERIFY(ok);
            QCOMPARE(notice.messages, QStringList());
            QCOMPARE(readFile(folder + kRx), m_rx);
            QCOMPARE(readFile(folder + kTx), m_tx);
            QCOMPARE(readFile(folder + qv::kPackageIniName), kNewIni);
            // The images of the previous package stay; nothing else is left behind.
            QCOMPARE(entries(folder), (QStringList{kOldRx, kRx, kOldTx, kTx, qv::kPackageIniName}));
            QCOMPARE(after.PackageBuildNumber, QStringLiteral("250512"));
            return;
        }
        QVERIFY(!ok);
        QVERIFY(!notice.messages.isEmpty());
        if (message.startsWith('*'))
            QVERIFY2(notice.messages.last().contains(message.mid(1)), qPrintable(notice.messages.last()));
        else
            QCOMPARE(notice.messages.last(), message);
        // Compares names and bytes of everything below the folder, hidden entries included, so a
        // forgotten staging file or folder fails the row as well.
        QCOMPARE(snapshot(folder), before);
        QCOMPARE(after.PackageBuildNumber, QStringLiteral("250411"));
        // The package object still chooses the old RX file, not merely the old build number.
        QCOMPARE(after.RxImagePath, folder + kOldRx);
    }

    // Each download ends within its limits: a failure with a message, and no partial
    // file left behind.
    void limits_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("totalMs");
        QTest::addColumn<QString>("message");
        // The default limit is 67108864 bytes, that is 64 MiB, which is the number expected in the
        // message of the "5 GB announced" row.
        const qint64 cap = qv::DownloadLimits::kDefaultMaxBytes;
        // The body is only 100 bytes, so the size limit cannot end this download. The overall
        // limit of 1500 ms does, and the message gives it as 1.5 seconds.
        QTest::newRow("dripped past the deadline") << "/drip/fw/drip.bin" << cap << 1500 << "longer than 1.5 seconds";
        QTest::newRow("5 GB announced") << "/huge/big.bin" << cap << 0 << "the 67108864 bytes allowed";
        // 3 << 20 is 3145728 bytes. A small limit ends the endless body soon, and the message must
        // name this limit rather than the default one.
        QTest::newRow("endless body") << "/endless/big.bin" << qint64(3 << 20) << 0 << "the 3145728 bytes allowed";
        QTest::newRow("body over a small cap") << "/fw/" + kRx << qint64(1000) << 0 << "the 1000 bytes allowed";
        QTest::newRow("not HTTP") << "/junk/x.bin" << cap << 0 << "Open URL fail!";
    }

    void limits()
    {
        QFETCH(QString, path);
        QFETCH(qint64, maxBytes);
        QFETCH(int, totalMs);
        QFETCH(QString, message);
        QTemporaryDir work;
        const QString folder = work.path() + "/";
        // Uses the same function as the tests of fileName(), so the old content lies under the
        // very name the download would replace.
        const QString name = qv::DownloadFileName(m_server.url(path));
        writeFile(folder + name, kOld);
        qv::DownloadLimits limits;
        limits.maxBytes = maxBytes;
        limits.totalMs = totalMs;
        RecordingNotice notice;
        QVERIFY(!qv::DownloadFile(m_server.url(path), folder, &notice, {}, m_timeouts, limits));
        QCOMPARE(notice.messages.size(), 1);
        QVERIFY2(notice.messages.first().contains(message), qPrintable(notice.messages.first()));
        QCOMPARE(entries(folder), QStringList{name});
        QCOMPARE(readFile(folder + name), kOld);
    }

    void capForAnnouncedSize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("cap");
        const qint64 fallback = qv::DownloadLimits::kDefaultMaxBytes;
        // The limit is the announced size plus a margin. For a small image the margin is 1 MiB:
        // 1000 + 1048576 = 1049576 bytes.
        QTest::newRow("small image") << "1000" << qint64(1000 + (1 << 20));
        // Here the margin is an eighth: 80000000 + 10000000 = 90000000. That is above the default
        // of 67108864, so an announced size can also raise the limit. The line feed is there
        // because the description reader leaves it on the sizes.
        QTest::newRow("large image, as read") << "80000000\n" << qint64(80000000 + 80000000 / 8);
        QTest::newRow("none") << "" << fallback;
        QTest::newRow("not a number") << "8 MB" << fallback;
        QTest::newRow("negative") << "-5" << fallback;
        // Twenty digits do not fit into a qint64, whose largest value is 9223372036854775807. The
        // default applies instead of a wrapped or cut-off number.
        QTest::newRow("absurd") << "99999999999999999999" << fallback;
    }

    void capForAnnouncedSize()
    {
        QFETCH(QString, text);
        QTEST(qv::DownloadLimits::capForAnnouncedSize(text), "cap");
    }

    void offerAcceptedThenClosed()
    {
        QTemporaryDir work;
        qv::UpdateState state;
        state.values = newerValues();
        state.NewerFirmwareFound = true;
        state.DownloadBoxOpen = true;
        RecordingNotice notice;
        // The offer works on the caller's state through the pointer, so state has to outlive it,
        // and the checks below read the flags straight from there.
        qv::DownloadOffer offer(&state, context(work.path() + "/"), &notice);
        QCOMPARE(offer.text().text,
                 QStringLiteral("Found the latest firmware 2.1.0.250512 ,do\n            you want to download it ?"));
        QCOMPARE(offer.text().offsetX, 200.0f);
        QCOMPARE(offer.text().offsetY, -90.0f);
        QCOMPARE(offer.text().size, 13.0f);

        QSignalSpy progress(&offer, &qv::DownloadOffer::progressChanged);
        QSignalSpy ready(&offer, &qv::DownloadOffer::mainPageReady);
        // yes() returns only when the downloads have ended, so text, state and files can be
        // checked right after it without waiting for signals.
        QVERIFY(offer.yes());
        QCOMPARE(offer.text().text, QStringLiteral("Success to download Tx/Rx firmware."));
        QCOMPARE(offer.text().offsetX, 0.0f);
        QCOMPARE(offer.state(), qv::DownloadOffer::State::Done);
        // The two flags change at different times: the finding is used up once the download has
        // run, while the box stays open with its result until ok() is called.
        QVERIFY(!state.NewerFirmwareFound);
        QVERIFY(state.DownloadBoxOpen);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(readFile(work.path() + "/" + kTx), m_tx);

        offer.ok();
        QVERIFY(!state.DownloadBoxOpen);
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.first().first().toBool(), true);
        QCOMPARE(offer.state(), qv::DownloadOffer::State::Closed);
    }

    void offerDeclined()
    {
        QTemporaryDir work;
        qv::UpdateState state;
        state.values = newerValues();
        state.NewerFirmwareFound = true;
        state.DownloadBoxOpen = true;
        RecordingNotice notice;
        qv::DownloadOffer offer(&state, context(work.path() + "/"), &notice);
        QSignalSpy ready(&offer, &qv::DownloadOffer::mainPageReady);
        QSignalSpy close(&offer, &qv::DownloadOffer::closeRequested);
        // Unlike yes(), no() closes the offer in one step: both flags are cleared and both signals
        // are sent without a call to ok().
        offer.no();
        QVERIFY(!state.NewerFirmwareFound);
        QVERIFY(!state.DownloadBoxOpen);
        QCOMPARE(close.size(), 1);
        QCOMPARE(ready.size(), 1);
        QVERIFY(!offer.yes());  // a closed offer downloads nothing
        QCOMPARE(entries(work.path()), QStringList());
    }

    void offerFailedDownloadSaysSo()
    {
        QTemporaryDir work;
        qv::UpdateState state;
        state.values = newerValues();
        // Only the RX address is spoiled, so exactly one message is expected while the other files
        // can still be fetched.
        state.values.RxImageUrl = m_server.url("/truncate/fw/" + kRx);
        state.NewerFirmwareFound = true;
        RecordingNotice notice;
        qv::DownloadOffer offer(&state, context(work.path() + "/"), &notice);
        QVERIFY(!offer.yes());
        QCOMPARE(notice.messages.size(), 1);
        QCOMPARE(offer.text().text, QStringLiteral("Failed to download Tx/Rx firmware."));
        // A failed download also ends in Done, so the box can show the result and be closed in the
        // same way as after a success.
        QCOMPARE(offer.state(), qv::DownloadOffer::State::Done);
        QVERIFY(!QFile::exists(work.path() + "/" + kRx));
    }

    // The command line's online upgrade: check, and download only when newer.
    void fetchNewerFirmware_data()
    {
        QTest::addColumn<QByteArray>("version");
        // False points the probe at a closed address while the update server itself stays up. The
        // check must then stop at the probe and fetch nothing.
        QTest::addColumn<bool>("probeUp");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("downloaded");
        QTest::newRow("newer") << QByteArray("2.1.0.250512") << true << true << true;
        QTest::newRow("same") << QByteArray("2.1.0.250411") << true << true << false;
        // The build is read from the end of the version, "250411", so the control sequences in
        // front of it do not turn an equal build into a newer one.
        QTest::newRow("same, with escape codes") << QByteArray("\x1b]0;x\x07\x1b[2J2.1.0.250411") << true << true
                                                 << false;
        QTest::newRow("no network") << QByteArray("2.1.0.250512") << false << false << false;
    }

    void fetchNewerFirmware()
    {
        QFETCH(QByteArray, version);
        QFETCH(bool, probeUp);
        const QByteArray base = "http://" + m_server.host().toLatin1() + "/fw/";
        // The description is written with CRLF line ends and holds full addresses, so the test
        // runs the whole way from reading the text to storing the files.
        m_server.put(QStringLiteral("QXR05/updateinfoQXR05.txt"),
                     "Version = " + version + "\r\nRX_PathName = " + base + kRx.toLatin1() + "\r\nTX_PathName = "
                         + base + kTx.toLatin1() + "\r\n");
        QTemporaryDir work;
        qv::UpdateContext c = context(work.path() + "/");
        if (!probeUp)
            c.probeUrl = QLatin1String("http://") + closedHost() + "/";
        RecordingNotice notice;
        const qv::OnlineUpdateOutcome out = qv::FetchNewerFirmware(c, &notice);
        QTEST(out.ok, "ok");
        QTEST(out.downloaded, "downloaded");
        QVERIFY(!out.message.isEmpty());
        // ESC (0x1b) starts terminal control sequences and BEL (0x07) can end one. The message may
        // quote the server's version text, so neither may be in it.
        QVERIFY2(!out.message.contains(QChar(0x1b)) && !out.message.contains(QChar(0x07)), qPrintable(out.message));
        // The outcome is told through out.message alone, even when the probe fails.
        QCOMPARE(notice.messages, QStringList());
        if (out.downloaded) {
            QCOMPARE(readFile(c.workFolder + kRx), m_rx);
            QCOMPARE(readFile(c.workFolder + kTx), m_tx);
            QCOMPARE(readFile(c.workFolder + "UpdateInfoQXR05.ini"), kNewIni);
        } else {
            QCOMPARE(entries(work.path()), QStringList());
        }
    }
};

QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
