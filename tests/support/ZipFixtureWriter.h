#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// Builds ZIP archives for tests and benchmarks (EPUB and CBZ fixtures, hostile archives)
// with libarchive: plain files (deflated or stored), folders, symbolic links and entry
// names exactly as given ("../x", "/etc/passwd", "a\\b" included).
class ZipFixtureWriter {
public:
    void addFile(const QString& name, const QByteArray& data, bool compress = true);
    void addDirectory(const QString& name);
    void addSymlink(const QString& name, const QString& target);

    // Writes the archive; false (with a message on stderr) on failure.
    bool write(const QString& path) const;

    // Writes the archive as a stream would: no sizes in the entry headers (each file's
    // data ends with a descriptor) and no central directory, so a reader learns how large
    // an entry is only by unpacking it.
    bool writeStreamed(const QString& path) const;

    // The usual EPUB opening: "mimetype" stored first, then META-INF/container.xml
    // naming `opfPath`.
    static ZipFixtureWriter epubSkeleton(const QString& opfPath);

private:
    bool write(const QString& path, bool declareSizes) const;

    enum class Kind { file, directory, symlink };
    struct Entry {
        Kind kind;
        QString name;
        QByteArray data; // file contents or link target
        bool compress = true;
    };
    std::vector<Entry> m_entries;
};
