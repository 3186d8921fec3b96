// WLAN profile texts: any text read as a profile, and any values written and read
// back, which must come back exactly as written.
#include "platform/wlan_profile.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

bool same(const qv::WlanProfile &a, const qv::WlanProfile &b)
{
    return a.name == b.name && a.ssidName == b.ssidName && a.connectionType == b.connectionType
           && a.connectionMode == b.connectionMode && a.authentication == b.authentication
           && a.encryption == b.encryption && a.useOneX == b.useOneX && a.hasSharedKey == b.hasSharedKey
           && a.keyType == b.keyType && a.keyProtected == b.keyProtected && a.keyMaterial == b.keyMaterial;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // First byte: which property; the rest is the input.
    const uint8_t mode = data[0];
    ++data;
    --size;
    if (mode & 1) {
        // Render -> parse: the fields are UTF-16 code units cut from the input at
        // 0xFFFF markers, so every code unit (NUL, controls, lone surrogates) occurs.
        QStringList fields;
        QString cur;
        for (size_t i = 0; i + 1 < size; i += 2) {
            const char16_t u = char16_t(data[i] | (data[i + 1] << 8));
            if (u == 0xFFFF && fields.size() < 3) {
                fields << cur;
                cur.clear();
            } else {
                cur += QChar(u);
            }
        }
        fields << cur;
        while (fields.size() < 4)
            fields << QString();
        qv::WlanProfile p;
        p.name = fields[0];
        p.ssidName = fields[1];
        p.connectionType = QStringLiteral("ESS");
        p.connectionMode = fields[2];
        p.authentication = QStringLiteral("WPA2PSK");
        p.encryption = QStringLiteral("AES");
        p.useOneX = mode & 2;
        p.hasSharedKey = mode & 4;
        if (p.hasSharedKey) {
            p.keyType = QStringLiteral("passPhrase");
            p.keyProtected = mode & 8;
            p.keyMaterial = fields[3];
        }
        const QString xml = qv::renderWlanProfile(p);
        qv::WlanProfile back;
        if (!qv::parseWlanProfile(xml, &back) || !same(p, back))
            __builtin_trap();
        if (qv::xmlUnescaped(qv::xmlEscaped(p.name)) != p.name)
            __builtin_trap();
    } else {
        // Any text read as a profile; what was read renders and reads back the same.
        const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
        qv::WlanProfile p;
        if (qv::parseWlanProfile(xml, &p)) {
            qv::WlanProfile again;
            if (!qv::parseWlanProfile(qv::renderWlanProfile(p), &again) || !same(p, again))
                __builtin_trap();
        }
        (void)qv::xmlUnescaped(xml);
    }
    return 0;
}
