/*
 * Keeps the records behind the device list and the upgrade. A status report passes through
 * setUnitStatus, which updates the unit's record, then its cell text, then signals the change. A
 * connection gets a serial number when its shared state is made, and the upgrade's reports carry
 * that number so that a late report from an earlier connection is dropped. The upgrade reports
 * move a member from asked through taking, checking and burning to done, with refused and lost as
 * the ways back to a new attempt. The lists take no lock of their own, so calls on them must stay
 * on one thread.
 */
#include "core/protocol/device_table.h"

#include "platform/trace.h"

#include <sys/socket.h>

#include <algorithm>

#include <chrono>

namespace qv {

// For 100 this gives exactly kStatusDone's text, so the two spellings must stay alike. The lone
// percent sign at the end is no place marker and survives arg().
QString progressText(int percent)
{
    return QStringLiteral("  %1 %").arg(percent);
}

QString unitStatusText(UnitStatus status, int percent)
{
    switch (status) {
    case UnitStatus::None: return {};
    case UnitStatus::Connected: return kStatusConnect;
    case UnitStatus::Uploading: return kStatusUpload;
    case UnitStatus::FileCorrect: return kStatusFileCorrect;
    case UnitStatus::FileIncorrect: return kStatusFileIncorrect;
    case UnitStatus::Progress: return progressText(percent);
    }
    return {};
}

// A negative role means the type is not known, and the name then stands alone. Trimming drops the
// joining space when the name is empty, so role 0 without a name gives just the type; with
// neither, the result is empty and unitLabel falls back to "A unit".
QString unitTitle(int role, const QString &name)
{
    return role >= 0 ? (roleText(role) + QLatin1Char(' ') + name).trimmed() : name.trimmed();
}

QString unitLabel(int role, const QString &name, DeviceId id)
{
    const QString title = unitTitle(role, name);
    return (title.isEmpty() ? QStringLiteral("A unit") : title) + QStringLiteral(" (%1)").arg(deviceIdText(id));
}

const QStringList &DeviceListModel::headings()
{
    // The order must follow the Column enum, because headerData picks a heading by its section
    // number.
    static const QStringList h = {QStringLiteral("Device Type"), QStringLiteral("Device Name"),
                                  QStringLiteral("Firmware Version"), QStringLiteral("MAC Address"),
                                  QStringLiteral("Status   ")};
    return h;
}

DeviceListModel::DeviceListModel(QObject *parent) : QAbstractTableModel(parent) {}

int DeviceListModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: Qt asks the same question for the children of a cell, and a cell has
    // none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int DeviceListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DeviceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()) || index.column() >= ColumnCount)
        return {};
    const Row &r = m_rows[size_t(index.row())];
    if (role == Qt::DisplayRole)
        return r.cells[size_t(index.column())];
    if (role == Qt::UserRole)
        return QVariant::fromValue<quint32>(r.id);
    return {};
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return headings().at(section);
    return {};
}

int DeviceListModel::findRow(DeviceId id) const
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id)
            return int(i);
    return -1;
}

// The name is used only for a new row; a listed unit keeps the text it has. The new row's number
// is the row count before the insertion, so with 3 rows listed it is 3.
int DeviceListModel::FindOrAddDeviceRow(const QString &name, DeviceId id)
{
    const int found = findRow(id);
    if (found >= 0)
        return found;
    const int row = int(m_rows.size());
    // Qt's views need to be told before the vector changes and again after it, so the push must
    // stay between the two calls.
    beginInsertRows({}, row, row);
    Row r;
    r.id = id;
    r.unit.id = id;
    r.cells[ColType] = name;
    m_rows.push_back(std::move(r));
    endInsertRows();
    return row;
}

void DeviceListModel::SetDeviceCell(int row, int column, const QString &text)
{
    if (row < 0 || row >= int(m_rows.size()) || column < 0 || column >= ColumnCount)
        return;
    QString &cell = m_rows[size_t(row)].cells[size_t(column)];
    // A cell that already reads so stays as it is: no model change, no repaint.
    if (cell == text)
        return;
    cell = text;
    const QModelIndex i = index(row, column);
    Q_EMIT dataChanged(i, i, {Qt::DisplayRole});
}

