// The working folder: where it lies, how it is emptied, how the built-in package
// description gets into it.
#include "core/package/workfolder.h"
#include "platform/ini.h"
#include "platform/resources.h"
#include "uimage_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <csignal>

namespace {

// Builds small folder trees in temporary directories, runs the working folder functions on them
// and compares what is left, entry by entry. The working folder is state shared by the whole
// process, so the extraction tests set their own before they call ExtractPackageIni. Tests that
// change the environment, the current folder or a process limit put it back before the next one
// runs. Files planted outside the working folder are witnesses that links were not followed. The
// text here is what the built-in description must hold, byte for byte.
const QByteArray kBuiltInIni =
    "[RX]\nFileName=QXR05R-2.1.0.250411.bin\n[TX]\nFileName=QXR05T-2.1.0.250411.bin\n";

// Sets or unsets an environment variable for one scope.
class EnvVar {
public:
    // Records whether the variable was set apart from its value, because unset and set to empty
    // are different states and the destructor must restore the right one. With set false, value is
    // not used.
    EnvVar(const char *name, const QByteArray &value, bool set) : m_name(name)
    {
        m_had = qEnvironmentVariableIsSet(name);
        m_old = qgetenv(name);
        set ? qputenv(name, value) : qunsetenv(name);
    }
    ~EnvVar() { m_had ? qputenv(m_name, m_old) : qunsetenv(m_name); }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

QStringList entriesOf(const QString &dir)
{
    // Hidden brings in dot entries and System brings in dangling links, which a plain listing
    // leaves out; without them a leftover would go unseen. A folder that does not exist also gives
    // an empty list.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Qt Test runs the slots in this order, so workFolderPath gets its answer from the environment
// before any test has called setWorkFolder.
class TstWorkFolder : public QObject {
    Q_OBJECT
private slots:
    void workFolderPath_data();
    void workFolderPath();
    void clearFolderEmptiesWithoutFollowingLinks();
    void clearFolderRefusesEmptyPathAndLinkedFolder();
    void extractWritesBuiltInDescription();
    void extractLeavesExistingEntry_data();
    void extractLeavesExistingEntry();
    void extractWithoutWorkFolder();
    void extractCutOffWriteFails();
    void staleStagingRemovedPackageKept();
};

void TstWorkFolder::workFolderPath_data()
{
    QTest::addColumn<QString>("xdg");   // "-" = unset
    QTest::addColumn<QString>("home");  // "-" = unset
    QTest::addColumn<QString>("expected");
    QTest::newRow("XDG_DATA_HOME") << "/data/u" << "/home/u" << "/data/u/QXR05/";
    QTest::newRow("XDG_DATA_HOME with slash") << "/data/u/" << "/home/u" << "/data/u/QXR05/";
    QTest::newRow("home") << "-" << "/home/u" << "/home/u/.local/share/QXR05/";
    QTest::newRow("empty XDG_DATA_HOME") << "" << "/home/u" << "/home/u/.local/share/QXR05/";
    QTest::newRow("relative XDG_DATA_HOME ignored") << "data" << "/home/u" << "/home/u/.local/share/QXR05/";
    QTest::newRow("no home") << "-" << "-" << "";
}

void TstWorkFolder::workFolderPath()
{
    QFETCH(QString, xdg);
    QFETCH(QString, home);
    QFETCH(QString, expected);
    EnvVar x("XDG_DATA_HOME", xdg.toUtf8(), xdg != QLatin1String("-"));
    EnvVar h("HOME", home.toUtf8(), home != QLatin1String("-"));
    QCOMPARE(qv::GetWorkFolder(), expected);
}

// A working folder with files, nested folders, hidden entries and links that lead out
// of it: afterwards only the folder is left, empty, and nothing outside was touched.
void TstWorkFolder::clearFolderEmptiesWithoutFollowingLinks()
{
    QTemporaryDir tmp;
    const QString outside = tmp.filePath(QStringLiteral("home"));
    const QString work = tmp.filePath(QStringLiteral("home/.local/share/QXR05/"));
    QVERIFY(QDir().mkpath(work + QStringLiteral("a/b/c")));
    QVERIFY(QDir().mkpath(outside + QStringLiteral("/Documents")));
    QVERIFY(fixture::writeFile(outside + QStringLiteral("/Documents/thesis.txt"), "keep"));
    QVERIFY(fixture::writeFile(outside + QStringLiteral("/notes.txt"), "keep"));

    QVERIFY(fixture::writeFile(work + QStringLiteral("UpdateInfoQXR05.ini"), kBuiltInIni));
    QVERIFY(fixture::writeFile(work + QStringLiteral("QXR05R-2.1.0.250411.bin"), "img"));
    QVERIFY(fixture::writeFile(work + QStringLiteral(".hidden"), "x"));
    QVERIFY(fixture::writeFile(work + QStringLiteral("a/b/c/deep.bin"), "x"));
    QVERIFY(fixture::writeFile(work + QStringLiteral("a/b/file"), "x"));
    // This link leads to a folder that contains the working folder itself, so following it would
    // delete the outside files and come back round to where it started.
    QVERIFY(QFile::link(outside, work + QStringLiteral("home-link")));
    QVERIFY(QFile::link(outside, work + QStringLiteral("a/b/home-link")));
    QVERIFY(QFile::link(outside + QStringLiteral("/notes.txt"), work + QStringLiteral("notes-link")));
    // Its target does not exist, so a test for existence that follows links would miss this entry
    // and leave it behind.
    QVERIFY(QFile::link(tmp.filePath(QStringLiteral("nowhere")), work + QStringLiteral("dangling")));

    qv::ClearFolder(work);

    // Needed because an empty listing alone would also fit a folder that had been deleted.
    QVERIFY(QFileInfo(work).isDir());
    QCOMPARE(entriesOf(work), QStringList());
    QCOMPARE(entriesOf(outside), (QStringList{QStringLiteral(".local"), QStringLiteral("Documents"),
                                              QStringLiteral("notes.txt")}));
    QCOMPARE(fixture::readFile(outside + QStringLiteral("/Documents/thesis.txt")), QByteArray("keep"));
    QCOMPARE(fixture::readFile(outside + QStringLiteral("/notes.txt")), QByteArray("keep"));
}

void TstWorkFolder::clearFolderRefusesEmptyPathAndLinkedFolder()
{
    QTemporaryDir tmp;
    const QString outside = tmp.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(fixture::writeFile(outside + QStringLiteral("/notes.txt"), "keep"));

    // The working folder itself replaced by a link to the home folder.
    const QString linked = tmp.filePath(QStringLiteral("QXR05"));
    QVERIFY(QFile::link(outside, linked));
    // Both spellings matter: with a trailing slash the system resolves the link and reports the
    // target folder, so a link test on the path as given would see none.
    qv::ClearFolder(linked + QLatin1Char('/'));
    qv::ClearFolder(linked);
    QCOMPARE(entriesOf(outside), QStringList{QStringLiteral("notes.txt")});

    // An empty path names nothing, not the current folder.
    const QString before = QDir::currentPath();
    // Qt takes an empty QDir path as the current folder, so the test stands in the folder with the
    // witness file, where a mistaken clearing would show.
    QVERIFY(QDir::setCurrent(outside));
    qv::ClearFolder(QString());
    QDir::setCurrent(before);
    QCOMPARE(entriesOf(outside), QStringList{QStringLiteral("notes.txt")});
}

void TstWorkFolder::extractWritesBuiltInDescription()
{
    QTemporaryDir tmp;
    // Neither the folder nor the data folder above it exists yet.
    const QString work = tmp.filePath(QStringLiteral("home/.local/share/QXR05/"));
    qv::setWorkFolder(work);

    QVERIFY(qv::ExtractPackageIni());

    QCOMPARE(entriesOf(work), QStringList{QStringLiteral("UpdateInfoQXR05.ini")});
    const QByteArray written = fixture::readFile(work + QStringLiteral("UpdateInfoQXR05.ini"));
    // Two sections of 38 bytes each: 5 for the section line and 33 for the file name line.
    QCOMPARE(written.size(), 76);
    QCOMPARE(written, kBuiltInIni);
    QCOMPARE(qv::loadResource("BIN_FILE", 198), kBuiltInIni);
    const QString ini = work + QStringLiteral("UpdateInfoQXR05.ini");
    QCOMPARE(qv::readIniString(ini, QStringLiteral("RX"), QStringLiteral("FileName")),
             QStringLiteral("QXR05R-2.1.0.250411.bin"));
    QCOMPARE(qv::readIniString(ini, QStringLiteral("TX"), QStringLiteral("FileName")),
             QStringLiteral("QXR05T-2.1.0.250411.bin"));
}

void TstWorkFolder::extractLeavesExistingEntry_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("downloaded description") << "file";
    QTest::newRow("folder of that name") << "folder";
    QTest::newRow("dangling link") << "link";
}

// Whatever sits under the description's name stays as it is; a link is never written
// through.
void TstWorkFolder::extractLeavesExistingEntry()
{
    QFETCH(QString, kind);
    QTemporaryDir tmp;
    const QString work = tmp.filePath(QStringLiteral("QXR05/"));
    const QString ini = work + QStringLiteral("UpdateInfoQXR05.ini");
    const QString target = tmp.filePath(QStringLiteral("target"));
    // Other versions and CRLF line ends make this differ from the built-in text, so an overwrite
    // cannot pass as the old content.
    const QByteArray downloaded = "[RX]\r\nFileName=QXR05R-2.2.0.260101.bin\r\n[TX]\r\nFileName=QXR05T-2.2.0.260101.bin\r\n";
    QVERIFY(QDir().mkpath(work));
    if (kind == QLatin1String("file"))
        QVERIFY(fixture::writeFile(ini, downloaded));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(ini));
    else
        QVERIFY(QFile::link(target, ini));
    qv::setWorkFolder(work);

