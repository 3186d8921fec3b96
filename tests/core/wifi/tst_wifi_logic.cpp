// The kit network scan, the profile text and the connect pass against an
// in-memory WLAN service.
#include "capture.h"
#include "fake_wlan.h"
#include "platform/settings.h"
#include "core/wifi/kit_wifi.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace qv;
using namespace qvtest;

namespace {

// Both profile texts spelled out in profileText_data carry this value as keyMaterial, so a change
// here has to be made there too.
const QString kPass = QStringLiteral("5092813046");

// Flattens each row to "text|iconId", for example "JQZ-68|155", so one list comparison checks
// names, icons, order and duplicates together. The quality value is left out. Row texts must hold
// no place marker such as %2, because the second arg() would fill it.
QStringList rowsOf(const KitNetworkListModel &list)
{
    QStringList out;
    for (const KitNetworkRow &r : list.rows())
        out << QStringLiteral("%1|%2").arg(r.text).arg(r.iconId);
    return out;
}

// A network with a given BSS type, authentication and cipher.
WlanAvailableNetwork network(uint32_t bssType, uint32_t auth, uint32_t cipher)
{
    // Fields not set here keep the defaults of the struct. The SSID is among them, which is enough
    // for KitProfileText because it takes the network name as its own argument.
    WlanAvailableNetwork n;
    n.bssType = bssType;
    n.defaultAuthAlgorithm = auth;
    n.defaultCipherAlgorithm = cipher;
    return n;
}

// Element names in document order.
QStringList elementsOf(const QString &xml, QString *error)
{
    QStringList names;
    QXmlStreamReader r(xml);
    // atEnd() also turns true once the reader meets an error, so malformed text ends the loop. The
    // names read up to that point are still returned, and the caller learns of the failure only
    // through the error text, which stays empty for a well-formed document.
    while (!r.atEnd()) {
        if (r.readNext() == QXmlStreamReader::StartElement)
            names << r.name().toString();
    }
    *error = r.hasError() ? r.errorString() : QString();
    return names;
}

} // namespace

using Setup = std::function<void(FakeWlan &)>;
// Lets a std::function travel through a test data column, which stores its values as QVariant. The
// rows can then hold code that builds a fake service instead of a description of it.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(qv::WlanAvailableNetwork)

class TestWifiLogic : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so the directory exists for all the slots and is removed
    // with its content at the end.
    QTemporaryDir m_config;