int DeviceListModel::UpdateDeviceCell(DeviceId id, int column, const QString &text)
{
    const int row = findRow(id);
    if (row < 0)
        return -1;
    if (column < 0 || column >= ColumnCount)
        return row;
    // Cells are compared as the list control reads them back: 256 characters at most.
    if (m_rows[size_t(row)].cells[size_t(column)].left(256) != text)
        SetDeviceCell(row, column, text);
    return row;
}

// The rows below move up by one, so a row number kept from before may name another unit
// afterwards; the device ID stays good.
void DeviceListModel::DeleteDeviceRow(DeviceId id)
{
    const int row = findRow(id);
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

QString DeviceListModel::cell(int row, int column) const
{
    if (row < 0 || row >= int(m_rows.size()) || column < 0 || column >= ColumnCount)
        return {};
    return m_rows[size_t(row)].cells[size_t(column)];
}

// A row out of range gives a shared default record with ID 0 and role -1. The reference to a
// listed unit, like findUnit's pointer, holds only until rows are added or removed.
const UnitInfo &DeviceListModel::unit(int row) const
{
    static const UnitInfo none;
    if (row < 0 || row >= int(m_rows.size()))
        return none;
    return m_rows[size_t(row)].unit;
}

const UnitInfo *DeviceListModel::findUnit(DeviceId id) const
{
    const int row = findRow(id);
    return row >= 0 ? &m_rows[size_t(row)].unit : nullptr;
}

// Changes the record alone and signals nothing; the visible cells have to be written separately.
void DeviceListModel::setUnitReply(int row, int role, const QString &name, const QString &version, const QString &mac)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    UnitInfo &u = m_rows[size_t(row)].unit;
    u.role = role;
    u.name = name;
    u.version = version;
    u.mac = mac;
}

int DeviceListModel::setUnitStatus(DeviceId id, UnitStatus status, int percent)
{
    const int row = findRow(id);
    if (row < 0)
        return -1;
    UnitInfo &u = m_rows[size_t(row)].unit;
    // A percentage given with another status is dropped, so it can neither be stored nor count as
    // a change.
    if (status != UnitStatus::Progress)
        percent = -1;
    // Compared before the record is overwritten. Going from 40 to 41 percent counts as a change
    // though the status stays Progress; a repeated 41 does not.
    const bool changed = u.status != status || u.percent != percent;
    u.status = status;
    u.percent = percent;
    // The record is already up to date here, so whoever reacts to the cell's dataChanged reads the
    // new status from it.
    UpdateDeviceCell(id, ColStatus, unitStatusText(status, percent));
    if (changed)
        Q_EMIT unitStatusChanged(id);
    return row;
}

DeviceId DeviceListModel::deviceId(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return 0;
    return m_rows[size_t(row)].id;
}

std::shared_ptr<LinkShared> makeLinkShared()
{
    // Counting starts at 1, so no connection gets the 0 that a new upgrade member holds as its
    // linkSerial. The counter is atomic, so two threads cannot draw the same number.
    static std::atomic<quint64> next{1};
    auto link = std::make_shared<LinkShared>();
    link->serial = next.fetch_add(1);
    // Starts at the present time, so that silence is measured from the making of the connection
    // and not from the clock's zero.
    link->lastHeardMs = steadyNowMs();
    return link;
}

// The steady clock is not moved by changes to the system time. Its zero is arbitrary, so only
// differences between two readings mean anything.
qint64 steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every entry gets a link, made here when the caller has none. An ID already listed is added
// again, so one unit can have several entries.
int TcpInfoList::AddTcpInfo(DeviceId id, int socket, std::shared_ptr<LinkShared> link)
{
    if (!link)
        link = makeLinkShared();
    m_list.push_back({id, socket, std::move(link)});
    return int(m_list.size()) - 1;
}

