/*
 * Resolves symbolic links and finds unused file names by asking the file system through lstat and
 * realpath. Where such a lookup fails on the receiver, the receiver itself is the answer.
 */
#include "QVL_StringPaths.h"

#include <QFile>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace QVL_NSStringAdditions {

namespace {

bool somethingAt(const QString &path) {
    struct stat info;
    return lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

QString resolveSymlinkPath(const QString &receiver) {
    if (receiver.isEmpty())
        return receiver;
    // Given a null buffer, realpath allocates the result with malloc, so it is released with free.
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        realpath(QFile::encodeName(receiver).constData(), nullptr), &std::free);
    return resolved ? QFile::decodeName(resolved.get()) : receiver;
}

QString resolveAliasOrSymlinkPath(const QString &receiver) {
    struct stat info;
    // Only the last component is checked: a regular file reached through a linked directory keeps
    // its path as given.
    if (lstat(QFile::encodeName(receiver).constData(), &info) == 0 && S_ISLNK(info.st_mode))
        return resolveSymlinkPath(receiver);
    return receiver;
}

QString uniquePath(const QString &receiver) {
    if (!somethingAt(receiver))
        return receiver;
    // The extension is what follows the last "." of the last component, unless that "." starts it.
    const qsizetype nameStart = receiver.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = receiver.lastIndexOf(QLatin1Char('.'));
    // "a.tar.gz" splits into "a.tar" and ".gz", so the first candidate is "a.tar 1.gz"; ".profile"
    // and "/a.b/c" have no extension.
    const bool hasExtension = dot > nameStart;
    const QString stem = hasExtension ? receiver.first(dot) : receiver;
    const QString extension = hasExtension ? receiver.sliced(dot) : QString();
    for (long n = 1;; ++n) {
        // One pass: the path may itself hold "%2".
        const QString candidate = QStringLiteral("%1 %2%3").arg(stem, QString::number(n), extension);
        if (!somethingAt(candidate))
            return candidate;
    }
}

} // namespace QVL_NSStringAdditions
