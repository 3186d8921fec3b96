// Discovery end to end: the tool's broadcast on the loopback adapter, answered by
// simulated units, and hostile datagrams sent straight at the tool's port.
#include "core/protocol/discovery.h"
#include "core/protocol/juvc_wire.h"
#include "support/sim_process.h"
#include "support/trace_capture.h"

#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <memory>

using namespace qv;
using qv::test::SimProcess;

namespace {

DeviceId idOf(const char *dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// Sends datagrams to the tool's port from an address no unit uses.
class Sender {
public:
    Sender()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = idOf("127.0.0.99");
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    ~Sender() { ::close(m_fd); }
    void send(const QByteArray &d)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(juvc::kUdpPort);
        to.sin_addr.s_addr = idOf("127.0.0.1");
        ::sendto(m_fd, d.constData(), size_t(d.size()), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }

private:
    int m_fd = -1;
};

QByteArray reply(uint32_t magic, uint32_t type, int length, const QByteArray &payloadPatch = {})
{
    QByteArray d(qMax(length, 0), '\0');
    QByteArray full(qMax(length, 96), '\0');
    juvc::putLe32(reinterpret_cast<uint8_t *>(full.data()), magic);
    juvc::putLe32(reinterpret_cast<uint8_t *>(full.data()) + 4, type);
    juvc::putLe32(reinterpret_cast<uint8_t *>(full.data()) + 16, 96);
    full.replace(32, payloadPatch.size(), payloadPatch);
    return full.left(length);
}

} // namespace

class TestDiscovery : public QObject {
    Q_OBJECT
private slots:
    void broadcastListHasLoopback()
    {
        test::TraceCapture trace;
        const std::vector<sockaddr_in> list = Discovery::BuildBroadcastList();
        bool loopback = false;
        for (const sockaddr_in &a : list) {
            QCOMPARE(ntohs(a.sin_port), juvc::kUdpPort);
            loopback |= a.sin_addr.s_addr == idOf("127.0.0.255");
        }
        QVERIFY(loopback);
        QVERIFY(trace.count("Adapter Name:") >= 1);
    }

    // The adapter list is read again once the system announces a change, and only
    // then. A thread of the test's own in a network namespace of its own takes its
    // loopback down and up, so that no other test loses its loopback.
    void adapterListFollowsChanges()
    {
        QStringList seen;
        bool ownNamespace = false;
        std::thread t([&] {
            if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0)
                return;
            ownNamespace = true;
            AdapterList adapters;
            auto loopback = [&] {
                for (const AdapterInfo &a : adapters.current())
                    if (a.name == "lo")
                        return a.address == idOf("127.0.0.1") ? QStringLiteral("up") : QStringLiteral("no address");
                return QStringLiteral("gone");
            };
            seen << loopback() << loopback();
            [[maybe_unused]] const int down = std::system("ip link set lo down");
            seen << loopback();
            [[maybe_unused]] const int up = std::system("ip link set lo up");
            seen << loopback();
        });
        t.join();
        if (!ownNamespace)
            QSKIP("no network namespace of its own can be made here");
        QCOMPARE(seen, (QStringList{"up", "up", "gone", "up"}));
    }

