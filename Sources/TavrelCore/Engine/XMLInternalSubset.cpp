#include "XMLInternalSubset.h"

#include "FeedEntityBudget.h"
#include "HTMLScanner.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>

namespace XMLInternalSubset {

namespace {

using HTMLScanner::addScanWork;

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Whether `c` may stand in an entity's name: anything but white space and the delimiters
// of declarations and references, as the entity budget reads names.
bool isNameCharacter(QChar c)
{
    return !isBlank(c) && c != u';' && c != u'&' && c != u'%' && c != u'<' && c != u'>' && c != u'"' && c != u'\''
        && c != u'=' && c != u'[' && c != u']';
}

// The names XML predefines, which a document cannot give another text.
bool isPredefined(QStringView name)
{
    return name == u"amp" || name == u"lt" || name == u"gt" || name == u"quot" || name == u"apos";
}

qsizetype skipBlanks(QStringView text, qsizetype at)
{
    while (at < text.size() && isBlank(text[at])) {
        ++at;
    }
    return at;
}

qsizetype skipName(QStringView text, qsizetype at)
{
    while (at < text.size() && isNameCharacter(text[at])) {
        ++at;
    }
    return at;
}

// Index after the next `terminator` at or after `from`; the end of the text when there is
// none.
qsizetype skipPast(QStringView text, qsizetype from, QLatin1StringView terminator)
{
    const qsizetype found = HTMLScanner::indexOfLiteral(text, terminator, from);
    return found == HTMLScanner::npos ? text.size() : found + terminator.size();
}

// Index after the quoted literal that starts at `at`; the end of the text when it never
// closes.
qsizetype skipQuoted(QStringView text, qsizetype at)
{
    const qsizetype close = HTMLScanner::indexOfChar(text, text[at].unicode(), at + 1);
    return close == HTMLScanner::npos ? text.size() : close + 1;
}

// Index after the '>' that ends the declaration `at` stands in, quoted literals skipped.
qsizetype skipDeclaration(QStringView text, qsizetype at)
{
    while (at < text.size()) {
        const QChar c = text[at];
        if (c == u'"' || c == u'\'') {
            at = skipQuoted(text, at);
        } else if (c == u'>') {
            return at + 1;
        } else {
            ++at;
        }
    }
    return at;
}

// Where the DOCTYPE of the prolog starts, if the prolog holds one. Its keyword is read in
// any case ("<!doctype", as HTML writes it): a chapter is read as HTML.
std::optional<qsizetype> doctypeStart(QStringView text)
{
    qsizetype at = text.startsWith(QChar(QChar::ByteOrderMark)) ? 1 : 0;
    while (true) {
        at = skipBlanks(text, at);
        const QStringView rest = text.sliced(at);
        if (rest.startsWith(u"<!DOCTYPE", Qt::CaseInsensitive)) {
            addScanWork(at);
            return at;
        }
        if (rest.startsWith(u"<!--")) {
            at = skipPast(text, at + 4, QLatin1StringView("-->"));
        } else if (rest.startsWith(u"<?")) {
            at = skipPast(text, at + 2, QLatin1StringView("?>"));
        } else {
            addScanWork(at);
            return std::nullopt;
        }
    }
}

struct DocumentType {
    qsizetype end = 0; // one past its '>'
    // The internal general entities, by name: their values with character references
    // resolved, as the reader keeps them when they are declared.
    QHash<QString, QString> entities;
};

// The value of an entity declared with `literal` (between its quotes): the character
// references in it resolved, as the entity budget resolves them for the XML reader.
QString declaredValue(QStringView literal)
{
    if (!literal.contains(u"&#")) {
        return literal.toString();
    }
    return QString::fromUtf8(FeedEntityBudget::resolvedValue(FeedEntityBudget::scanText(literal)));
}

// <!ENTITY [%] name ("value" | SYSTEM ... | PUBLIC ...) ...>, `at` just after "<!ENTITY";
// the index after the declaration.
qsizetype readEntity(QStringView text, qsizetype at, DocumentType& type)
{
    at = skipBlanks(text, at);
    const bool parameter = at < text.size() && text[at] == u'%';
    if (parameter) {
        at = skipBlanks(text, at + 1);
    }
    const qsizetype nameStart = at;
    at = skipName(text, at);
    const QStringView name = text.sliced(nameStart, at - nameStart);
    at = skipBlanks(text, at);
    if (at < text.size() && (text[at] == u'"' || text[at] == u'\'')) {
        const qsizetype end = skipQuoted(text, at);
        // An internal general entity: the first declaration of a name holds.
        if (!parameter && !name.isEmpty() && !isPredefined(name) && type.entities.size() < maxDeclaredEntities
            && end > at + 1 && text[end - 1] == text[at]) {
            const QString key = name.toString();
            if (!type.entities.contains(key)) {
                type.entities.insert(key, declaredValue(text.sliced(at + 1, end - at - 2)));
            }
        }
        at = end;
    }
    return skipDeclaration(text, at);
}

// The DOCTYPE that starts at `start`, when it has an internal subset that closes.
std::optional<DocumentType> readDocumentType(QStringView text, qsizetype start)
{
    // The name and external identifier, up to the subset's '['.
    qsizetype at = start + 9; // "<!DOCTYPE"
    while (at < text.size() && text[at] != u'[' && text[at] != u'>') {
        at = (text[at] == u'"' || text[at] == u'\'') ? skipQuoted(text, at) : at + 1;
    }
    if (at >= text.size() || text[at] == u'>') {
        addScanWork(at - start);
        return std::nullopt;
    }
    DocumentType type;
    ++at;
    while (at < text.size()) {
        const QStringView rest = text.sliced(at);
        if (rest.front() == u']') {
            // The subset ends; the DOCTYPE at its '>' (blanks before it).
            at = skipBlanks(text, at + 1);
            if (at >= text.size() || text[at] != u'>') {
                break;
            }
            type.end = at + 1;
            addScanWork(type.end - start);
            return type;
        }
        if (rest.startsWith(u"<!--")) {
            at = skipPast(text, at + 4, QLatin1StringView("-->"));
        } else if (rest.startsWith(u"<?")) {
            at = skipPast(text, at + 2, QLatin1StringView("?>"));
        } else if (rest.startsWith(u"<!ENTITY")) {
            at = readEntity(text, at + 8, type);
        } else if (rest.front() == u'<') {
            at = skipDeclaration(text, at + 1); // elements, attribute lists, notations
        } else {
            ++at; // white space, references to parameter entities
        }
    }
    addScanWork(at - start);
    return std::nullopt;
}

// Writes text with the references to declared entities expanded, within the bound on what
// the expansions of one document add.
class Expander {
public:
    explicit Expander(QHash<QString, QString> values) : m_values(std::move(values)) { }

