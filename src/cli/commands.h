#pragma once
// The commands of quorvane-cli. Each takes the arguments after its name and
// returns the process exit code.
#include <QStringList>

namespace qv::cli {

struct Command {
    const char *name;
    const char *usage;
    const char *summary;
    int (*run)(const QStringList &args);
};

int runDiscover(const QStringList &args);
int runPackage(const QStringList &args);
int runUpgrade(const QStringList &args);
int runCheckUpdate(const QStringList &args);
int runWifiScan(const QStringList &args);
int runWifiConnect(const QStringList &args);

// upgrade --online: checks for newer firmware and downloads it into the working
// folder; 0 to go on with the upgrade, else the exit code.
int runOnlineUpdateBeforeUpgrade(bool answerYes);

// Parses "--name VALUE" from args; false when the option is present without a value.
bool optionValue(const QStringList &args, const QString &name, QString *value);

} // namespace qv::cli
