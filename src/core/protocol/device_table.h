#pragma once
// What the tool knows about the units: the device list rows, the open connections
// (TcpInfoList), the retry records (RetryInfo) and the connection state table.
// All of it lives on the UI thread; worker threads reach it through qv::runOnUi().
#include "core/protocol/juvc.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {

// Status texts of column 4.
inline const QString kStatusConnect = QStringLiteral("Connect");
inline const QString kStatusUpload = QStringLiteral("Upload.........");
inline const QString kStatusFileCorrect = QStringLiteral("The firmware file is correct");
inline const QString kStatusFileIncorrect = QStringLiteral("The firmware file is incorrect");
inline const QString kStatusDone = QStringLiteral("  100 %");
QString progressText(int percent);  // "  %d %"

// Where a listed unit's connection stands, as column 4 shows it.
enum class UnitStatus {
    None,           // no connection yet
    Connected,      // "Connect"
    Uploading,      // "Upload........."
    FileCorrect,    // the unit accepted its image
    FileIncorrect,  // the unit refused its image
    Progress,       // transfer or burn progress, in percent
};
// Column 4's text for a status.
QString unitStatusText(UnitStatus status, int percent = -1);

// A unit's type and name as the user reads them ("Receiver KZT407-RX"), and with its
// address ("Receiver KZT407-RX (127.0.0.12)"); "A unit (…)" when nothing is known.
QString unitTitle(int role, const QString &name);
QString unitLabel(int role, const QString &name, DeviceId id);

// What a listed unit is and where it stands, as its replies and its connection tell
// it: the record behind a row's cells. What the tool decides or reports reads this,
// never a cell's text.
struct UnitInfo {
    DeviceId id = 0;
    int role = -1;  // as the unit tells it: 0 Receiver, 1 Transmitter
    QString name;
    QString version;
    QString mac;
    UnitStatus status = UnitStatus::None;
    int percent = -1;  // with UnitStatus::Progress

    bool receiver() const { return role == 0; }
    QString typeText() const { return roleText(role); }
    // "Receiver KZT407-RX (127.0.0.12)": how the unit is named to the user.
    QString label() const { return unitLabel(role, name, id); }
};

// The device list: one row per unit, keyed by device ID (Qt::UserRole of any cell).
class DeviceListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColType = 0, ColName, ColVersion, ColMac, ColStatus, ColumnCount };
    static const QStringList &headings();  // "Device Type" ... "Status   "

    explicit DeviceListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;

    // The row whose device ID is `id`; appended with column 0 = name when absent.
    int FindOrAddDeviceRow(const QString &name, DeviceId id);
    void SetDeviceCell(int row, int column, const QString &text);
    // Writes the cell only when its text differs; the row, or -1 without a row.
    int UpdateDeviceCell(DeviceId id, int column, const QString &text);
    void DeleteDeviceRow(DeviceId id);

    int findRow(DeviceId id) const;  // -1 when not listed
    QString cell(int row, int column) const;
    // The unit behind a row, and the same by device ID (nullptr when not listed).
    const UnitInfo &unit(int row) const;
    const UnitInfo *findUnit(DeviceId id) const;
    // A discovery reply's fields, kept with the row (the cells show them).
    void setUnitReply(int row, int role, const QString &name, const QString &version, const QString &mac);
    // The unit's connection moved on: its record and its Status cell follow (the cell
    // is written only when its text changes); the row, or -1 without a row.
    int setUnitStatus(DeviceId id, UnitStatus status, int percent = -1);

Q_SIGNALS:
    // A listed unit's status changed (its Status cell with it).
    void unitStatusChanged(qv::DeviceId id);

public:
    DeviceId deviceId(int row) const;
    int count() const { return int(m_rows.size()); }

private:
    struct Row {
        DeviceId id = 0;
        std::array<QString, ColumnCount> cells;
        UnitInfo unit;
    };
    std::vector<Row> m_rows;
};

// What a connection's thread and the window thread share about one connection.
// Everything sent on the socket goes out under sendLock, so that a command from the
// window never lands inside an image chunk.
struct LinkShared {
    std::mutex sendLock;
    // Tells this connection from every other one (socket numbers are reused).
    quint64 serial = 0;
    // When the unit was last heard on this connection (steady clock, ms).
    std::atomic<qint64> lastHeardMs{0};
    // Upgrade requests sent on this connection and not yet answered: an answer nobody
    // asked for starts no transfer.
    std::atomic<int> requestsOut{0};
};
std::shared_ptr<LinkShared> makeLinkShared();
qint64 steadyNowMs();

