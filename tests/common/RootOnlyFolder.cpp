/*
 * Tries fixed system folders in order and keeps the first where a fresh subfolder can be made.
 */
#include "RootOnlyFolder.h"

#include "../../helper/helperlocation.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

RootOnlyFolder::RootOnlyFolder() {
    if (::geteuid() != 0) {
        m_error = QStringLiteral("only root can make a folder that only root can change");
        return;
    }
    for (const char *base : {"/run", "/var/lib", "/opt", "/usr/local/lib"}) {
        if (helper_location::folderOrParentOthersCanWrite(base))
            continue;
        // mkdtemp() fills in the X's in this buffer and creates the folder with mode 0700, hence
        // the chmod.
        QByteArray name = QByteArray(base) + "/talvenna-i11-test-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr)
            continue;
        ::chmod(name.constData(), 0755);
        m_path = QFile::decodeName(name);
        return;
    }
    m_error = QStringLiteral("no root-owned system folder to make a test folder in");
}

RootOnlyFolder::~RootOnlyFolder() {
    // An empty path would make QDir mean the current directory, and its contents would be deleted.
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
}