private slots:
    void initTestCase()
    {
        // The pass phrase comes from the settings file: keep the user's out.
        QVERIFY(m_config.isValid());
        // Runs before the other slots, so settings looked up later land in the temporary
        // directory. passPhraseStaysSecret relies on this when it writes and removes a settings
        // file of its own.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }

    // Each row pairs a function that fills a fresh fake service with the rows expected from the
    // scan, in the format of rowsOf. An empty list also means that the scan is expected to return
    // false.
    void scan_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QStringList>("rows");

        // The marker is matched without regard to case and may stand in the middle of the name. No
        // quality is given, so the icon 155 comes from the fake's default quality.
        QTest::newRow("marker in lower case") << Setup([](FakeWlan &w) { w.addInterface("if0").add("kit-jqz-01"); })
                                              << QStringList{"kit-jqz-01|155"};
        // This row and the next give one condition each: here the marker without the kit's BSSID
        // prefix, there the prefix without the marker. Neither is enough to be listed.
        QTest::newRow("marker but foreign BSSID prefix")
            << Setup([](FakeWlan &w) { w.addInterface("if0").add("JQZ-1", 80, 0, kOtherBssid); }) << QStringList{};
        QTest::newRow("kit prefix without marker") << Setup([](FakeWlan &w) { w.addInterface("if0").add("Camera"); })
                                                   << QStringList{};
        // Name and BSSID both fit. The false as last argument makes the network an unsecured one,
        // and that alone keeps it out of the list.
        QTest::newRow("open kit network")
            << Setup([](FakeWlan &w) { w.addInterface("if0").add("JQZ-open", 80, 0, kKitBssid, false); })
            << QStringList{};
        QTest::newRow("ad hoc kit network")
            << Setup([](FakeWlan &w) {
                   w.addInterface("if0").add("JQZ-adhoc", 80, 0, kKitBssid, true, dot11::kBssIndependent);
               })
            << QStringList{};
        // Either flag on its own drops the entry, so only the one with flags 0 is left. The
        // connect pass differs here: it takes flagged entries as well.
        QTest::newRow("flags skip the entry")
            << Setup([](FakeWlan &w) {
                   w.addInterface("if0")
                       .add("JQZ-connected", 80, kWlanNetworkConnected)
                       .add("JQZ-profiled", 80, kWlanNetworkHasProfile)
                       .add("JQZ-plain", 80, 0);
               })
            << QStringList{"JQZ-plain|155"};
        // The values sit on both sides of each step: 68 gives 155, 67 and 35 give 154, 34 gives
        // 153. So the strong icon starts at 68 and the middle one covers 35 to 67.
        QTest::newRow("quality bounds, service order")
            << Setup([](FakeWlan &w) {
                   w.addInterface("if0").add("JQZ-68", 68).add("JQZ-67", 67).add("JQZ-35", 35).add("JQZ-34", 34);
               })
            << QStringList{"JQZ-68|155", "JQZ-67|154", "JQZ-35|154", "JQZ-34|153"};
        // Entries with the same SSID are not merged by the scan. Each keeps its own icon, here for
        // qualities 90 and 20.
        QTest::newRow("listed twice stays twice")
            << Setup([](FakeWlan &w) { w.addInterface("if0").add("JQZ-A", 90).add("JQZ-A", 20); })
            << QStringList{"JQZ-A|155", "JQZ-A|153"};
        // Without its BSS list a network's BSSID cannot be checked. That network is dropped, while
        // the scan goes on to the next one and still succeeds.
        QTest::newRow("unreadable BSS list")
            << Setup([](FakeWlan &w) {
                   w.addInterface("if0").add("JQZ-X").add("JQZ-Y").bssErrorFor.insert("JQZ-X");
               })
            << QStringList{"JQZ-Y|155"};
        // The SSID octets are taken as one character each. The pair C3 A9 would be a single letter
        // in UTF-8, but here it has to come out as U+00C3 and U+00A9.
        QTest::newRow("octets above 0x7F, one unit each")
            << Setup([](FakeWlan &w) { w.addInterface("if0").add("JQZ-\xE9\xC3\xA9"); })
            << QStringList{QStringLiteral("JQZ-\u00E9\u00C3\u00A9|155")};
    }

    void scan()
    {
        QFETCH(Setup, setup);
        QFETCH(QStringList, rows);
        FakeWlan w;
        setup(w);
        KitNetworkListModel list;
        // The stale row and the -1 below make the checks strict: they pass only if the scan clears
        // the old content and writes the count itself, also when it finds nothing.
        list.AddRow({"stale", kIconSignalWeak, 1});
        qint32 found = -1;
        StdoutCapture out;
        const bool ok = CheckWifiAndScan(w, list, found);
        QCOMPARE(out.text(), QString());
        // The return value says whether at least one row was found. A scan that ran without an
        // error but found no kit gives false as well.
        QCOMPARE(ok, !rows.isEmpty());
        QCOMPARE(rowsOf(list), rows);
        QCOMPARE(found, qint32(rows.size()));
        QCOMPARE(w.opens, 1);  // one handle serves the whole scan
        // The handle must be closed again by the time the scan returns.
        QCOMPARE(w.openClients, 0);
    }

    // Cases that give false and leave the list empty, without a console line.
    void scanFindsNothing_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::newRow("no wireless interface") << Setup([](FakeWlan &) {});
        // Only the first interface is scanned. The kit is visible to if1, yet the result is the
        // same as if no kit were there.
        QTest::newRow("kit seen only by the second interface") << Setup([](FakeWlan &w) {
            w.addInterface("if0").add("Home", 80, 0, kOtherBssid);
            w.addInterface("if1").add("JQZ-1");
        });
        // The error belongs to the interface and not to the service, so opening and enumerating
        // still work and the failure comes only when the networks are read.
        QTest::newRow("network list unreadable") << Setup([](FakeWlan &w) {
            w.addInterface("if0").add("JQZ-1").networksError = kWlanCallFailed;
        });
    }

    void scanFindsNothing()
    {
        QFETCH(Setup, setup);
        FakeWlan w;
        setup(w);
        KitNetworkListModel list;
        // An old row and a count of 7 are set up to be wiped. In these cases the scan got past
        // enumeration and must reset both, while in failureLines it fails earlier and the list has
        // to keep its row.
        list.AddRow({"JQZ-old", kIconSignalStrong, 90});
        qint32 found = 7;
        StdoutCapture out;
        QVERIFY(!CheckWifiAndScan(w, list, found));
        QCOMPARE(out.text(), QString());
        QCOMPARE(list.RowCount(), 0);
        QCOMPARE(found, 0);
    }

    void failureLines_data()
    {
        QTest::addColumn<bool>("connect");
        QTest::addColumn<uint>("openError");
        QTest::addColumn<uint>("enumError");
        QTest::addColumn<QString>("line");
        // Gives four rows: the scan and the connect pass, each with a failing open and a failing
        // enumeration. Both operations have to print the same line for the same failure. The uint
        // casts are needed because a value streamed into a row must match the column's type.
        for (bool connect : {false, true}) {
            const char *op = connect ? "connect" : "scan";
            QTest::addRow("%s: open", op) << connect << uint(kWlanServiceNotActive) << uint(kWlanOk)
                                          << "WlanOpenHandle failed with error: 1062\n";
            QTest::addRow("%s: interfaces", op) << connect << uint(kWlanOk) << uint(kWlanAccessDenied)
                                                << "WlanEnumInterfaces failed with error: 5\n";
        }
    }

    void failureLines()
    {
        QFETCH(bool, connect);
        QFETCH(uint, openError);
        QFETCH(uint, enumError);
        QFETCH(QString, line);
        FakeWlan w;
        // A kit network is in range, so the injected error is the only reason for the call to
        // fail.
        w.addInterface("if0").add("JQZ-1");
        w.openError = openError;
        w.enumError = enumError;
        KitNetworkListModel list;
        list.AddRow({"JQZ-old", kIconSignalStrong, 90});
        qint32 found = 1;
        StdoutCapture out;
        // The connect pass is not given the list, so the row count checked below says something
        // about the scan rows only.
        const bool ok = connect ? ConnectKitNetwork(w, QStringLiteral("JQZ")) : CheckWifiAndScan(w, list, found);
        QVERIFY(!ok);
        QCOMPARE(out.text(), line);
        QCOMPARE(list.RowCount(), 1);  // left as it was
        // The log records profile writes and connect requests, so an empty one shows that the
        // failure stopped the pass before either.
        QVERIFY(w.log.empty());
    }

    void profileText_data()
    {
        QTest::addColumn<WlanAvailableNetwork>("net");
        QTest::addColumn<QString>("xml");
        // The whole text is compared character by character. Element order, the namespace and the
        // lack of white space between elements are therefore all fixed by these rows.
        QTest::newRow("ESS WPA2PSK AES")
            << network(dot11::kBssInfrastructure, dot11::kAuthRsnaPsk, dot11::kCipherCcmp)
            << "<?xml version=\"1.0\"?><WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">"
               "<name>JQZ-5A21</name><SSIDConfig><SSID><name>JQZ-5A21</name></SSID></SSIDConfig>"
               "<connectionType>ESS</connectionType><connectionMode>manual</connectionMode><MSM><security>"
               "<authEncryption><authentication>WPA2PSK</authentication><encryption>AES</encryption>"
               "<useOneX>false</useOneX></authEncryption><sharedKey><keyType>passPhrase</keyType>"
               "<protected>false</protected><keyMaterial>5092813046</keyMaterial></sharedKey></security></MSM>"
               "</WLANProfile>";
        // The shared key block is written even when authentication and encryption are both "none",
        // so the pass phrase is part of this text too.
        QTest::newRow("IBSS none none")
            << network(dot11::kBssIndependent, dot11::kAuthWpaNone, dot11::kCipherNone)
            << "<?xml version=\"1.0\"?><WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">"
               "<name>JQZ-5A21</name><SSIDConfig><SSID><name>JQZ-5A21</name></SSID></SSIDConfig>"
               "<connectionType>IBSS</connectionType><connectionMode>manual</connectionMode><MSM><security>"
               "<authEncryption><authentication>none</authentication><encryption>none</encryption>"
               "<useOneX>false</useOneX></authEncryption><sharedKey><keyType>passPhrase</keyType>"
               "<protected>false</protected><keyMaterial>5092813046</keyMaterial></sharedKey></security></MSM>"
               "</WLANProfile>";
    }

    void profileText()
    {
        QFETCH(WlanAvailableNetwork, net);
        QFETCH(QString, xml);
        // A missing profile is compared as an empty string. The test then fails with both texts
        // shown instead of reading an empty optional.
        QCOMPARE(KitProfileText(QStringLiteral("JQZ-5A21"), net, kPass).value_or(QString()), xml);
    }

    // The three value tables; "" means no profile is written.
    void profileValues_data()
    {
        using namespace dot11;
        QTest::addColumn<uint>("bss");
        QTest::addColumn<uint>("auth");
        QTest::addColumn<uint>("cipher");
        QTest::addColumn<QString>("values");  // connectionType authentication encryption
        // These three form a valid base. Each row below replaces at most one of them, so a failing
        // row points to a single value table.
        const uint I = kBssInfrastructure, P = kAuthRsnaPsk, C = kCipherCcmp;
        QTest::newRow("bss 1") << I << P << C << "ESS WPA2PSK AES";
        QTest::newRow("bss 2") << uint(kBssIndependent) << P << C << "IBSS WPA2PSK AES";
        QTest::newRow("bss 3") << uint(kBssAny) << P << C << "Any WPA2PSK AES";
        // BSS types outside 1 to 3 have no name in the profile, and the result is no text at all
        // rather than a text with a gap.
        QTest::newRow("bss 0") << 0u << P << C << "";
        QTest::newRow("bss 4") << 4u << P << C << "";
        QTest::newRow("auth 1") << I << 1u << C << "ESS open AES";
        QTest::newRow("auth 2") << I << 2u << C << "ESS shared AES";
        QTest::newRow("auth 3") << I << 3u << C << "ESS WPA AES";
        QTest::newRow("auth 4") << I << 4u << C << "ESS WPAPSK AES";
        // Here "none" is a value that gets written. It differs from the empty string two rows
        // below, where the authentication is unknown and no profile results.
        QTest::newRow("auth 5") << I << 5u << C << "ESS none AES";
        QTest::newRow("auth 6") << I << 6u << C << "ESS WPA2 AES";
        QTest::newRow("auth 8") << I << 8u << C << "";
        QTest::newRow("auth SAE") << I << uint(kAuthWpa3Sae) << C << "";
        QTest::newRow("cipher 0") << I << P << 0u << "ESS WPA2PSK none";
        // Cipher numbers 1, 5 and 0x101 all become WEP, so the cipher cannot be told from the
        // profile text afterwards.
        QTest::newRow("cipher 1") << I << P << 1u << "ESS WPA2PSK WEP";
        QTest::newRow("cipher 2") << I << P << 2u << "ESS WPA2PSK TKIP";
        QTest::newRow("cipher 5") << I << P << 5u << "ESS WPA2PSK WEP";
        QTest::newRow("cipher 0x101") << I << P << 0x101u << "ESS WPA2PSK WEP";
        QTest::newRow("cipher 3") << I << P << 3u << "";
        QTest::newRow("cipher GCMP") << I << P << 8u << "";
    }

    void profileValues()
    {
        QFETCH(uint, bss);
        QFETCH(uint, auth);
        QFETCH(uint, cipher);
        QFETCH(QString, values);
        const std::optional<QString> xml = KitProfileText(QStringLiteral("JQZ"), network(bss, auth, cipher), kPass);
        // Presence is checked before the content. Rows that expect no profile stop right after
        // this, so the text is dereferenced only when it exists.
        QCOMPARE(xml.has_value(), !values.isEmpty());
        if (!xml)
            return;
        WlanProfile p;
        QVERIFY(parseWlanProfile(*xml, &p));
        QCOMPARE(QStringList({p.connectionType, p.authentication, p.encryption}).join(' '), values);
    }

    // An SSID from the air cannot add or change profile elements, and the stored
    // profile is found again by its name.
    void hostileSsid_data()
    {
        // The SSID is kept as raw octets because that is how the service delivers it. The test
        // turns it into text with SsidToText.
        QTest::addColumn<QByteArray>("ssid");
        QTest::addColumn<bool>("xml10");  // the text stays within what any XML 1.0 reader takes
        QTest::newRow("markup characters") << QByteArray("JQZ&<\"'>") << true;
        // Pasted in unescaped, this name would close its element early and add a useOneX element.
        // The list of element names would then differ from that of a harmless network.
        QTest::newRow("element injection") << QByteArray("JQZ</name><useOneX>1</useOneX>") << true;
        // A reader turns a raw CR into a LF: the profile would be for another network.
        QTest::newRow("CR, LF and tab") << QByteArray("JQZ\rA\nB\tC\r\n") << true;
        // XML 1.0 does not allow these control characters, not even as references. A standard
        // reader is therefore skipped for this row and the next, and only parseWlanProfile has to
        // read the text back.
        QTest::newRow("other control characters") << QByteArray("JQZ\x01\x1b[2J\x7f", 9) << false;
        // The length of 5 is needed: without it the array would end at the NUL and hold just
        // "JQZ".
        QTest::newRow("NUL inside") << QByteArray("JQZ\0x", 5) << false;
    }

    void hostileSsid()
    {
        QFETCH(QByteArray, ssid);
        QFETCH(bool, xml10);
        const QString text = SsidToText(ssid);
        const WlanAvailableNetwork net = network(dot11::kBssInfrastructure, dot11::kAuthRsnaPsk, dot11::kCipherCcmp);
        QString plainError, error;
        // The reference is the profile of a harmless name for the same network values. An equal
        // sequence of element names shows that the SSID added, removed or moved nothing.
        const QStringList expected =
            elementsOf(*KitProfileText(QStringLiteral("JQZ"), net, kPass), &plainError);
        const QString xml = *KitProfileText(text, net, kPass);
        if (xml10) {
            QCOMPARE(elementsOf(xml, &error), expected);
            QCOMPARE(error, QString());
        }
        WlanProfile p;
        QVERIFY(parseWlanProfile(xml, &p));
        QCOMPARE(p.name, text);
        QCOMPARE(p.ssidName, text);
        QCOMPARE(p.connectionMode, QStringLiteral("manual"));

        FakeWlan w;
        w.addInterface("if0").add(ssid);
        // The first call finds no profile, so it writes one and connects. The second must
        // recognise the stored name in spite of the escaping and only connect. That gives one
        // "set" and two "connect" entries in the log.
        QVERIFY(ConnectKitNetwork(w, QStringLiteral("jqz")));
        QVERIFY(ConnectKitNetwork(w, QStringLiteral("jqz")));
        const std::vector<QString> log{"set " + text, "connect " + text, "connect " + text};
        QCOMPARE(w.log, log);
    }

    // Whatever the texts hold, what is read back is exactly what was written.
    void profileRoundTrip_data()
    {
        QTest::addColumn<QString>("ssid");
        QTest::addColumn<QString>("key");
        QTest::newRow("plain") << "JQZ-KIT" << "5092813046";
        QTest::newRow("CR alone and CR LF") << "JQZ\rX\r\n" << "pass\rphrase\r\n";
        // Built in a loop because a plain string literal would end at its NUL. The text holds
        // U+0000 to U+001F and then U+007F, 33 characters in all.
        QTest::newRow("every C0 control") << [] {
            QString s;
            for (char16_t c = 0; c < 0x20; ++c)
                s += QChar(c);
            return s + QChar(0x7F);
        }() << QStringLiteral("\x01\x02\t\x1b");
        // U+FFFE, U+FFFF and surrogates without a partner are not valid XML characters, yet each
        // must come back as the same unit.
        QTest::newRow("not characters in XML") << QString(QChar(0xFFFE)) + QChar(0xFFFF) + QChar(0xD800) + "x"
                                               << QString(QChar(0xDC00));
        // The texts already look like references. They must come back letter for letter and not as
        // the characters those references would stand for.
        QTest::newRow("reference-like text") << "&#1;&amp;&#xF8FF;" << "&lt;&#0;";
        // U+F8FF is a legal XML character and has to survive both with digits after it and as the
        // whole key. The four UTF-8 bytes give one character that QString holds as a surrogate
        // pair, which must stay together.
        QTest::newRow("private-use and astral") << QString(QChar(0xF8FF)) + "0001" + QString::fromUtf8("\xF0\x9F\x93\xB7")
                                                << QString(QChar(0xF8FF));
    }

    void profileRoundTrip()
    {
        QFETCH(QString, ssid);
        QFETCH(QString, key);
        WlanProfile p;
        p.name = p.ssidName = ssid;
        p.connectionType = QStringLiteral("ESS");
        p.connectionMode = QStringLiteral("manual");
        p.authentication = QStringLiteral("WPA2PSK");
        p.encryption = QStringLiteral("AES");
        p.hasSharedKey = true;
        p.keyType = QStringLiteral("passPhrase");
        p.keyMaterial = key;
        const QString xml = renderWlanProfile(p);
        // Raw line ends are ruled out because XML readers turn CR and CR LF into LF on input,
        // which would change the name or the key. It also means that the text is always a single
        // line.
        QVERIFY2(!xml.contains(QChar('\r')) && !xml.contains(QChar('\n')), qPrintable(xml));
        WlanProfile back;
        QVERIFY2(parseWlanProfile(xml, &back), qPrintable(xml));
        QCOMPARE(back.name, ssid);
        QCOMPARE(back.ssidName, ssid);
        QCOMPARE(back.keyMaterial, key);
        // Cuts out what stands between the first <name> and the next </name> and decodes it on its
        // own, so xmlUnescaped is checked without the profile parser.
        QCOMPARE(xmlUnescaped(xml.section(QStringLiteral("<name>"), 1, 1).section(QStringLiteral("</name>"), 0, 0)), ssid);
    }

    void findProfile_data()
    {
        QTest::addColumn<QStringList>("profiles");  // name, text, name, text, ...
        QTest::addColumn<bool>("found");
        const QString tail = QStringLiteral("<connectionType>ESS</connectionType></WLANProfile>");
        QTest::newRow("own name") << QStringList{"ABC", "<WLANProfile><name>ABC</name>" + tail} << true;
        // Only the profile's own name element counts. The same name inside SSIDConfig belongs to
        // the network and must not match.
        QTest::newRow("only a deeper name element")
            << QStringList{"Other", "<WLANProfile><name>Other</name><SSIDConfig><SSID><name>ABC</name></SSID>"
                                    "</SSIDConfig>" + tail}
            << false;
        // Names are compared with case, while the next row shows that tag names are not. That row
        // also stores the profile as "X", so the match comes from the name in the text and not
        // from the one it is stored under.
        QTest::newRow("case differs") << QStringList{"abc", "<WLANProfile><name>abc</name>" + tail} << false;
        QTest::newRow("tags in upper case") << QStringList{"X", "<WLANProfile><NAME>ABC</NAME>" + tail} << true;
        QTest::newRow("match after other profiles")
            << QStringList{"Home", "<WLANProfile><name>Home</name>" + tail, "ABC", "<WLANProfile><name>ABC</name>" + tail}
            << true;
        QTest::newRow("closing tag only") << QStringList{"ABC", "<WLANProfile>ABC</name>" + tail} << false;
    }

    void findProfile()
    {
        QFETCH(QStringList, profiles);
        QFETCH(bool, found);
        FakeWlan w;
        w.addInterface("if0");
        // This profile comes first, holds the wanted name and cannot be read. If a read error
        // counted as a match, the rows expecting false would fail; if it ended the search, the
        // rows expecting true would fail.
        w.profiles.emplace_back("Locked", "<WLANProfile><name>ABC</name></WLANProfile>");
        w.unreadableProfiles.insert("Locked");
        for (int i = 0; i + 1 < profiles.size(); i += 2)
            w.profiles.emplace_back(profiles.at(i), profiles.at(i + 1));
        std::unique_ptr<WlanClient> c;
        QCOMPARE(w.open(&c), uint32_t(kWlanOk));
        QCOMPARE(FindWlanProfile(*c, "if0", QStringLiteral("ABC")), found);
    }

    // Every visible kit network whose name contains the chosen one, in the
    // service's order, flags or not; the marker is not required.
    void connectPass()
    {
        FakeWlan w;
        // XYZ lacks the chosen text and abc-foreign has the wrong BSSID, so ABC2 and ABC remain,
        // in the order in which they were added.
        w.addInterface("if0")
            .add("XYZ")
            .add("ABC2", 40, kWlanNetworkHasProfile)
            .add("abc-foreign", 80, 0, kOtherBssid)
            .add("ABC");
        // ABC9 would match by name and BSSID, but it is on the second interface, which the pass
        // does not use.
        w.addInterface("if1").add("ABC9");
        std::vector<KitConnectStep> steps;
        TraceCapture trace;
        StdoutCapture out;
        QVERIFY(ConnectKitNetwork(w, QStringLiteral("abc"), &steps));
        const std::vector<QString> log{"set ABC2", "connect ABC2", "set ABC", "connect ABC"};
        QCOMPARE(w.log, log);
        QCOMPARE(steps.size(), size_t(2));
        // ABC2 carries the has-profile flag, yet profileFound is false. The answer comes from
        // searching the stored profiles, and the fake has none so far.
        QVERIFY(steps[0].profileWritten && steps[0].connectAccepted && !steps[0].profileFound);
        const WlanConnectionParameters &req = w.connects.at(1);
        QCOMPARE(req.connectionMode, WlanConnectionParameters::kModeProfile);
        QCOMPARE(req.profile, QStringLiteral("ABC"));
        QCOMPARE(req.ssid, QByteArray("ABC"));
        QCOMPARE(req.bssType, dot11::kBssInfrastructure);
        QCOMPARE(req.flags, 0u);
        QCOMPARE(trace.lines(), QStringList({"[QUORVANE] : WlanSetProfile : ABC2", "[QUORVANE] : WlanSetProfile : ABC"}));
        QCOMPARE(out.text(), QString());
        QCOMPARE(w.openClients, 0);

        // A second pass finds both stored profiles and writes nothing.
        w.log.clear();
        // Emptied so that steps[0] below describes the second pass and not the first.
        steps.clear();
        QVERIFY(ConnectKitNetwork(w, QStringLiteral("abc"), &steps));
        const std::vector<QString> again{"connect ABC2", "connect ABC"};
        QCOMPARE(w.log, again);
        QVERIFY(steps[0].profileFound && !steps[0].profileWritten);
    }

    void connectWithoutProfileValues()
    {
        FakeWlan w;
        // GCMP has no encryption name in the profile, so no text can be made and nothing is
        // stored. The connect request is sent anyway and is refused. The pass still returns true:
        // the result says that it ran, not that the kit was joined.
        w.addInterface("if0").add("JQZ-gcmp", 80, 0, kKitBssid, true, dot11::kBssInfrastructure,
                                  dot11::kAuthRsnaPsk, dot11::kCipherGcmp);
        std::vector<KitConnectStep> steps;
        TraceCapture trace;
        QVERIFY(ConnectKitNetwork(w, QStringLiteral("JQZ-gcmp"), &steps));
        QCOMPARE(w.log, std::vector<QString>{"connect JQZ-gcmp"});
        QVERIFY(!steps.at(0).profileWritten && !steps.at(0).connectAccepted);
        QCOMPARE(trace.lines(), QStringList{"[QUORVANE] : connection not working"});
    }

    void connectNoMatchOrNoList()
    {
        FakeWlan w;
        FakeInterface &i = w.addInterface("if0").add("JQZ-1");
        // No matching network is not an error: the pass returns true and does nothing. An
        // unreadable network list, further down, gives false but prints no line.
        QVERIFY(ConnectKitNetwork(w, QStringLiteral("JQZ-2")));
        QVERIFY(w.log.empty());
        i.networksError = kWlanCallFailed;
        StdoutCapture out;
        QVERIFY(!ConnectKitNetwork(w, QStringLiteral("JQZ-1")));
        QCOMPARE(out.text(), QString());
    }

    // The stored key is the configured pass phrase; it never reaches the trace or
    // the console.
    void passPhraseStaysSecret()
    {
        const QString secret = QStringLiteral("s3cret-phrase");
        {
            // The inner block matters: QSettings writes the file at the latest when it is
            // destroyed, so the phrase is on disk before the connect pass reads it.
            QSettings s(settings::filePath(), QSettings::IniFormat);
            s.setValue("wifi/passPhrase", secret);
        }
        FakeWlan w;
        // JQZ-1 gets a profile, while cipher 99 on JQZ-2 allows none. The trace thus covers a
        // successful write and a failed connect, and just one profile is stored.
        w.addInterface("if0").add("JQZ-1").add("JQZ-2", 80, 0, kKitBssid, true, 1, dot11::kAuthRsnaPsk, 99);
        TraceCapture trace;
        StdoutCapture out;
        QVERIFY(ConnectKitNetwork(w, QStringLiteral("JQZ")));
        const QString printed = out.text();
        // Removed before the checks, because a failing check leaves the function at once and the
        // phrase would stay in place for later tests.
        QFile::remove(settings::filePath());
        QCOMPARE(w.profiles.size(), size_t(1));
        QVERIFY(w.profiles[0].second.contains("<keyMaterial>" + secret + "</keyMaterial>"));
        // Guards the next check, which would pass on an empty trace without proving anything.
        QVERIFY(!trace.lines().isEmpty());
        QVERIFY(!trace.lines().join('\n').contains(secret));
        QVERIFY(!printed.contains(secret));
    }

    void rowModel()
    {
        KitNetworkListModel list;
        for (int i = 0; i < 40; ++i)  // no fixed capacity
            list.AddRow({QString::number(i), kIconSignalMedium, 50});
        QCOMPARE(list.rowCount(), 40);
        list.ResetRows();
        list.AddRow({"B", kIconSignalWeak, 10});
        // "A" is added after "B" and is expected at index 1, so the model keeps the order of
        // insertion and does not sort.
        list.AddRow({"A", kIconSignalStrong, 99});
        QCOMPARE(list.rowCount(), 2);
        QCOMPARE(list.data(list.index(1)).toString(), QStringLiteral("A"));
        QCOMPARE(list.data(list.index(1), KitNetworkListModel::IconIdRole).toInt(), kIconSignalStrong);
        QCOMPARE(list.data(list.index(0), KitNetworkListModel::QualityRole).toUInt(), 10u);
    }
};

QTEST_GUILESS_MAIN(TestWifiLogic)
#include "tst_wifi_logic.moc"
