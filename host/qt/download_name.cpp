/*
 * Turns a suggested name into a file name by ordered steps: escape sequences go, the last path
 * component is kept, characters are dropped or replaced, the ends are trimmed, and only then are
 * emptiness, reserved names and length checked. Numbered variants start from such a name and share
 * the cutting helpers, so both keep to one byte limit.
 */
#include "download_name.h"

#include <QtCore/QRegularExpression>
#include <algorithm>

namespace download_name {

namespace {

bool dropped(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c < 0xa0) ||        // control characters
           (c >= 0x202a && c <= 0x202e) ||               // bidirectional embeddings, overrides
           (c >= 0x2066 && c <= 0x2069) ||               // bidirectional isolates
           c == 0x200e || c == 0x200f || c == 0x061c ||  // direction marks
           c == 0xfeff;
}

bool replaced(char32_t c) {
    return c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
           c == '>' || c == '|';
}

// Matches with or without an extension, in either case: "con" and "Con.txt" do, "console" does
// not.
bool reserved(const QString& name) {
    static const QRegularExpression pattern(
        QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(name).hasMatch();
}

// `text` cut to at most `bytes` bytes of UTF-8, at a character's boundary.
QString cutTo(const QString& text, int bytes) {
    QString out;
    int used = 0;
    // Going by code points keeps surrogate pairs together; with 3 bytes allowed, two 2-byte
    // letters give one.
    for (char32_t c : text.toUcs4()) {
        int size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (used + size > bytes) {
            break;
        }
        used += size;
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}

int utf8Size(const QString& text) {
    return static_cast<int>(text.toUtf8().size());
}

// The extension with its dot ("" when none), kept whole when names are cut.
QString extensionOf(const QString& name) {
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 starts no extension, and a suffix over 16 units long, dot included,
    // counts as stem, so the kept tail stays far below the byte limit. "a.tar.gz" gives ".gz".
    if (dot <= 0 || name.size() - dot > 16) {
        return QString();
    }
    return name.mid(dot);
}

// Only the stem gives way: a 4-byte tail leaves it 196 bytes.
QString fit(const QString& stem, const QString& tail) {
    return cutTo(stem, kMaxBytes - utf8Size(tail)).trimmed() + tail;
}

}  // namespace

QString clean(const QString& suggested) {
    // Terminal escape sequences whole, then what is left of any other.
    static const QRegularExpression escapes(
        QStringLiteral("\\x{1b}\\[[0-?]*[ -/]*[@-~]|\\x{1b}[@-_]|\\x{9b}[0-?]*[ -/]*[@-~]"));
    QString text = suggested;
    // Done before control characters are dropped: without its ESC, a colour sequence would leave
    // "[31m" in the name.
    text.replace(escapes, QString());
    qsizetype slash =
        std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
    text = text.mid(slash + 1);
    QString name;
    for (char32_t c : text.toUcs4()) {
        if (dropped(c)) {
            continue;
        }
        name += replaced(c) ? QStringLiteral("_") : QString::fromUcs4(&c, 1);
    }
    static const QRegularExpression leading(QStringLiteral("^[.\\s]+"));
    static const QRegularExpression trailing(QStringLiteral("[.\\s]+$"));
    name.replace(leading, QString());
    name.replace(trailing, QString());
    if (name.isEmpty()) {
        return QStringLiteral("download");
    }
    // Comes before the length check because the prefix adds a byte.
    if (reserved(name)) {
        name.prepend(QLatin1Char('_'));
    }
    if (utf8Size(name) > kMaxBytes) {
        QString extension = extensionOf(name);
        name = fit(name.left(name.size() - extension.size()), extension);
    }
    return name;
}

QString numbered(const QString& name, int n) {
    QString extension = extensionOf(name);
    QString stem = name.left(name.size() - extension.size());
    return fit(stem, QStringLiteral(" (%1)").arg(n) + extension);
}

}  // namespace download_name
