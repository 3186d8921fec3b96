#pragma once
// One TCP connection per discovered unit, each served by its own thread
// (RevUpdateFirmwareThread): it answers the unit's upgrade answer with the image for
// the unit's role, and follows the unit's verdict and progress until the unit has
// burnt its firmware and gone away.
#include "core/package/image_bytes.h"
#include "core/protocol/device_table.h"
#include "core/protocol/juvc_wire.h"

#include <QByteArray>
#include <QObject>
#include <QSet>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

struct PackageValues;

// Socket helpers shared by the connection threads and the commands.
namespace net {
// Sends all of `n` bytes (never raises SIGPIPE): the bytes sent, or -1.
ssize_t sendAll(int fd, const void *buf, size_t n);
// Sends `head` then `body` as one gathered write (no copy into a buffer of its own),
// all of both bytes (never raises SIGPIPE): the bytes sent, or -1.
ssize_t sendPair(int fd, const void *head, size_t headSize, const void *body, size_t bodySize);
// Receives exactly `n` bytes: n, 0 when the peer closed first, -1 on an error.
ssize_t recvFull(int fd, void *buf, size_t n);
} // namespace net

// What a unit gets when it asks for its image: the images built into the program, or
// the package's images as read and checked (the paths only name them in the trace).
// Every connection sends from the same shared bytes; nothing is read at send time.
struct ImageSource {
    bool useBuiltInImages = true;
    QString rxImagePath;
    QString txImagePath;
    ImageBytes rxImage;
    ImageBytes txImage;
};

// The images of the process's firmware package as last checked, bytes included.
ImageSource packageImageSource();

class UnitLinks : public QObject {
    Q_OBJECT
public:
    // The longest payload a connection reads; a longer one is read past and skipped.
    // The receive buffer grows to the longest payload actually met (a DeviceInfo).
    static constexpr size_t kMaxPayload = 65536;
    static constexpr int kConnectTimeoutMs = 20000;
    static constexpr int kFinishPollMs = 100;
    // A unit that has not acknowledged a chunk after this long has stalled its
    // transfer: the send has failed.
    static constexpr int kAckTimeoutMs = 30000;

    // `portOf` gives the TCP port (host order) to connect to, read when a connection
    // is asked for (right after the unit's reply, before any other source's reply); `imageSource` is read each time a unit asks for its image.
    UnitLinks(DeviceTable *table, std::function<quint16()> portOf, std::function<ImageSource()> imageSource,
              QObject *parent = nullptr);
    ~UnitLinks() override;

    // Discovery's connection hook (UI thread): starts RevUpdateFirmwareThread for a
    // unit that has no connection yet and none being made.
    void connectUnit(DeviceId id);
    // Orderly stop: every connection shut down, every thread joined.
    void stop();

    // The acknowledgement time limit (tests shorten it).
    void setAckTimeoutMs(int ms) { m_ackTimeoutMs = ms; }

    // Threads still running (for tests and shutdown).
    int threadCount();
    bool rowBusy(int row) const { return row >= 0 && row < 2 && m_rowBusyUnit[row] != 0; }

Q_SIGNALS:
    // The list's activity animation for row 0 or 1 starts (true) or stops (false).
    void rowActivity(int row, bool active);
    // A unit reported 100 %: the page's Help, network and Main buttons come back.
    void navigationButtonsEnabled();
    // Image bytes acknowledged by a unit so far (emitted from its connection thread).
    void transferProgress(qv::DeviceId id, qint64 sent, qint64 total);
    void unitConnected(qv::DeviceId id);
    void unitDisconnected(qv::DeviceId id);

private:
    struct Worker {
        DeviceId id = 0;
        quint16 port = 0;
        std::thread thread;
        std::atomic<bool> done{false};
        std::atomic<int> socket{-1};
    };

    // One connection, as its thread knows it.
    struct Conn {
        DeviceId id = 0;
        int sock = -1;
        std::shared_ptr<LinkShared> link;
        int role = -1;           // from the last DeviceInfo on this connection; -1: none yet
        bool imageSent = false;  // an image went out on this connection; its verdict is due
        bool accepted = false;   // the unit accepted the image sent on this connection
    };
    struct Message {
        juvc::JUVCHdr h;
        int32_t payloadLength = 0;
        bool headerRead = false;
        bool payloadSkipped = false;
    };
    using Deadline = std::chrono::steady_clock::time_point;
    static constexpr ssize_t kBadMagic = -2;

    void RevUpdateFirmwareThread(Worker *w);
    int connectTo(DeviceId id, quint16 port, Worker *w);
    ssize_t readMessage(Conn &c, std::vector<uint8_t> &buf, Message *m, const Deadline *deadline = nullptr);
    void handlePayload(Conn &c, uint32_t type, const uint8_t *payload, size_t length, bool *finish);
    void handleHeaderOnly(Conn &c, uint32_t type, uint32_t status, int32_t nPayload);
    // Sends the image for the unit's role: the result of the last send, or -1
    // (nothing fit to send, or the unit stopped acknowledging). `version` is the
    // image's build.
    // `answered` runs on the UI thread in the same call that shows the upload starting.
    int sendImageFor(Conn &c, QString *version, const std::function<void()> &answered);
    int SendUpdateFirmware(Conn &c, const ImageSource &src);
    int SendUpdateFirmware2(Conn &c, const ImageSource &src);
    int SendUpdateFirmwareResRX(Conn &c);
    int SendUpdateFirmwareResTX(Conn &c);
    int sendFileImage(const char *sender, Conn &c, const ImageSource &src);
    int sendResourceImage(const char *sender, int resourceId, Conn &c);
    int sendImage(Conn &c, const uint8_t *data, size_t size, bool traceSendErrors);
    bool receiveAck(Conn &c, std::vector<uint8_t> &buf);
    ssize_t receiveWithin(int sock, void *buf, size_t n, const Deadline &deadline);
    bool pastDeadline(const Deadline &deadline) const;
    void finishStep(const std::shared_ptr<ConnectionState> &rec, int sock);
    void reapWorkers();

    DeviceTable *m_table;
    std::function<quint16()> m_portOf;
    std::function<ImageSource()> m_imageSource;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_ackTimeoutMs{kAckTimeoutMs};
    std::mutex m_workersMutex;
    std::list<std::unique_ptr<Worker>> m_workers;
    QSet<DeviceId> m_connecting;  // UI thread
    // The unit whose progress started the activity of row 0 or 1 (0: none); UI thread.
    DeviceId m_rowBusyUnit[2] = {0, 0};
};

} // namespace qv
