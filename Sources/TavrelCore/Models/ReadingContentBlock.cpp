#include "ReadingContentBlock.h"

#include "PlimTextUtils.h"

#include <QHash>

namespace {

const char* const caseNames[] = { "heading", "paragraph", "quote", "codeBlock", "listItem", "image" };

ReadingContentBlock textBlock(ReadingContentBlock::Kind kind, const QUuid& id, const QString& text)
{
    ReadingContentBlock block;
    block.kind = kind;
    block.id = id;
    block.text = text;
    return block;
}

} // namespace

ReadingContentBlock ReadingContentBlock::heading(const QUuid& id, qint64 level, const QString& text)
{
    ReadingContentBlock block = textBlock(Kind::heading, id, text);
    block.level = level;
    return block;
}

ReadingContentBlock ReadingContentBlock::paragraph(const QUuid& id, const QString& text)
{
    return textBlock(Kind::paragraph, id, text);
}

ReadingContentBlock ReadingContentBlock::quote(const QUuid& id, const QString& text)
{
    return textBlock(Kind::quote, id, text);
}

ReadingContentBlock ReadingContentBlock::codeBlock(const QUuid& id, const QString& text)
{
    return textBlock(Kind::codeBlock, id, text);
}

ReadingContentBlock ReadingContentBlock::listItem(const QUuid& id, const QString& text)
{
    return textBlock(Kind::listItem, id, text);
}

ReadingContentBlock ReadingContentBlock::image(const QUuid& id, const QString& url, const std::optional<QString>& caption)
{
    ReadingContentBlock block;
    block.kind = Kind::image;
    block.id = id;
    block.url = url;
    block.caption = caption;
    return block;
}

QString ReadingContentBlock::plainText() const
{
    switch (kind) {
    case Kind::listItem:
        return startsWithListNumber() ? text : QStringLiteral("\u2022 ") + text;
    case Kind::image:
        return caption.value_or(QString());
    default:
        return text;
    }
}

qsizetype ReadingContentBlock::listNumberLength() const
{
    if (kind != Kind::listItem) {
        return 0;
    }
    // Digits (a reversed list may reach 0 and below), or up to four letters: one of any kind
    // (a, B) or Roman numerals (iv, XII).
    qsizetype at = text.startsWith(u'-') ? 1 : 0;
    const qsizetype start = at;
    bool digits = true;
    bool roman = true;
    while (at < text.size() && at - start < 10 && text.at(at).unicode() < 0x80 && text.at(at).isLetterOrNumber()) {
        const char16_t c = text.at(at).unicode();
        digits = digits && c >= u'0' && c <= u'9';
        roman = roman && QStringView(u"ivxlcdmIVXLCDM").contains(QChar(c));
        ++at;
    }
    const qsizetype length = at - start;
    if (length == 0 || at + 1 >= text.size() || text.at(at) != u'.' || text.at(at + 1) != u' ') {
        return 0;
    }
    const bool isNumber = digits ? length <= 9 : start == 0 && (length == 1 || (roman && length <= 4));
    return isNumber ? at + 2 : 0;
}

bool ReadingContentBlock::isHighlightableText() const
{
    if (kind == Kind::image) {
        return false;
    }
    if (kind == Kind::listItem) {
        return true; // the bullet is always there
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t ch = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ch = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (!PlimTextUtils::isWhitespaceOrNewline(ch)) {
            return true;
        }
    }
    return false;
}

const char* ReadingContentBlock::caseName(Kind kind)
{
    return caseNames[static_cast<int>(kind)];
}

QJsonObject ReadingContentBlock::toJson() const
{
    QJsonObject inner;
    inner.insert(QStringLiteral("id"), ReadModelCoding::uuidText(id));
    switch (kind) {
    case Kind::heading:
        inner.insert(QStringLiteral("level"), level);
        inner.insert(QStringLiteral("text"), text);
        break;
    case Kind::image:
        inner.insert(QStringLiteral("url"), url);
        if (caption) {
            inner.insert(QStringLiteral("caption"), *caption);
        }
        break;
    default:
        inner.insert(QStringLiteral("text"), text);
    }
    QJsonObject outer;
    outer.insert(QLatin1String(caseName(kind)), inner);
    return outer;
}

