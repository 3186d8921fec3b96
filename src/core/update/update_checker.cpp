#include "core/update/update_checker.h"

#include "core/printable_text.h"
#include "core/update/check_report.h"

#include "platform/trace.h"
#include "platform/uicall.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace qv {

void postMainPageEvent(QObject *receiver, int param)
{
    if (receiver)
        QCoreApplication::postEvent(receiver, new MainPageEvent(param));
}

const char *updateOutcomeName(UpdateCheckResult::Outcome outcome)
{
    switch (outcome) {
    case UpdateCheckResult::ProbeFailed: return "probe failed";
    case UpdateCheckResult::NotFetched: return "description not fetched";
    case UpdateCheckResult::NotNewer: return "not newer";
    case UpdateCheckResult::Newer: return "newer";
    }
    return "?";
}

UpdateCheckResult CheckForUpdate(const UpdateContext &context, const std::atomic<bool> *cancel)
{
    UpdateCheckResult r;
    if (!CheckNetConnection(context.probeUrl, cancel)) {
        r.outcome = UpdateCheckResult::ProbeFailed;
        return r;
    }
    if (!GetUpdateInfo(context, &r.values, cancel)) {
        r.outcome = UpdateCheckResult::NotFetched;
        return r;
    }
    // The builds compare as numbers: 000123 here against 000124 on the server gives Newer, equal
    // builds give NotNewer. A description without a version leaves LatestBuild empty, which counts
    // as 0.
    r.outcome = IsNewerBuild(context.packageBuildNumber, r.values.LatestBuild) ? UpdateCheckResult::Newer
                                                                                : UpdateCheckResult::NotNewer;
    return r;
}

namespace {

void traceOutcome(const UpdateContext &context, const UpdateCheckResult &r)
{
    trace("UpdateCheckThread: %s (local %s, server %s)\n", updateOutcomeName(r.outcome),
          qPrintable(context.packageBuildNumber), qPrintable(printableText(r.values.LatestVersion)));
}

} // namespace

UpdateChecker::UpdateChecker(QObject *parent) : QObject(parent) {}

UpdateChecker::~UpdateChecker()
{
    if (m_process) {
        // Abandoned: the child goes without a word, and nothing is left to read it.
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    if (m_thread.joinable()) {
        m_cancel = true;
        m_thread.join();
    }
}

bool UpdateChecker::isRunning() const
{
    return m_running.load();
}

void UpdateChecker::start(const UpdateContext &context)
{
    if (m_started)
        return;
    m_started = true;
    m_running = true;
    if (m_program.isEmpty())
        startThread(context);
    else
        startProcess(context);
}

void UpdateChecker::startThread(const UpdateContext &context)
{
    m_thread = std::thread([this, context] {
        UpdateCheckThread(context);
        m_running = false;
    });
}

void UpdateChecker::startProcess(const UpdateContext &context)
{
    m_process = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVANE_UPDATE_HOST"), context.updateHost);
    env.insert(QStringLiteral("QUORVANE_PROBE_URL"), context.probeUrl);
    m_process->setProcessEnvironment(env);
    m_process->setStandardInputFile(QProcess::nullDevice());
    connect(m_process, &QProcess::finished, this, [this, context] { processEnded(context); });
    connect(m_process, &QProcess::errorOccurred, this, [this, context](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            processEnded(context);
    });
    m_process->start(m_program, {QStringLiteral("check-update"), QStringLiteral("--json")});
}

void UpdateChecker::processEnded(const UpdateContext &context)
{
    QProcess *process = m_process;
    if (!process)
        return;
    m_process = nullptr;
    process->disconnect(this);
    process->deleteLater();
    // What the child said on its way (why it made no check) joins this log.
    for (const QByteArray &line : process->readAllStandardError().split('\n'))
        if (!line.trimmed().isEmpty())
            trace("check-update: %s\n", qPrintable(printableText(QString::fromUtf8(line.left(300)))));
    const std::optional<UpdateCheckResult> r =
        process->error() == QProcess::FailedToStart
            ? std::nullopt
            : readUpdateCheckReport(process->readAllStandardOutput(), context.packageBuildNumber);
    if (!r) {
        const QString why = process->error() == QProcess::FailedToStart ? process->errorString()
            : process->exitStatus() == QProcess::CrashExit              ? QStringLiteral("it crashed")
                                                                        : QStringLiteral("exit code %1").arg(process->exitCode());
        trace("UpdateCheckThread: %s gave no report (%s); the check runs here\n", qPrintable(m_program), qPrintable(why));
        startThread(context);
        return;
    }
    traceOutcome(context, *r);
    m_running = false;
    onResult(*r);
}

void UpdateChecker::UpdateCheckThread(UpdateContext context)
{
    const UpdateCheckResult r = CheckForUpdate(context, &m_cancel);
    traceOutcome(context, r);
    if (m_cancel)
        return;
    // The values travel with the call, so they are complete before any reader sees them.
    postCall(this, [this, r] { onResult(r); });
}

void UpdateChecker::setMainPage(QObject *mainPage)
{
    m_mainPage = mainPage;
    m_pageReady = true;
    deliver();
}

void UpdateChecker::onResult(const UpdateCheckResult &result)
{
    m_result = result;
    deliver();
}

void UpdateChecker::deliver()
{
    if (!m_result || !m_pageReady || m_delivered)
        return;
    m_delivered = true;
    const UpdateCheckResult &r = *m_result;
    switch (r.outcome) {
    case UpdateCheckResult::NotFetched:
        break;  // as if no check had run
    case UpdateCheckResult::ProbeFailed:
    case UpdateCheckResult::NotNewer:
        if (r.outcome == UpdateCheckResult::NotNewer)
            m_state.values = r.values;
        m_state.NewerFirmwareFound = false;
        emit makeReady();
        break;
    case UpdateCheckResult::Newer:
        // The state is filled in before the event and the signals go out, so that their receivers
        // find it complete.
        m_state.values = r.values;
        m_state.NewerFirmwareFound = true;
        m_state.DownloadBoxOpen = true;
        postMainPageEvent(m_mainPage, 0);
        emit newerFirmwareFound(r.values.LatestVersion);
        break;
    }
    emit checkFinished(int(r.outcome));
}

} // namespace qv