    // Appends `text` to `out`, each reference to a declared entity replaced by its expansion
    // (`depth` entities deep) while the bound allows; comments, CDATA sections and processing
    // instructions are copied as they are.
    void expandInto(QStringView text, QString& out, int depth)
    {
        addScanWork(text.size());
        qsizetype copied = 0;
        qsizetype at = 0;
        while (at < text.size()) {
            const QChar c = text[at];
            if (c == u'<') {
                const QStringView rest = text.sliced(at);
                if (rest.startsWith(u"<!--")) {
                    at = skipPast(text, at + 4, QLatin1StringView("-->"));
                } else if (rest.startsWith(u"<![CDATA[")) {
                    at = skipPast(text, at + 9, QLatin1StringView("]]>"));
                } else if (rest.startsWith(u"<?")) {
                    at = skipPast(text, at + 2, QLatin1StringView("?>"));
                } else {
                    ++at;
                }
                continue;
            }
            if (c != u'&') {
                ++at;
                continue;
            }
            const qsizetype nameEnd = skipName(text, at + 1);
            if (nameEnd == at + 1 || nameEnd >= text.size() || text[nameEnd] != u';') {
                at = std::max(nameEnd, at + 1);
                continue;
            }
            const auto declared = m_values.constFind(text.sliced(at + 1, nameEnd - at - 1).toString());
            if (declared != m_values.constEnd()) {
                const QString* expansion = expansionOf(declared.key(), *declared, depth);
                if (expansion && expansion->size() <= m_budget) {
                    m_budget -= expansion->size();
                    out += text.sliced(copied, at - copied);
                    out += *expansion;
                    copied = nameEnd + 1;
                }
            }
            at = nameEnd + 1;
        }
        out += text.sliced(copied);
    }

private:
    // The text an entity expands to, built once (what it adds is taken from the bound as it
    // is built, so the work of all builds stays within the bound and the text); none when
    // it refers to itself or nests too deep.
    const QString* expansionOf(const QString& name, const QString& value, int depth)
    {
        const auto known = m_expansions.constFind(name);
        if (known != m_expansions.constEnd()) {
            return &*known;
        }
        if (depth >= maxNesting || m_open.contains(name)) {
            return nullptr;
        }
        m_open.insert(name);
        QString expansion;
        expandInto(value, expansion, depth + 1);
        m_open.remove(name);
        return &*m_expansions.insert(name, std::move(expansion));
    }

    const QHash<QString, QString> m_values;
    QHash<QString, QString> m_expansions;
    QSet<QString> m_open;
    qint64 m_budget = FeedEntityBudget::maxExpandedCharacters;
};

} // namespace

QString resolve(const QString& text)
{
    const QStringView view(text);
    const std::optional<qsizetype> start = doctypeStart(view);
    if (!start) {
        return text;
    }
    const std::optional<DocumentType> type = readDocumentType(view, *start);
    if (!type) {
        return text;
    }
    QString resolved;
    resolved.reserve(text.size() - (type->end - *start));
    resolved += view.first(*start);
    Expander(type->entities).expandInto(view.sliced(type->end), resolved, 0);
    return resolved;
}

} // namespace XMLInternalSubset
