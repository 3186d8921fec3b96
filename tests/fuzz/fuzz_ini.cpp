// The initialisation-file reader on any text: a package description from the update
// server or a damaged file in the working folder.
#include "platform/ini.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const char *section : {"RX", "TX", ""}) {
        const QString v = qv::readIniText(text, QString::fromLatin1(section), QStringLiteral("FileName"),
                                          QStringLiteral("default"));
        if (v.size() > qv::kIniValueMax)
            __builtin_trap();
    }
    return 0;
}