int TcpInfoList::find(DeviceId id) const
{
    for (size_t i = 0; i < m_list.size(); ++i)
        if (m_list[i].ID == id)
            return int(i);
    return -1;
}

int TcpInfoList::RemoveTcpInfo(DeviceId id)
{
    // Walks from the back: the test comes before the decrement, so 3 entries are visited as 2, 1,
    // 0 and an empty list is not entered. With a unit at 0 and 2, this removes 2 while find still
    // returns 0.
    for (size_t i = m_list.size(); i-- > 0;) {
        if (m_list[i].ID == id) {
            m_list.erase(m_list.begin() + qsizetype(i));
            return 1;
        }
    }
    return 0;
}

int TcpInfoList::removeSocket(int socket)
{
    for (size_t i = 0; i < m_list.size(); ++i) {
        if (m_list[i].hSocket == socket) {
            m_list.erase(m_list.begin() + qsizetype(i));
            return 1;
        }
    }
    return 0;
}

void TcpInfoList::CloseTcpInfo(DeviceId id)
{
    const int i = find(id);
    if (i >= 0 && m_list[size_t(i)].hSocket >= 0)
        ::shutdown(m_list[size_t(i)].hSocket, SHUT_RDWR);
}

void TcpInfoList::markResetSent(int socket)
{
    const qint64 now = steadyNowMs();
    for (TcpInfo &t : m_list)
        if (t.hSocket == socket)
            t.resetSentAtMs = now;
}

// An ID may be added twice; the marking methods then change both records. State is not written
// here, so the slot must already hold 0, from its initial value or from clearAll.
bool RetryInfo::add(DeviceId id, int socket)
{
    if (m_count >= kCapacity) {
        trace("RetryInfo is full (%d records): no record for %s\n", kCapacity, qPrintable(deviceIdText(id)));
        return false;
    }
    RetryRecord &r = m_records[size_t(m_count)];
    r.Tcp_DeviceId = id;
    r.hSocket = socket;
    r.Pending = 1;
    ++m_count;
    return true;
}

void RetryInfo::markAccepted(DeviceId id)
{
    for (auto &r : m_records)
        if (r.Tcp_DeviceId == id)
            r.State = 2;
}

void RetryInfo::markNotAccepted(DeviceId id)
{
    for (auto &r : m_records)
        if (r.Tcp_DeviceId == id)
            r.State = 0;
}

void RetryInfo::clearPending(DeviceId id)
{
    for (auto &r : m_records)
        if (r.Tcp_DeviceId == id)
            r.Pending = 0;
}

// Resets all slots, not just the used ones, because the marking methods search the whole array
// whatever m_count says. A State of 2 left behind would make the next unit in that slot look
// accepted.
void RetryInfo::clearAll()
{
    for (auto &r : m_records) {
        r.State = 0;
        r.Tcp_DeviceId = 0;
        r.Pending = 0;
    }
    m_count = 0;
}

// The table and the caller share the record, so a caller that keeps its pointer can still read the
// state after remove.
std::shared_ptr<ConnectionState> ConnectionStateTable::registerConnection(DeviceId id)
{
    auto rec = std::make_shared<ConnectionState>(id);
    m_records.push_back(rec);
    return rec;
}

void ConnectionStateTable::setState(const std::shared_ptr<ConnectionState> &rec, int value)
{
    if (rec)
        rec->state.store(value);
}

void ConnectionStateTable::markGone(DeviceId id)
{
    for (auto &r : m_records)
        if (r->ID == id)
            r->state.store(kUnitGone);
}

// Matches the record itself and not its ID, so another connection's record for the same unit
// stays.
void ConnectionStateTable::remove(const std::shared_ptr<ConnectionState> &rec)
{
    m_records.erase(std::remove(m_records.begin(), m_records.end(), rec), m_records.end());
}