    // True here means that an entry of that name is present, not that a description was written: a
    // folder or a dangling link counts as well.
    QVERIFY(qv::ExtractPackageIni());

    if (kind == QLatin1String("file"))
        QCOMPARE(fixture::readFile(ini), downloaded);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QFileInfo(ini).isDir());
    else
        QVERIFY(!QFileInfo::exists(target));
}

void TstWorkFolder::extractWithoutWorkFolder()
{
    QTemporaryDir tmp;
    const QString before = QDir::currentPath();
    // An empty working folder would turn the file name into a relative one; with the temporary
    // folder as current folder, a stray file would land there and be listed.
    QVERIFY(QDir::setCurrent(tmp.path()));
    qv::setWorkFolder(QString());
    const bool ok = qv::ExtractPackageIni();
    QDir::setCurrent(before);
    QVERIFY(!ok);
    QCOMPARE(entriesOf(tmp.path()), QStringList());
}

// A write that stops short (disk full, quota) is a failure, and leaves no cut-off
// description behind that would later read as a package without images.
void TstWorkFolder::extractCutOffWriteFails()
{
    QTemporaryDir tmp;
    const QString work = tmp.filePath(QStringLiteral("QXR05/"));
    qv::setWorkFolder(work);
    rlimit old;
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
    rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again without privileges. The
    // description has 76 bytes and so cannot fit in 20.
    small.rlim_cur = 20;  // files may not grow beyond 20 bytes
    // Set before the limit takes effect: by default SIGXFSZ ends the process, while ignored it
    // lets the write fail with an error.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    const bool ok = qv::ExtractPackageIni();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    // Checked after limit and handler are back, so that a failing test does not leave them changed
    // for the next one.
    QVERIFY(!ok);
    QCOMPARE(entriesOf(work), QStringList());
}

