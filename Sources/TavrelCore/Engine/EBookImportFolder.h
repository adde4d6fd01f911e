#pragma once

#include "PlimFileIO.h"

#include <QString>

// The folder of one import in progress: removed again (without following any link)
// unless the import succeeded and called keep().
class EBookImportFolder {
public:
    explicit EBookImportFolder(QString path) : m_path(std::move(path)) { }
    ~EBookImportFolder()
    {
        if (!m_kept) {
            PlimFileIO::removeTreeWithoutFollowingLinks(m_path);
        }
    }
    EBookImportFolder(const EBookImportFolder&) = delete;
    EBookImportFolder& operator=(const EBookImportFolder&) = delete;

    const QString& path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    QString m_path;
    bool m_kept = false;
};
