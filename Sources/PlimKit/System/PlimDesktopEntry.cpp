#include "PlimDesktopEntry.h"

#include "PlimFileIO.h"

namespace PlimDesktopEntry {

std::optional<QHash<QString, QString>> readMainGroup(const QString& path)
{
    const auto bytes = PlimFileIO::readFile(path, sizeLimit);
    if (!bytes) {
        return std::nullopt;
    }
    QHash<QString, QString> keys;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    for (const QByteArray& rawLine : bytes->split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        if (!keys.contains(key)) {
            keys.insert(key, unescapeValue(line.mid(equals + 1).trimmed()));
        }
    }
    if (!sawMainGroup) {
        return std::nullopt;
    }
    return keys;
}

QString unescapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar ch = value.at(i);
        if (ch != QLatin1Char('\\') || i + 1 >= value.size()) {
            out += ch;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default:
            out += QLatin1Char('\\');
            out += next;
            break;
        }
    }
    return out;
}

QString escapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar ch = value.at(i);
        switch (ch.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case ' ':
            // Only a leading blank would be lost to trimming.
            out += i == 0 ? QLatin1String("\\s") : QLatin1String(" ");
            break;
        default: out += ch; break;
        }
    }
    return out;
}

QStringList splitExec(const QString& exec)
{
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    bool hasArgument = false;
    bool droppedFieldCode = false;
    const auto finish = [&] {
        if (hasArgument && !(droppedFieldCode && current.isEmpty())) {
            arguments << current;
        }
        current.clear();
        hasArgument = false;
        droppedFieldCode = false;
    };
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar ch = exec.at(i);
        if (inQuotes) {
            if (ch == QLatin1Char('"')) {
                inQuotes = false;
            } else if (ch == QLatin1Char('\\') && i + 1 < exec.size()) {
                current += exec.at(++i);
            } else if (ch == QLatin1Char('%') && i + 1 < exec.size() && exec.at(i + 1) == QLatin1Char('%')) {
                current += QLatin1Char('%');
                ++i;
            } else {
                current += ch;
            }
            continue;
        }
        if (ch == QLatin1Char(' ') || ch == QLatin1Char('\t')) {
            finish();
            continue;
        }
        hasArgument = true;
        if (ch == QLatin1Char('"')) {
            inQuotes = true;
        } else if (ch == QLatin1Char('%') && i + 1 < exec.size()) {
            const QChar code = exec.at(++i);
            if (code == QLatin1Char('%')) {
                current += QLatin1Char('%');
            } else {
                droppedFieldCode = true;
            }
        } else {
            current += ch;
        }
    }
    if (inQuotes) {
        return {}; // unbalanced quotes: not a usable command line
    }
    finish();
    return arguments;
}

QString joinExec(const QStringList& arguments)
{
    // Characters that oblige an argument to be quoted (desktop entry specification).
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=");
    QStringList parts;
    for (const QString& argument : arguments) {
        QString part;
        bool quote = argument.isEmpty();
        for (const QChar ch : argument) {
            if (reserved.contains(ch)) {
                quote = true;
            }
            if (ch == QLatin1Char('"') || ch == QLatin1Char('`') || ch == QLatin1Char('$') || ch == QLatin1Char('\\')) {
                part += QLatin1Char('\\');
            }
            part += ch;
            if (ch == QLatin1Char('%')) {
                part += QLatin1Char('%');
            }
        }
        parts << (quote ? QLatin1Char('"') + part + QLatin1Char('"') : part);
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace PlimDesktopEntry
