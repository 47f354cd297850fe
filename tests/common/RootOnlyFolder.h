#pragma once

#include <QString>

// A folder of the test's own on a path only root can change, that every user may enter: where the
// capture helper's preparation run agrees to work. Made under the first of a few root-owned system
// folders that qualifies (never /tmp, which anyone may write to). Only root can make one; removed
// with everything in it when the object goes.
class RootOnlyFolder final {
    Q_DISABLE_COPY_MOVE(RootOnlyFolder)
public:
    RootOnlyFolder();
    ~RootOnlyFolder();

    [[nodiscard]] bool isValid() const { return !m_path.isEmpty(); }
    [[nodiscard]] QString path() const { return m_path; }
    [[nodiscard]] QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }
    // Why none could be made, for QSKIP.
    [[nodiscard]] QString error() const { return m_error; }

private:
    QString m_path;
    QString m_error;
};
