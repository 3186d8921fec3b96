// quorvane-cli support-bundle: the support logs, the history and the versions in one file.
#include "cli/command_line.h"
#include "cli/output.h"
#include "core/history/support_bundle.h"

#include <QFileInfo>
#include <QJsonArray>

#include <cstdio>

namespace qv::cli {

// Writes the support bundle to the first positional argument, or under a default name when there
// is none, and reports how that went. The result of the write drives the rest: its ok flag picks
// the exit code, and its other fields fill the report.
int runSupportBundle(const Args &args)
{
    const QStringList positional = args.positional();
    const QString path = positional.isEmpty() ? supportbundle::defaultFileName() : positional.first();
    const supportbundle::Result r = supportbundle::write(path);
    if (!r.ok) {
        std::fprintf(stderr, "quorvane-cli support-bundle: %s\n", qUtf8Printable(r.problem));
        // The problem is on standard error by now; the document is printed as well, so a --json
        // reader gets an object with "written" on failure too.
        if (args.json())
            printJson({{QStringLiteral("file"), QFileInfo(path).absoluteFilePath()},
                       {QStringLiteral("written"), false},
                       {QStringLiteral("problem"), r.problem}});
        return ExitFailed;
    }
    if (args.json()) {
        printJson({{QStringLiteral("file"), QFileInfo(path).absoluteFilePath()},
                   {QStringLiteral("written"), true},
                   {QStringLiteral("bytes"), r.bytes},
                   {QStringLiteral("entries"), QJsonArray::fromStringList(r.entries)},
                   {QStringLiteral("cut"), QJsonArray::fromStringList(r.cut)}});
        return ExitOk;
    }
    // The casts make both numbers match %lld, whatever width their own types have on the platform.
    std::printf("Support bundle written: %s (%lld bytes, %lld files)\n", qUtf8Printable(QFileInfo(path).absoluteFilePath()),
                static_cast<long long>(r.bytes), static_cast<long long>(r.entries.size()));
    for (const QString &c : r.cut)
        std::printf("Cut: %s\n", qUtf8Printable(c));
    std::printf("It holds no pass phrase and no stored network profile.\n");
    return ExitOk;
}

} // namespace qv::cli
