#pragma once

// A small XML tokenizer for UTF-8 feed documents, the quick way through the common case.
//
// QXmlStreamReader spends most of an Atom document in its handling of references: an
// entry's content type="html" is escaped HTML, a reference every few characters. This
// tokenizer reads the plain, well-formed subset that nearly every feed is written in and
// hands over the same elements, attributes and text the reader would. Whatever lies
// outside that subset it declines, and the caller then reads the document with the reader,
// which gives its own result or its own error: a DOCTYPE (so entity declarations and their
// budget stay the reader's business), any reference other than the five predefined ones and
// valid character references, bytes that are not valid UTF-8 or characters XML does not
// allow, names that are not plain ASCII, an XML declaration other than version 1.0, nesting
// deeper than XMLReaderGuard::maxElementDepth, and every kind of malformed markup. What it
// takes the reader would take too and read alike; it declines rather than guess.
//
// Names are reported as written (no namespace processing), text with line ends normalised
// and references resolved, attribute values normalised as XML does for undeclared
// attributes (each literal tab, line feed or carriage return becomes a blank).

#include <QByteArrayView>
#include <QString>
#include <QXmlStreamAttributes>

#include <cstdint>
#include <vector>

class FeedXMLTokenizer {
public:
    enum class Token : std::uint8_t {
        startElement, // name(); attributes() on request; an empty element also reports endElement
        endElement,   // name()
        characters,   // text(): a run of text or one CDATA section
        end,          // the document is complete and well-formed
        declined,     // the document is outside what this tokenizer reads
    };

    // `document` is the document's bytes without a byte-order mark; it must outlive the
    // tokenizer.
    explicit FeedXMLTokenizer(QByteArrayView document);

    Token next();

    QStringView name() const { return m_name; }
    QStringView text() const { return m_text; }
    // The attributes of the element just started.
    QXmlStreamAttributes attributes() const;

    // Whether `bytes` is UTF-8 as strict readers take it (no overlong forms, surrogates or
    // code points past U+10FFFF) and free of U+FFFE and U+FFFF.
    static bool isXmlUtf8(QByteArrayView bytes);

private:
    struct Span {
        qsizetype start;
        qsizetype length;
    };
    struct RawAttribute {
        Span name;
        Span value;
    };

    Token decline();
    bool readDeclaration();
    bool skipMisc();
    bool skipComment();
    bool skipProcessingInstruction();
    Token readStartTag();
    Token readEndTag();
    Token readText();
    Token readCData();
    bool readName(Span& name);
    bool skipBlanks();
    bool appendAttributeValue(QString& out, Span value) const;
    void setName(Span name);

    QByteArrayView m_document;
    const char* m_bytes = nullptr;
    qsizetype m_at = 0;
    std::vector<Span> m_open;            // names of the open elements
    std::vector<RawAttribute> m_attributes;
    QString m_name;
    QString m_text;
    bool m_pendingEnd = false;           // an empty element: its end comes next
    bool m_rootSeen = false;
    bool m_declined = false;
};
