/*
 * Keeps the latest text per unit, in order of first appearance, and redraws the whole block when
 * one changes.
 */
#include "cli/unit_lines.h"

#include <QByteArray>

#include <cstdio>

#include <unistd.h>

namespace qv::cli {

bool UnitLines::terminal()
{
    const QByteArray term = qgetenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && term != "dumb";
}

void UnitLines::set(DeviceId id, const QString &text)
{
    if (!m_order.contains(id))
        m_order.append(id);
    else if (m_text.value(id) == text)
        return;
    m_text.insert(id, text);
    if (!m_inPlace) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(text));
        std::fflush(stderr);
        return;
    }
    // Back to the first line of the block, then every line cleared and written again.
    if (m_drawn > 0)
        std::fprintf(stderr, "\x1b[%dA", m_drawn);
    for (const DeviceId unit : std::as_const(m_order))
        std::fprintf(stderr, "\r\x1b[2K%s\n", qUtf8Printable(m_text.value(unit)));
    m_drawn = int(m_order.size());
    std::fflush(stderr);
}

void UnitLines::release()
{
    // Texts and order are kept; only the cursor's way back is forgotten.
    m_drawn = 0;
}

} // namespace qv::cli
