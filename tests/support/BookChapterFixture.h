#pragma once

// The book chapter fixture tests/data/Books/harbour-chapter.xhtml and what a chapter made
// from it holds: every piece of its body text once, in document order, and none of the
// text that never shows. Used by the extractor's tests and by the importer's.

#include "BlockDescriptions.h"
#include "ReadingContentBlock.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

namespace BookChapterFixture {

using BlockDescriptions::describeAll;

// A file of tests/data/Books, as bytes.
inline QByteArray readFile(const QString& name)
{
    QFile file(QStringLiteral(TAVREL_TEST_DATA_DIR "/Books/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An XHTML chapter file holding `body`, with `head` inside its head element.
inline QByteArray xhtmlDocument(const QString& body, const QString& head = QStringLiteral("<title>t</title>"))
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                           "<head>")
            + head + QStringLiteral("</head><body>") + body + QStringLiteral("</body></html>"))
        .toUtf8();
}

inline QString harbourChapterName()
{
    return QStringLiteral("harbour-chapter.xhtml");
}

// The blocks of the harbour chapter; `imagesURL` is the address of its images folder
// (the chapter refers to "../images/").
inline QStringList harbourChapterBlocks(const QString& imagesURL)
{
    return {
        QStringLiteral("h1:Chapter Three The Harbour"),
        QStringLiteral("li:1. Arrival"),
        QStringLiteral("li:2. The Lighthouse"),
        QStringLiteral("p:The ship came in at dawn, and the town1 was still asleep."),
        QStringLiteral("p:Mara counted the boats; there were nine."),
        QStringLiteral("p:1. The town was called Velm in the old maps."),
        QStringLiteral("img:") + imagesURL + QStringLiteral("/map.png|Map of Velm"),
        QStringLiteral("p:Map of the harbour, drawn in 1820."),
        QStringLiteral("img:") + imagesURL + QStringLiteral("/lighthouse.jpg"),
        QStringLiteral("p:The lighthouse at Velm."),
        QStringLiteral("h2:The Lighthouse"),
        QStringLiteral("p:Light on the water,"),
        QStringLiteral("p:light on the stone,"),
        QStringLiteral("p:the keeper is waiting"),
        QStringLiteral("p:alone."),
        QStringLiteral("p:Row, row,\nrow away\n\nHome by the evening tide"),
        QStringLiteral("p:nets; ropes; lanterns; bread; salt"),
        QStringLiteral("p:Velm"),
        QStringLiteral("p:A harbour town in the north."),
        QStringLiteral("p:Keeper"),
        QStringLiteral("p:The one who tends the light."),
        QStringLiteral("p:Boats in the harbour"),
        QStringLiteral("p:Name Crew"),
        QStringLiteral("p:Gull 4"),
        QStringLiteral("p:Heron 6"),
        QStringLiteral("img:") + imagesURL + QStringLiteral("/chart.png"),
        QStringLiteral("p:The Bay of Velm"),
        QStringLiteral("p:Depth in fathoms"),
        QStringLiteral("p:Last words of the chapter."),
        QStringLiteral("p:End of Chapter Three"),
    };
}

// Text in the chapter file that must never reach a block: the head's title, styles,
// scripts, hidden and aria-hidden elements, templates, an SVG's title and description.
inline QStringList harbourChapterNeverShown()
{
    return { QStringLiteral("Harbour Book"), QStringLiteral("font-size"), QStringLiteral("Script text"),
             QStringLiteral("document.write"), QStringLiteral("Hidden paragraph"), QStringLiteral("decorative"),
             QStringLiteral("Invisible note"), QStringLiteral("Template text"), QStringLiteral("Chart"),
             QStringLiteral("chart of the bay"), QStringLiteral("xml version"), QStringLiteral("DOCTYPE") };
}

// Each never-shown text that some block's plain text holds (empty when none).
inline QStringList neverShownTextFound(const QList<ReadingContentBlock>& blocks)
{
    QStringList found;
    for (const QString& text : harbourChapterNeverShown()) {
        for (const ReadingContentBlock& block : blocks) {
            if (block.plainText().contains(text) || (block.caption && block.caption->contains(text))) {
                found.append(text);
                break;
            }
        }
    }
    return found;
}

} // namespace BookChapterFixture
