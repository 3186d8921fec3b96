// The upgrade history reader on any bytes: a history file cut by a power loss, edited
// by hand or written by another version. Everything it lists must stay consistent.
#include "core/history/upgrade_history.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray all = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    // The bytes up to the first NUL are the older file, the rest the current one.
    const qsizetype split = all.indexOf('\0');
    const QByteArray older = split < 0 ? QByteArray() : all.left(split);
    const QByteArray current = split < 0 ? all : all.mid(split + 1);
    const qv::history::HistoryRead read = qv::history::parseHistory(older, current);
    for (const qv::history::RunRecord &r : read.runs) {
        if (r.id.isEmpty() || (!r.ended && r.result != qv::history::kInterrupted))
            __builtin_trap();
        for (const qv::history::UnitRecord &u : r.units)
            if (!qv::history::forUnit({r}, u.mac).isEmpty() && qv::history::macKey(u.mac).isEmpty())
                __builtin_trap();
    }
    const QString csv = qv::history::toCsv(read.runs);
    if (!csv.startsWith(qv::history::csvColumns().first()))
        __builtin_trap();
    return 0;
}
