/*
 * Collects entries in memory and turns them into a ZIP file in one pass when a write method is
 * called. The add methods only append to the entry list, so entries land in the archive in call
 * order and a name added twice is written twice. Both public write methods go through the private
 * `write`, which differs for them only in whether file sizes are declared up front. The write
 * methods are const and leave the list alone, so one writer can produce the same entries at
 * several paths.
 */
#include "ZipFixtureWriter.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <memory>

void ZipFixtureWriter::addFile(const QString& name, const QByteArray& data, bool compress)
{
    m_entries.push_back(Entry { Kind::file, name, data, compress });
}

void ZipFixtureWriter::addDirectory(const QString& name)
{
    m_entries.push_back(Entry { Kind::directory, name, {}, false });
}

void ZipFixtureWriter::addSymlink(const QString& name, const QString& target)
{
    // A link has no contents of its own, so `data` carries its target, already in the UTF-8 form
    // that `write` hands to libarchive.
    m_entries.push_back(Entry { Kind::symlink, name, target.toUtf8(), false });
}

bool ZipFixtureWriter::write(const QString& path) const
{
    return write(path, true);
}

bool ZipFixtureWriter::writeStreamed(const QString& path) const
{
    // `write` has closed the archive by the time it returns true, so the file on disk is complete
    // and can be reopened here to be cut.
    if (!write(path, false)) {
        return false;
    }
    // Cut the archive where its central directory begins (the end record names the offset).
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        return false;
    }
    const QByteArray bytes = file.readAll();
    // The end record is the last structure in the file, so the search runs backwards: the same
    // four bytes inside an entry's data come earlier and are passed over. The directory offset
    // sits in bytes 16 to 19 of the record, hence the check that `end + 20` is within the file.
    const qsizetype end = bytes.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 20 > bytes.size()) {
        std::fprintf(stderr, "zip fixture: no end of central directory\n");
        return false;
    }
    // Going through `quint8` first keeps bytes of 0x80 and above from being sign-extended. The
    // offset is little-endian: the bytes 10 02 00 00 give 0x10 | 0x02 << 8 = 528, and the file is
    // then cut to 528 bytes.
    const auto byte = [&](qsizetype i) { return quint32(quint8(bytes[i])); };
    const quint32 directory = byte(end + 16) | byte(end + 17) << 8 | byte(end + 18) << 16 | byte(end + 19) << 24;
    return directory < quint32(bytes.size()) && file.resize(directory);
}

bool ZipFixtureWriter::write(const QString& path, bool declareSizes) const
{
    // The deleters free the writer and each entry on every early return below.
    std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(writer.get());
    const QByteArray native = QFile::encodeName(path);
    if (archive_write_open_filename(writer.get(), native.constData()) != ARCHIVE_OK) {
        std::fprintf(stderr, "zip fixture: %s\n", archive_error_string(writer.get()));
        return false;
    }
    for (const Entry& item : m_entries) {
        // The compression choice applies to entries whose headers come after it, so it is set
        // again for each entry before its header is written.
        if (item.compress) {
            archive_write_zip_set_compression_deflate(writer.get());
        } else {
            archive_write_zip_set_compression_store(writer.get());
        }
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
        const QByteArray name = item.name.toUtf8();
        archive_entry_set_pathname_utf8(entry.get(), name.constData());
        // A fixed time keeps the moment of the test run out of the archive.
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        switch (item.kind) {
        case Kind::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            // With the size left unset, libarchive cannot put it in the local header and writes it
            // after the data instead, which is what `writeStreamed` relies on.
            if (declareSizes) {
                archive_entry_set_size(entry.get(), item.data.size());
            }
            break;
        case Kind::directory:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), 0755);
            archive_entry_set_size(entry.get(), 0);
            break;
        case Kind::symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_perm(entry.get(), 0777);
            archive_entry_set_symlink_utf8(entry.get(), item.data.constData());
            archive_entry_set_size(entry.get(), 0);
            break;
        }
        // Anything but ARCHIVE_OK counts as failure, so a mere libarchive warning about an entry
        // also stops the write.
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
            std::fprintf(stderr, "zip fixture: %s\n", archive_error_string(writer.get()));
            return false;
        }
        if (item.kind == Kind::file && !item.data.isEmpty()
            && archive_write_data(writer.get(), item.data.constData(), std::size_t(item.data.size())) < 0) {
            std::fprintf(stderr, "zip fixture: %s\n", archive_error_string(writer.get()));
            return false;
        }
    }
    // Closing writes the central directory and the end record, so its result decides whether the
    // archive is whole.
    return archive_write_close(writer.get()) == ARCHIVE_OK;
}

ZipFixtureWriter ZipFixtureWriter::epubSkeleton(const QString& opfPath)
{
    ZipFixtureWriter zip;
    // The EPUB container format wants this entry first and uncompressed, so it must stay ahead of
    // the other entries, and callers add theirs after the skeleton is returned.
    zip.addFile(QStringLiteral("mimetype"), "application/epub+zip", false);
    zip.addFile(QStringLiteral("META-INF/container.xml"),
                QStringLiteral("<?xml version=\"1.0\"?>\n"
                               "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
                               "  <rootfiles><rootfile full-path=\"%1\" media-type=\"application/oebps-package+xml\"/>"
                               "</rootfiles>\n</container>\n")
                    .arg(opfPath)
                    .toUtf8());
    return zip;
}
