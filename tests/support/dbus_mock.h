#pragma once
// One of python3-dbusmock's system service templates (logind, upower, ...) for a test,
// on the private bus that stands in for the system bus (private-bus.sh); never on the
// machine's own system bus.
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QVariantList>

namespace qv::test {

class DbusMock {
public:
    // Starts `templateName` with its template parameters (a JSON object, "" for none)
    // and waits until its service is on the bus.
    DbusMock(const QString &templateName, const QString &service, const QString &parameters = {});
    ~DbusMock();
    DbusMock(const DbusMock &) = delete;
    DbusMock &operator=(const DbusMock &) = delete;

    bool ready() const { return m_ready; }
    // A call to the service, answered or failed within a few seconds.
    QDBusMessage call(const QString &path, const QString &iface, const QString &method, const QVariantList &args = {});

private:
    QProcess m_proc;
    QString m_service;
    bool m_ready = false;
};

// logind's inhibitors, as its ListInhibitors gives them: "what|who|why|mode" each.
QStringList logindInhibitors(DbusMock &logind);

} // namespace qv::test
