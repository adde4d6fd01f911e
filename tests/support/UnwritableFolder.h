#pragma once

// A folder this process cannot write while the object lives, as a folder made read-only
// meets its owner: mode 555 where this process is not root, and where it is (root passes
// every permission check) the folder made immutable (chattr +i), which stops root too.
// Undone when the object goes, so that the folder can be removed.

#include <QString>

#include <optional>

class UnwritableFolder {
public:
    explicit UnwritableFolder(QString path);
    ~UnwritableFolder();
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    // Why the folder could not be made unwritable here (a file system without the immutable
    // flag, a root without the right to set it); nullopt once no file can be made in it.
    const std::optional<QString>& unavailable() const { return m_unavailable; }

private:
    QString m_path;
    bool m_immutable = false;
    bool m_chmodded = false;
    std::optional<QString> m_unavailable;
};