// One open unit connection.
struct TcpInfo {
    DeviceId ID = 0;
    int hSocket = -1;
    std::shared_ptr<LinkShared> link;
    // When a reset went out on this connection (steady clock, ms; -1: none). The unit
    // reboots then and forgets the connection without a word.
    qint64 resetSentAtMs = -1;
};

class TcpInfoList {
public:
    // Always appends; the new index.
    int AddTcpInfo(DeviceId id, int socket, std::shared_ptr<LinkShared> link = {});
    int find(DeviceId id) const;               // first entry with that ID, or -1
    // Removes the last entry with that ID: 1 when removed, 0 when not found.
    int RemoveTcpInfo(DeviceId id);
    // Removes the entry of that socket (a connection removes its own entry, never a
    // newer connection's): 1 when removed, 0 when not found.
    int removeSocket(int socket);
    // Shuts the connection of the first entry with that ID down, so that its
    // connection thread wakes and closes the socket (a socket is closed once, by its
    // owner). The entry stays listed.
    void CloseTcpInfo(DeviceId id);
    // Notes that a reset went out on the connection of that socket, now.
    void markResetSent(int socket);
    const std::vector<TcpInfo> &entries() const { return m_list; }
    int size() const { return int(m_list.size()); }

private:
    std::vector<TcpInfo> m_list;
};

struct RetryRecord {
    quint8 State = 0;        // 2 = the unit accepted the image
    DeviceId Tcp_DeviceId = 0;
    quint8 Pending = 0;      // 1 when added; only drives a trace line
    int hSocket = -1;
};

class RetryInfo {
public:
    static constexpr int kCapacity = 15;
    // Writes the next record; a record beyond the table is refused (false, traced).
    bool add(DeviceId id, int socket);
    void markAccepted(DeviceId id);
    // The unit must take an image again (it refused one, or lost its connection).
    void markNotAccepted(DeviceId id);
    void clearPending(DeviceId id);
    void clearAll();
    int RetryCount() const { return m_count; }
    std::array<RetryRecord, kCapacity> &records() { return m_records; }
    const std::array<RetryRecord, kCapacity> &records() const { return m_records; }

private:
    std::array<RetryRecord, kCapacity> m_records{};
    int m_count = 0;
};

// One record per running connection thread; state 4 means the unit has gone.
struct ConnectionState {
    explicit ConnectionState(DeviceId i) : ID(i) {}
    const DeviceId ID;
    std::atomic<int> state{0};
};

class ConnectionStateTable {
public:
    static constexpr int kWaitingForUnitToGo = 2;
    static constexpr int kUnitGone = 4;
    std::shared_ptr<ConnectionState> registerConnection(DeviceId id);
    void setState(const std::shared_ptr<ConnectionState> &rec, int value);
    void markGone(DeviceId id);
    void remove(const std::shared_ptr<ConnectionState> &rec);
    int size() const { return int(m_records.size()); }

private:
    std::vector<std::shared_ptr<ConnectionState>> m_records;
};

// Where a unit taking part in an upgrade stands. The upgrade reads these records, never
// the Status cells' texts.
enum class MemberStage {
    Asked,     // an upgrade request went out on its connection; no answer yet
    Taking,    // it answered: its image is going out
    Checking,  // its whole image went out; its verdict is awaited
    Burning,   // it accepted its image on this connection and burns it
    Done,      // it reported 100 % burnt after accepting its image
    Refused,   // it refused its image; it is asked again
    Lost,      // its connection ended before it was done; asked again once connected
};
const char *memberStageText(MemberStage stage, int percent);

// Why a unit ended an upgrade it could not finish.
enum class MemberFailure {
    None,
    Refused,      // refused its image kMaxFailedAttempts times
    Stalled,      // stopped taking its image (or lost its connection) as often
    NoAnswer,     // left its upgrade requests unanswered
    Vanished,     // its row went before it was done
    NoImage,      // no image is made for its role
    Stopped,      // stood still in a stage past its deadline (stage and percent say where)
    Unreachable,  // had no connection in this run and got none
};

