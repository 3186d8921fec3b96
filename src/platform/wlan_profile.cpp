/*
 * Turns a WlanProfile into profile XML and reads such XML back, keeping text values intact even
 * where they hold characters XML cannot carry. Writing goes through xmlEscaped(), which puts
 * awkward code units out as numeric references. Reading first rewrites the references a reader
 * would refuse into a private marker form, lets QXmlStreamReader parse the result, then restores
 * the characters in each value taken. The two directions depend on each other: a change to what is
 * escaped must still be covered by the rewriting step. The functions share no mutable state.
 */
#include "platform/wlan_profile.h"

#include <QXmlStreamReader>

namespace qv {

namespace {

// Only the text is escaped; the tag goes out as given, so it must already be a valid element name
// in Latin-1.
QString element(const char *tag, const QString &text)
{
    return QLatin1Char('<') + QLatin1String(tag) + QLatin1Char('>') + xmlEscaped(text) + QLatin1String("</")
           + QLatin1String(tag) + QLatin1Char('>');
}

// parseWlanProfile() compares against exactly "true", so this spelling must stay in step with it.
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QString xmlEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        switch (u) {
        case '&': out += QLatin1String("&amp;"); continue;
        case '<': out += QLatin1String("&lt;"); continue;
        case '>': out += QLatin1String("&gt;"); continue;
        case '"': out += QLatin1String("&quot;"); continue;
        case '\'': out += QLatin1String("&apos;"); continue;
        default: break;
        }
        // A proper surrogate pair is one character above U+FFFF and is copied whole. The extra ++i
        // steps over the low half, which would otherwise reach the test below and be written as a
        // lone surrogate.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        // Control characters (a reader would turn a CR into a LF), and what XML cannot
        // hold as a character at all, go out as character references.
        if (u < 0x20 || u == 0x7F || c.isSurrogate() || u == 0xFFFE || u == 0xFFFF)
            out += QStringLiteral("&#%1;").arg(uint(u));
        else
            out += c;
    }
    return out;
}

// Decodes in a single pass, so its own output is never decoded again: "&amp;lt;" gives "&lt;", not
// "<". An ampersand that starts no known reference is kept as it stands.
QString xmlUnescaped(const QString &text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype end = text.at(i) == QLatin1Char('&') ? text.indexOf(QLatin1Char(';'), i) : -1;
        // The nearest semicolon may belong to later text, so a distant one does not count. The
        // longest code point without leading zeros, "&#x10FFFF;", has its semicolon 9 places after
        // the ampersand and fits.
        if (end < 0 || end - i > 10) {
            out += text.at(i);
            continue;
        }
        const QString ref = text.mid(i + 1, end - i - 1);
        char32_t code = 0;
        bool known = true;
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
            const bool hex = ref.size() > 1 && (ref.at(1) == QLatin1Char('x') || ref.at(1) == QLatin1Char('X'));
            const uint value = hex ? ref.mid(2).toUInt(&known, 16) : ref.mid(1).toUInt(&known, 10);
            // toUInt() clears known for missing or bad digits and for overflow; the range test
            // then rejects numbers beyond the last Unicode code point.
            known = known && value <= 0x10FFFF;
            code = value;
        } else {
            known = false;
        }
        if (!known) {
            // Only the ampersand is copied here; the loop goes on with the next character, so the
            // rest of the text follows unchanged.
            out += text.at(i);
            continue;
        }
        // A code point above 0xFFFF needs two UTF-16 units: 0x1F600 is appended as 0xD83D 0xDE00.
        if (code > 0xFFFF)
            out += QString::fromUcs4(&code, 1);
        else
            out += QChar(char16_t(code));  // also a lone surrogate, as written
        i = end;
    }
    return out;
}