void ReadingContentBlock::writeJson(ReadJsonWriter& writer) const
{
    writer.beginObject();
    writer.key(caseName(kind));
    writer.beginObject();
    switch (kind) {
    case Kind::heading:
        writer.memberUuid("id", id);
        writer.member("level", level);
        writer.member("text", text);
        break;
    case Kind::image:
        writer.optionalMember("caption", caption);
        writer.memberUuid("id", id);
        writer.member("url", url);
        break;
    default:
        writer.memberUuid("id", id);
        writer.member("text", text);
    }
    writer.endObject();
    writer.endObject();
}

ReadDecoded<ReadingContentBlock> ReadingContentBlock::fromJson(const QJsonValue& value)
{
    return ReadModelCoding::fromJsonValue<ReadingContentBlock>(value);
}

namespace {

int caseIndex(std::string_view key)
{
    for (int index = 0; index < 6; ++index) {
        if (key == caseNames[index]) {
            return index;
        }
    }
    return -1;
}

// The object under the case key: the case's values by their labels.
bool readCaseValues(ReadJsonReader& reader, ReadingContentBlock::Kind kind, ReadingContentBlock& out)
{
    using Kind = ReadingContentBlock::Kind;
    if (reader.peek() != ReadJsonReader::Token::object) {
        return reader.fail(QStringLiteral("%1 is not an object").arg(QLatin1String(ReadingContentBlock::caseName(kind))));
    }
    out = ReadingContentBlock();
    out.kind = kind;
    reader.beginObject();
    ReadRequiredKeys required;
    std::string_view key;
    while (reader.nextMember(key)) {
        bool read = true;
        if (key == "id") {
            read = reader.readUuid(out.id);
            required.mark(0);
        } else if (key == "text" && kind != Kind::image) {
            read = reader.readString(out.text);
            required.mark(1);
        } else if (key == "level" && kind == Kind::heading) {
            read = reader.readInt64(out.level);
            required.mark(2);
        } else if (key == "url" && kind == Kind::image) {
            read = reader.readString(out.url);
            required.mark(1);
        } else if (key == "caption" && kind == Kind::image) {
            read = ReadModelCoding::readOptionalString(reader, out.caption);
        } else {
            read = reader.skipValue();
        }
        if (!read) {
            return false;
        }
    }
    if (!reader.ok()) {
        return false;
    }
    const char* record = ReadingContentBlock::caseName(kind);
    switch (kind) {
    case Kind::heading: return required.check(reader, record, { "id", "text", "level" });
    case Kind::image: return required.check(reader, record, { "id", "url" });
    default: return required.check(reader, record, { "id", "text" });
    }
}

} // namespace

bool ReadingContentBlock::read(ReadJsonReader& reader, ReadingContentBlock& out)
{
    static const QString invalidKeys = QStringLiteral("Invalid number of keys found, expected one.");
    if (reader.peek() != ReadJsonReader::Token::object) {
        return reader.fail(QStringLiteral("a content block is not an object"));
    }
    reader.beginObject();
    int found = -1;
    std::string_view key;
    while (reader.nextMember(key)) {
        const int index = caseIndex(key);
        if (index < 0) {
            if (!reader.skipValue()) {
                return false;
            }
            continue;
        }
        // A second case key makes the block ambiguous (a repeated key replaces the first).
        if (found >= 0 && found != index) {
            return reader.fail(invalidKeys);
        }
        found = index;
        if (!readCaseValues(reader, static_cast<Kind>(index), out)) {
            return false;
        }
    }
    if (!reader.ok()) {
        return false;
    }
    return found >= 0 || reader.fail(invalidKeys);
}

bool ReadingContentBlock::operator==(const ReadingContentBlock& other) const
{
    if (kind != other.kind || id != other.id) {
        return false;
    }
    switch (kind) {
    case Kind::heading:
        return level == other.level && text == other.text;
    case Kind::image:
        return url == other.url && caption == other.caption;
    default:
        return text == other.text;
    }
}

size_t qHash(const ReadingContentBlock& block, size_t seed)
{
    seed = qHashMulti(seed, static_cast<int>(block.kind), block.id);
    switch (block.kind) {
    case ReadingContentBlock::Kind::heading:
        return qHashMulti(seed, block.level, block.text);
    case ReadingContentBlock::Kind::image:
        seed = qHashMulti(seed, block.url, block.caption.has_value());
        return block.caption ? qHash(*block.caption, seed) : seed;
    default:
        return qHash(block.text, seed);
    }
}
