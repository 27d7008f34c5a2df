/*
 * Lists one folder through readdir, taking each entry's type from the directory record and asking
 * lstat only when that record says DT_UNKNOWN.
 */
#include "folderentries.h"

#include <dirent.h>
#include <sys/stat.h>

QList<FolderEntry> folderEntries(const QByteArray &folder)
{
    QList<FolderEntry> entries;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return entries;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        bool isLink = entry->d_type == DT_LNK;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st
            {};
            const QByteArray path = folder + '/' + name;
            // lstat, not stat, so that a link is reported as itself and not as its target. An
            // entry gone by now stays listed, with both flags false.
            const bool known = ::lstat(path.constData(), &st) == 0;
            isLink = known && S_ISLNK(st.st_mode);
            isFolder = known && S_ISDIR(st.st_mode);
        }
        entries.append({name, isLink, isFolder});
    }
    ::closedir(dir);
    return entries;
}
