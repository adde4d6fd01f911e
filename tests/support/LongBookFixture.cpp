#include "LongBookFixture.h"

#include "ZipFixtureWriter.h"

bool writeLongBook(const QString& path, int chapters, const QByteArray& title)
{
    ZipFixtureWriter zip = ZipFixtureWriter::epubSkeleton(QStringLiteral("OEBPS/content.opf"));
    QByteArray manifest;
    QByteArray spine;
    QByteArray paragraphs;
    for (int p = 0; p < 24; ++p)
        paragraphs += "<p>The tide came in over the harbour wall, and the lanterns along the quay were lit one by one "
                      "while the boats were counted.</p>";
    for (int c = 1; c <= chapters; ++c) {
        const QByteArray id = "c" + QByteArray::number(c);
        manifest += "<item id=\"" + id + "\" href=\"Text/" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"" + id + "\"/>";
        zip.addFile(QStringLiteral("OEBPS/Text/%1.xhtml").arg(QString::fromLatin1(id)),
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>"
                        + id + "</title></head><body><h1>Chapter " + QByteArray::number(c) + "</h1>" + paragraphs
                        + "</body></html>");
    }
    zip.addFile(QStringLiteral("OEBPS/content.opf"),
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
                "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>"
                    + title + "</dc:title></metadata><manifest>" + manifest + "</manifest><spine>" + spine + "</spine></package>");
    return zip.write(path);
}