// What a killed download left goes; the package, a staging folder a running download
// holds, and anything that is not a staging folder stay.
void TstWorkFolder::staleStagingRemovedPackageKept()
{
    QTemporaryDir tmp;
    const QString work = tmp.filePath(QStringLiteral("QXR05/"));
    const QString outside = tmp.filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(work + QStringLiteral(".download-a1B2c3/sub")));
    QVERIFY(QDir().mkpath(work + QStringLiteral(".download-busy")));
    QVERIFY(QDir().mkpath(outside));
    const QByteArray rx = fixture::makeUImage("KZT407:RX:2.1.0.250512", fixture::payload(1000, 1));
    QVERIFY(fixture::writeFile(work + QStringLiteral("UpdateInfoQXR05.ini"), kBuiltInIni));
    QVERIFY(fixture::writeFile(work + QStringLiteral("QXR05R-2.1.0.250512.bin"), rx));
    QVERIFY(fixture::writeFile(work + QStringLiteral(".download-a1B2c3/QXR05R-2.1.0.250512.bin"), rx.left(500)));
    QVERIFY(fixture::writeFile(work + QStringLiteral(".download-a1B2c3/sub/.part"), "x"));
    // This file and the link below carry the staging prefix but are not folders, so the prefix
    // alone must not decide; the link would otherwise lead the removal outside.
    QVERIFY(fixture::writeFile(work + QStringLiteral(".download-file"), "not a folder"));
    QVERIFY(fixture::writeFile(outside + QStringLiteral("/keep"), "outside"));
    QVERIFY(QFile::link(outside, work + QStringLiteral(".download-link")));

    {
        qv::StagingLock busy(work + QStringLiteral(".download-busy"));
        QVERIFY(busy.held());
        // A second download cannot take a folder that is held.
        QVERIFY(!qv::StagingLock(work + QStringLiteral(".download-busy")).held());
        // Just the a1B2c3 folder goes, with its nested content. The refused second lock has ended
        // by now, and the busy folder still being kept shows that its end did not release the
        // first.
        QCOMPARE(qv::RemoveStaleStaging(work), 1);
        QCOMPARE(entriesOf(work), (QStringList{".download-busy", ".download-file", ".download-link",
                                               "QXR05R-2.1.0.250512.bin", "UpdateInfoQXR05.ini"}));
    }
    QCOMPARE(qv::RemoveStaleStaging(work), 1);  // no longer held
    QCOMPARE(entriesOf(work), (QStringList{".download-file", ".download-link", "QXR05R-2.1.0.250512.bin",
                                           "UpdateInfoQXR05.ini"}));
    QCOMPARE(fixture::readFile(work + QStringLiteral("QXR05R-2.1.0.250512.bin")), rx);
    QCOMPARE(fixture::readFile(work + QStringLiteral("UpdateInfoQXR05.ini")), kBuiltInIni);
    QCOMPARE(fixture::readFile(outside + QStringLiteral("/keep")), QByteArray("outside"));
    QCOMPARE(qv::RemoveStaleStaging(QString()), 0);
}

QTEST_GUILESS_MAIN(TstWorkFolder)
#include "tst_workfolder.moc"