const char *memberStageText(MemberStage stage, int percent)
{
    switch (stage) {
    case MemberStage::Asked:
        return "waiting for its answer to the upgrade request";
    case MemberStage::Taking:
        return "taking its firmware file";
    case MemberStage::Checking:
        return "checking its firmware file";
    case MemberStage::Burning:
        // Percent is -1 from acceptance until the first burn report; a report of 0 already reads
        // as burning.
        return percent >= 0 ? "burning its firmware" : "starting to burn its firmware";
    case MemberStage::Done:
        return "done";
    case MemberStage::Refused:
        return "refusing its firmware file";
    case MemberStage::Lost:
        return "connecting again";
    }
    return "";
}

// The pointer goes into the vector, so adding a member or clearing the list may leave it dangling.
UpgradeMember *UpgradeMembers::find(DeviceId id)
{
    for (UpgradeMember &m : m_list)
        if (m.id == id)
            return &m;
    return nullptr;
}

UpgradeMember &UpgradeMembers::add(const UnitInfo &unit)
{
    // A unit already taking part is returned untouched: its stage, failures and versionBefore are
    // not refreshed from the row.
    if (UpgradeMember *m = find(unit.id))
        return *m;
    UpgradeMember m;
    m.id = unit.id;
    m.role = unit.role;
    m.name = unit.name;
    m.mac = unit.mac;
    m.versionBefore = unit.version;
    m.sinceMs = steadyNowMs();
    m_list.push_back(m);
    return m_list.back();
}

void UpgradeMembers::moveOn(UpgradeMember &m, MemberStage stage)
{
    m.stage = stage;
    m.sinceMs = steadyNowMs();
}

// Taken in every stage but Done, so a refused unit that answers again starts over at Taking. The
// member's linkSerial must have been set to this connection first, or the answer is dropped.
void UpgradeMembers::answered(DeviceId id, quint64 serial)
{
    UpgradeMember *m = find(id);
    if (!m || m->linkSerial != serial || m->stage == MemberStage::Done)
        return;
    m->unanswered = 0;
    moveOn(*m, MemberStage::Taking);
}

void UpgradeMembers::imageSent(DeviceId id, quint64 serial, const QString &version)
{
    UpgradeMember *m = find(id);
    if (!m || m->linkSerial != serial || m->stage != MemberStage::Taking)
        return;
    m->sentVersion = version;
    moveOn(*m, MemberStage::Checking);
}

void UpgradeMembers::verdict(DeviceId id, quint64 serial, bool accepted)
{
    UpgradeMember *m = find(id);
    if (!m || m->linkSerial != serial || m->stage != MemberStage::Checking)
        return;
    if (accepted) {
        // Forgets the percentage of an earlier burn. If that one stopped at 60, a first report of
        // 60 now still counts as movement.
        m->percent = -1;
        moveOn(*m, MemberStage::Burning);
    } else {
        ++m->failures;
        m->lastRefused = true;
        moveOn(*m, MemberStage::Refused);
    }
}

void UpgradeMembers::progress(DeviceId id, quint64 serial, int percent, bool burnt)
{
    UpgradeMember *m = find(id);
    if (!m || m->linkSerial != serial || m->stage != MemberStage::Burning)
        return;
    // Only a changed percentage renews the time: reports of 40, 40, 41 renew it twice, so a unit
    // repeating one value is seen to stand still.
    if (percent != m->percent) {
        m->percent = percent;
        m->sinceMs = steadyNowMs();
    }
    if (burnt)
        moveOn(*m, MemberStage::Done);
}

// A refusal was already counted by verdict, so a unit that refuses and then disconnects has 1
// failure, not 2, and lastRefused stays true. A second report of the same loss finds the stage at
// Lost and counts nothing.
void UpgradeMembers::connectionLost(DeviceId id, quint64 serial)
{
    UpgradeMember *m = find(id);
    if (!m || m->linkSerial != serial || m->stage == MemberStage::Done || m->stage == MemberStage::Lost)
        return;
    // A unit that never answered on that connection has not failed an attempt yet.
    if (m->stage != MemberStage::Asked && m->stage != MemberStage::Refused) {
        ++m->failures;
        m->lastRefused = false;
    }
    moveOn(*m, MemberStage::Lost);
}

DeviceTable::DeviceTable(QObject *parent) : QObject(parent) {}

} // namespace qv
