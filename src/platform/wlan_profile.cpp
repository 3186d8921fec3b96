#include "platform/wlan_profile.h"

#include <QXmlStreamReader>

namespace qv {

namespace {

QString element(const char *tag, const QString &text)
{
    return QLatin1Char('<') + QLatin1String(tag) + QLatin1Char('>') + xmlEscaped(text) + QLatin1String("</")
           + QLatin1String(tag) + QLatin1Char('>');
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QString xmlEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}

QString xmlUnescaped(const QString &text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype end = text.at(i) == QLatin1Char('&') ? text.indexOf(QLatin1Char(';'), i) : -1;
        if (end < 0 || end - i > 10) {
            out += text.at(i);
            continue;
        }
        const QString ref = text.mid(i + 1, end - i - 1);
        char32_t code = 0;
        if (ref == QLatin1String("amp"))
            code = '&';
        else if (ref == QLatin1String("lt"))
            code = '<';
        else if (ref == QLatin1String("gt"))
            code = '>';
        else if (ref == QLatin1String("quot"))
            code = '"';
        else if (ref == QLatin1String("apos"))
            code = '\'';
        else if (ref.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const bool hex = ref.size() > 1 && (ref.at(1) == QLatin1Char('x') || ref.at(1) == QLatin1Char('X'));
            const uint value = hex ? ref.mid(2).toUInt(&ok, 16) : ref.mid(1).toUInt(&ok, 10);
            if (ok && value > 0 && value <= 0x10FFFF)
                code = value;
        }
        if (code == 0) {
            out += text.at(i);
            continue;
        }
        out += QString::fromUcs4(&code, 1);
        i = end;
    }
    return out;
}

QString renderWlanProfile(const WlanProfile &p)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\"?><WLANProfile xmlns=\"") + QLatin1String(kWlanProfileNamespace)
                  + QStringLiteral("\">");
    xml += element("name", p.name);
    xml += QLatin1String("<SSIDConfig><SSID>") + element("name", p.ssidName) + QLatin1String("</SSID></SSIDConfig>");
    xml += element("connectionType", p.connectionType);
    xml += element("connectionMode", p.connectionMode);
    xml += QLatin1String("<MSM><security><authEncryption>");
    xml += element("authentication", p.authentication);
    xml += element("encryption", p.encryption);
    xml += element("useOneX", boolText(p.useOneX));
    xml += QLatin1String("</authEncryption>");
    if (p.hasSharedKey) {
        xml += QLatin1String("<sharedKey>");
        xml += element("keyType", p.keyType);
        xml += element("protected", boolText(p.keyProtected));
        xml += element("keyMaterial", p.keyMaterial);
        xml += QLatin1String("</sharedKey>");
    }
    xml += QLatin1String("</security></MSM></WLANProfile>");
    return xml;
}

bool parseWlanProfile(const QString &xml, WlanProfile *profile)
{
    WlanProfile p;
    bool sawRoot = false;
    bool sawName = false;
    QStringList path;  // open elements below the root
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        const QXmlStreamReader::TokenType t = r.readNext();
        if (t == QXmlStreamReader::StartElement) {
            const QString tag = r.name().toString();
            if (!sawRoot) {
                if (tag != QLatin1String("WLANProfile"))
                    return false;
                sawRoot = true;
                continue;
            }
            path.append(tag);
            const QString where = path.join(QLatin1Char('/'));
            auto text = [&r] { return r.readElementText(QXmlStreamReader::SkipChildElements); };
            if (where == QLatin1String("name")) {
                const QString name = text();
                if (!sawName)
                    p.name = name;
                sawName = true;
            } else if (where == QLatin1String("SSIDConfig/SSID/name")) {
                p.ssidName = text();
            } else if (where == QLatin1String("connectionType")) {
                p.connectionType = text();
            } else if (where == QLatin1String("connectionMode")) {
                p.connectionMode = text();
            } else if (where == QLatin1String("MSM/security/authEncryption/authentication")) {
                p.authentication = text();
            } else if (where == QLatin1String("MSM/security/authEncryption/encryption")) {
                p.encryption = text();
            } else if (where == QLatin1String("MSM/security/authEncryption/useOneX")) {
                p.useOneX = text() == QLatin1String("true");
            } else if (where == QLatin1String("MSM/security/sharedKey")) {
                p.hasSharedKey = true;
                continue;
            } else if (where == QLatin1String("MSM/security/sharedKey/keyType")) {
                p.keyType = text();
            } else if (where == QLatin1String("MSM/security/sharedKey/protected")) {
                p.keyProtected = text() == QLatin1String("true");
            } else if (where == QLatin1String("MSM/security/sharedKey/keyMaterial")) {
                p.keyMaterial = text();
            } else {
                continue;
            }
            // readElementText() consumed the end element.
            path.removeLast();
        } else if (t == QXmlStreamReader::EndElement) {
            if (!path.isEmpty())
                path.removeLast();
        }
    }
    if (r.hasError() || !sawRoot || !sawName)
        return false;
    *profile = p;
    return true;
}

} // namespace qv
