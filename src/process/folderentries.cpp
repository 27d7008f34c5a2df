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
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st
            {};
            const QByteArray path = folder + '/' + name;
            isLink = ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode);
        }
        entries.append({name, isLink});
    }
    ::closedir(dir);
    return entries;
}