struct UpgradeMember {
    DeviceId id = 0;
    // The unit as listed when the upgrade started, kept when its row goes.
    int role = -1;
    QString name;
    QString mac;
    QString versionBefore;
    QString label() const { return unitLabel(role, name, id); }
    MemberStage stage = MemberStage::Asked;
    quint64 linkSerial = 0; // the connection its stage belongs to
    int unanswered = 0;     // requests sent since its last answer
    int failures = 0;       // images refused, transfers stalled, connections lost
    bool lastRefused = false;
    int percent = -1;       // burn progress
    qint64 sinceMs = 0;     // when it last moved on (steady clock)
    QString sentVersion;    // the build of the image it was sent
    bool vanished = false;        // its row went while it was short of done
    bool goneSinceReset = false;  // its row went after the resets
    bool verified = false;        // back after the resets with the build it was sent
    QString versionAfter;         // as it answered after the resets
    bool noImage = false;   // no image made for its role: it cannot be upgraded
    MemberFailure failure = MemberFailure::None;  // why it ended the upgrade
};

// The units an upgrade started with, and any asked later. UI thread.
class UpgradeMembers {
public:
    void clear() { m_list.clear(); }
    bool isEmpty() const { return m_list.empty(); }
    UpgradeMember *find(DeviceId id);
    // The unit as listed now (its record copied: the member outlives its row).
    UpgradeMember &add(const UnitInfo &unit);
    std::vector<UpgradeMember> &list() { return m_list; }
    const std::vector<UpgradeMember> &list() const { return m_list; }

    // Reports from a unit's connection (serial) on the window thread; a report from a
    // connection the member's stage does not belong to changes nothing.
    void answered(DeviceId id, quint64 serial);
    void imageSent(DeviceId id, quint64 serial, const QString &version);
    void verdict(DeviceId id, quint64 serial, bool accepted);
    // Burn or transfer progress after the image was accepted on that connection.
    void progress(DeviceId id, quint64 serial, int percent, bool burnt);
    // The connection ended, or stopped acknowledging its image.
    void connectionLost(DeviceId id, quint64 serial);

private:
    void moveOn(UpgradeMember &m, MemberStage stage);
    std::vector<UpgradeMember> m_list;
};

// The four tables together. Lives on the UI thread.
class DeviceTable : public QObject {
    Q_OBJECT
public:
    explicit DeviceTable(QObject *parent = nullptr);
    DeviceListModel &rows() { return m_rows; }
    const DeviceListModel &rows() const { return m_rows; }
    TcpInfoList &tcpInfo() { return m_tcp; }
    RetryInfo &retryInfo() { return m_retry; }
    ConnectionStateTable &connections() { return m_conn; }
    UpgradeMembers &members() { return m_members; }

    // Events of the units, told by discovery and the connections on the UI thread.
    void noteConnectionOpened(DeviceId id) { Q_EMIT connectionOpened(id); }
    void noteUnitHeard(DeviceId id) { Q_EMIT unitHeard(id); }
    void noteUnitGone(DeviceId id) { Q_EMIT unitGone(id); }
    void noteConnectFailed(DeviceId id) { Q_EMIT connectFailed(id); }
    // A source that answered discovery and is listed only once its connection opens
    // gets its row (discovery's admission); false when it is not waited for.
    using Admission = std::function<bool(DeviceId)>;
    void setAdmission(Admission admit) { m_admit = std::move(admit); }
    bool admit(DeviceId id) { return m_admit && m_admit(id); }

Q_SIGNALS:
    // A connection to the unit is open (its TcpInfoList entry exists).
    void connectionOpened(qv::DeviceId id);
    // A discovery reply of the unit was taken (its row is up to date).
    void unitHeard(qv::DeviceId id);
    // The unit fell silent and its row was removed.
    void unitGone(qv::DeviceId id);
    // A connection to the unit could not be made.
    void connectFailed(qv::DeviceId id);

private:
    DeviceListModel m_rows;
    TcpInfoList m_tcp;
    RetryInfo m_retry;
    ConnectionStateTable m_conn;
    UpgradeMembers m_members;
    Admission m_admit;
};

} // namespace qv

// Carried by the upgrade's signals.
Q_DECLARE_METATYPE(qv::UpgradeMember)
