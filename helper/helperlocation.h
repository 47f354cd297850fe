// Where the capture helper may be given its capability: only where nobody but root can put another
// file in its place. Both the helper's preparation run and the program (before it asks anyone for a
// password) look at this. No Qt: the helper stands alone.
#pragma once

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

namespace helper_location {

// The first of `folder` (an absolute path without links) and the folders above it that a user other
// than root can change: one that root does not own, or one its group or everyone may write to (a
// sticky folder such as /tmp included: anyone may put a file of their own there). None when root
// alone can change every one of them.
inline std::optional<std::string> folderOrParentOthersCanWrite(std::string folder) {
    for (;;) {
        struct stat st {};
        if (folder.empty() || folder.front() != '/' || ::stat(folder.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return folder;
        if (folder == "/")
            return std::nullopt;
        const std::string::size_type slash = folder.rfind('/');
        folder.resize(slash == 0 ? 1 : slash);
    }
}

// The same for the folders on the way to `file`, after following every link. A path that cannot be
// resolved counts as unsafe and is returned as given.
inline std::optional<std::string> folderOthersCanWrite(const std::string &file) {
    char resolved[PATH_MAX];
    if (::realpath(file.c_str(), resolved) == nullptr)
        return file;
    std::string folder(resolved);
    const std::string::size_type slash = folder.rfind('/');
    if (slash == std::string::npos)
        return file;
    folder.resize(slash == 0 ? 1 : slash);
    return folderOrParentOthersCanWrite(folder);
}

} // namespace helper_location