    void unitsListedUpdatedRemovedAndBack()
    {
        // One simulator process hosts the units that are on the air: search requests
        // reach one listener on 127.0.0.255.
        const char *txSettings = "role=tx,name=KZT407-TX,version=2.1.0.250301,mac=02:7B:3D:10:00:01";
        const char *rxSettings = "role=rx,name=KZT407-RX,version=2.1.0.250302,mac=02:7B:3D:10:00:02";
        auto kit = std::make_unique<SimProcess>(
            QStringList{"--units", "2", "--base-address", "127.0.0.11", "--unit", txSettings, "--unit", rxSettings});
        QVERIFY(kit->ready());

        test::TraceCapture trace;
        DeviceTable table;
        DeviceListModel &rows = table.rows();
        Discovery discovery(&table);
        QList<DeviceId> hooked;
        discovery.setConnectionHook([&](DeviceId id) { hooked << id; });
        discovery.start();

        // Both listed within the first pass.
        QTRY_COMPARE_WITH_TIMEOUT(rows.count(), 2, 4000);
        const int txRow = rows.findRow(idOf("127.0.0.11"));
        const int rxRow = rows.findRow(idOf("127.0.0.12"));
        QVERIFY(txRow >= 0 && rxRow >= 0);
        QCOMPARE(rows.cell(txRow, 0), QStringLiteral("Transmitter"));
        QCOMPARE(rows.cell(txRow, 1), QStringLiteral("KZT407-TX"));
        QCOMPARE(rows.cell(txRow, 2), QStringLiteral("2.1.0.250301"));
        QCOMPARE(rows.cell(txRow, 3), QStringLiteral("02:7B:3D:10:00:01"));
        QCOMPARE(rows.cell(rxRow, 0), QStringLiteral("Receiver"));
        QCOMPARE(rows.cell(rxRow, 2), QStringLiteral("2.1.0.250302"));
        QCOMPARE(rows.cell(rxRow, 3), QStringLiteral("02:7B:3D:10:00:02"));
        QCOMPARE(discovery.unitTcpPort(), quint16(50080));
        QVERIFY(trace.count("recvfrom : 127.0.0.11, bytes = 96, Type = 1") >= 1);
        QVERIFY(trace.count("sendto bytes = 32") >= 1);

        // The next pass updates the same rows; the tool's own broadcast never lists it.
        const int hookedAfterFirst = int(hooked.size());
        QTRY_VERIFY_WITH_TIMEOUT(hooked.size() >= hookedAfterFirst + 2, 8000);
        QCOMPARE(rows.count(), 2);
        QCOMPARE(rows.findRow(idOf("127.0.0.11")), txRow);
        QCOMPARE(rows.findRow(idOf("127.0.0.1")), -1);
        QVERIFY(kit->received(juvc::JUVC_TYPE_SEARCH).size() >= 4);

        // The Transmitter goes off the air: its row goes 12 s after its last reply,
        // while the Receiver, still answering, stays.
        QSignalSpy removed(&discovery, &Discovery::unitRemoved);
        QVERIFY(kit->stop());
        kit = std::make_unique<SimProcess>(
            QStringList{"--units", "1", "--base-address", "127.0.0.12", "--unit", rxSettings});
        QVERIFY(kit->ready());
        QTRY_COMPARE_WITH_TIMEOUT(removed.count(), 1, 20000);
        QCOMPARE(removed.at(0).at(0).value<DeviceId>(), idOf("127.0.0.11"));
        QCOMPARE(rows.count(), 1);
        QCOMPARE(rows.deviceId(0), idOf("127.0.0.12"));

        // Back again, it is appended at the end.
        QVERIFY(kit->stop());
        kit = std::make_unique<SimProcess>(QStringList{"--units", "2", "--base-address", "127.0.0.11", "--unit",
                                                       "role=tx,name=KZT407-TX,version=2.1.0.250411", "--unit", rxSettings});
        QVERIFY(kit->ready());
        QTRY_COMPARE_WITH_TIMEOUT(rows.count(), 2, 8000);
        QCOMPARE(rows.findRow(idOf("127.0.0.11")), 1);
        QCOMPARE(rows.cell(1, 2), QStringLiteral("2.1.0.250411"));
        QCOMPARE(removed.count(), 1);

        discovery.stop();
        QVERIFY(!discovery.running());
    }

    void malformedFloodChangesNothing()
    {
        DeviceTable table;
        DeviceListModel &rows = table.rows();
        Discovery discovery(&table);
        int hooked = 0;
        discovery.setConnectionHook([&](DeviceId) { ++hooked; });
        discovery.start();
        QTest::qWait(200);

        Sender s;
        const QByteArray name = QByteArray(16, 'N');
        QList<QByteArray> flood = {
            QByteArray(),
            QByteArray(1, '\x43'),
            reply(0x4356554a, 1, 96),                  // magic in the wrong byte order
            reply(juvc::kMagic, 5, 32),                // a search request
            reply(juvc::kMagic, 2, 96),                // another type
            reply(juvc::kMagic, 1, 32),                // header only
            reply(juvc::kMagic, 1, 95),                // one byte short of its DeviceInfo
            QByteArray(4000, '\xff'),
        };
        for (int round = 0; round < 200; ++round)
            for (const QByteArray &d : flood)
                s.send(d);
        QTest::qWait(500);
        QCOMPARE(rows.count(), 0);
        QCOMPARE(hooked, 0);
        QCOMPARE(discovery.unitTcpPort(), quint16(0));

        // Oversized, with text fields that have no NUL and invalid UTF-8: listed, safely.
        QByteArray info(64, '\0');
        info.replace(28, 16, QByteArray("1.2.3\xff\x1b[31m\n89ABCDEF").left(16));
        info.replace(44, 16, name);
        info[60] = 2;
        s.send(reply(juvc::kMagic, 1, 1000, info));
        QTRY_COMPARE_WITH_TIMEOUT(rows.count(), 1, 3000);
        QCOMPARE(rows.cell(0, 0), QStringLiteral("Transmitter"));
        QCOMPARE(rows.cell(0, 1), QString::fromLatin1(name));
        const QString version = rows.cell(0, 2);
        QCOMPARE(version.size(), 16);
        QVERIFY(version.startsWith(QStringLiteral("1.2.3")));
        for (QChar c : version)
            QVERIFY(c.isPrint());
        discovery.stop();
    }

    void stopIsPromptAndRepeatable()
    {
        DeviceTable table;
        for (int i = 0; i < 3; ++i) {
            Discovery discovery(&table);
            discovery.start();
            QTest::qWait(50);
            discovery.stop();
            discovery.stop();
        }
    }
};

QTEST_GUILESS_MAIN(TestDiscovery)
#include "test_discovery.moc"