namespace {

// XML 1.0 has no way to carry some characters, not even as references (NUL, most
// control characters, lone surrogates, U+FFFE and U+FFFF), yet an SSID or pass phrase
// may hold them. Before the text goes to the XML reader, each reference to one of
// them becomes kShift followed by the four hex digits of its code unit; kShift itself
// (literal or referenced) becomes kShift "F8FF". The reader passes these through
// unchanged, and fromShifted() restores them in the values read.
constexpr char16_t kShift = 0xF8FF;

// Tab, LF and CR are left out because XML allows them as references. Numbers above 0x10FFFF are
// not matched either, so such a reference stays in the text for the reader to reject.
bool notXmlChar(uint code)
{
    return (code < 0x20 && code != 0x9 && code != 0xA && code != 0xD) || (code >= 0xD800 && code <= 0xDFFF)
           || code == 0xFFFE || code == 0xFFFF;
}

// The fixed width of four digits is what fromShifted() counts on. It holds because the callers
// pass only values up to 0xFFFF: 0 gives the marker followed by "0000".
QString shifted(uint code)
{
    return QChar(kShift) + QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();
}

QString toShifted(const QString &xml)
{
    QString out;
    out.reserve(xml.size());
    for (qsizetype i = 0; i < xml.size(); ++i) {
        const QChar c = xml.at(i);
        // Escaping the marker itself keeps the mapping reversible; otherwise a literal U+F8FF
        // followed by four hex digits in a value would be taken for a shifted character.
        if (c.unicode() == kShift) {
            out += shifted(kShift);
            continue;
        }
        if (c == QLatin1Char('&') && i + 2 < xml.size() && xml.at(i + 1) == QLatin1Char('#')) {
            const qsizetype end = xml.indexOf(QLatin1Char(';'), i);
            if (end > i + 2 && end - i <= 12) {
                const QStringView ref = QStringView(xml).mid(i + 2, end - i - 2);
                bool ok = false;
                const bool hex = ref.startsWith(QLatin1Char('x'));
                const uint code = hex ? ref.mid(1).toUInt(&ok, 16) : ref.toUInt(&ok, 10);
                // Other references, such as "&#13;" or "&#65;", are left for the reader to
                // resolve.
                if (ok && (notXmlChar(code) || code == kShift)) {
                    out += shifted(code);
                    i = end;
                    continue;
                }
            }
        }
        out += c;
    }
    return out;
}

QString fromShifted(const QString &text)
{
    if (!text.contains(QChar(kShift)))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        bool ok = false;
        // The marker needs four more characters after it. With the marker at index 0 and "0000" at
        // 1 to 4, a NUL is appended and the loop resumes at index 5.
        const uint code = text.at(i).unicode() == kShift && i + 4 < text.size()
                              ? QStringView(text).mid(i + 1, 4).toUInt(&ok, 16)
                              : 0;
        if (ok) {
            out += QChar(char16_t(code));
            i += 4;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

} // namespace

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
    // The sharedKey element is left out entirely without a key, since its mere presence sets
    // hasSharedKey when the text is read back.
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

// Succeeds only for well-formed XML with a WLANProfile root and a name directly below it. Other
// elements are optional and leave the defaults of WlanProfile. On failure *profile is untouched,
// because the values collect in a local copy.
bool parseWlanProfile(const QString &xml, WlanProfile *profile)
{
    WlanProfile p;
    bool sawRoot = false;
    bool sawName = false;
    QStringList path;  // open elements below the root
    QXmlStreamReader r(toShifted(xml));
    while (!r.atEnd()) {
        const QXmlStreamReader::TokenType t = r.readNext();
        if (t == QXmlStreamReader::StartElement) {
            // name() is the local name without prefix, so the namespace is not checked.
            const QString tag = r.name().toString();
            if (!sawRoot) {
                if (tag != QLatin1String("WLANProfile"))
                    return false;
                sawRoot = true;
                continue;
            }
            path.append(tag);
            const QString where = path.join(QLatin1Char('/'));
            // Call this at most once per element: it moves the reader on to the matching end tag.
            auto text = [&r] { return fromShifted(r.readElementText(QXmlStreamReader::SkipChildElements)); };
            if (where == QLatin1String("name")) {
                const QString name = text();
                // The first top-level name wins; a later one is still read, so that the reader and
                // path stay in step.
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
                // The element stays on the path, so its children match as
                // "MSM/security/sharedKey/..."; its own end tag removes it later.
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
            // The path is empty when the root itself closes, as the root was never added.
            if (!path.isEmpty())
                path.removeLast();
        }
    }
    // Malformed or truncated input ends the loop with an error set, possibly after some fields
    // were already filled.
    if (r.hasError() || !sawRoot || !sawName)
        return false;
    *profile = p;
    return true;
}

} // namespace qv
