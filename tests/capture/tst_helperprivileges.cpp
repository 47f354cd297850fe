// Who may capture with the capture helper, seen by real users: users of the test's own (named
// i11…) start a capture through runuser, and either the capture runs or the program asks an
// administrator (a stand-in pkexec that answers "cancelled"). First the states of the helper's
// file, then what the preparation run makes of it for one user after another, what it refuses,
// and that a preparation that fails leaves the file as it was. Needs root; skipped otherwise.
#include "RootOnlyFolder.h"

#include "QVL_Sniffer.h"
#include "QVL_SnifferDelegate.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

namespace {

// The built helper serves as a source for copies. Each case changes the owner, mode, access list
// or capability of a copy of its own, so the binary in the build tree stays as built and no case
// inherits the state of another.
const QString kHelper = QStringLiteral(TALVENNA_BINARY_DIR "/src/qvlnetworkmonitor");

// The probe, run as a test user: starts a live capture on lo the way the window does and prints
// what happened: "runs" (the helper captures), "asks" (an administrator was asked) or "fails: …".
int probe(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QVL_Sniffer sniffer;
    QVL_SnifferDelegate delegate;
    sniffer.setDelegate(&delegate);
    sniffer.setHelperPath(QString::fromLocal8Bit(argv[2]));
    QString verdict;
    // A verdict that is already set is kept: after "runs" the capture is ended by clear(), and the
    // end of that capture must not be reported as a failure. Quitting happens here or in the
    // 20-second timer, nowhere else.
    QObject::connect(&sniffer, &QVL_Sniffer::captureFinished, &app, [&] {
        if (verdict.isEmpty()) {
            const QVL_Sniffer::Outcome outcome = sniffer.lastOutcome();
            if (outcome.authorization != QVL_Sniffer::Authorization::NotAsked)
                verdict = QStringLiteral("asks");
            else
                verdict = QStringLiteral("fails: %1 %2 (status %3)")
                              .arg(outcome.startError, outcome.helperMessage)
                              .arg(outcome.exitStatus.value_or(-1));
        }
        app.quit();
    });
    // A helper that is still capturing after a second and a half runs: libpcap has opened lo.
    QTimer::singleShot(1500, &app, [&] {
        // When the capture has already ended by now, nothing is set here and the verdict of the
        // captureFinished handler stands.
        if (sniffer.isSniffing()) {
            verdict = QStringLiteral("runs");
            sniffer.clear();
        }
    });
    // The last resort when neither the start nor the end of a capture is reported. It overwrites
    // whatever verdict there is. It fires well before the 60 seconds that run() allows, so the
    // probe can still print its answer instead of being killed.
    QTimer::singleShot(20000, &app, [&] {
        verdict = QStringLiteral("fails: no answer");
        app.quit();
    });
    sniffer.captureInterface(QStringLiteral("lo"));
    QCoreApplication::exec();
    // The verdict travels as one line on standard output and the exit code is 0 whatever it says.
    // startAs() can therefore tell a probe that answered from one that crashed or could not be
    // started.
    std::printf("%s\n", qPrintable(verdict));
    return 0;
}

// A file's owner, group, mode, access list and capability, as bytes: what a failed preparation
// must leave exactly as it found.
struct FileState {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    QByteArray acl;
    QByteArray capability;
    // The defaulted comparison takes in every member, so a field added to this struct is compared
    // as soon as fileState() fills it.
    bool operator==(const FileState &) const = default;
};

// Returns the raw value of an extended attribute, so that any changed byte shows in a comparison.
// An attribute that is absent, cannot be read or is longer than the 4096 bytes of the buffer gives
// an empty array.
QByteArray attribute(const QString &path, const char *name) {
    char bytes[4096];
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), name, bytes, sizeof bytes);
    return n < 0 ? QByteArray() : QByteArray(bytes, n);
}

// A path that stat() cannot read gives the default state, which looks like uid 0, gid 0 and mode 0
// with no list and no capability.
FileState fileState(const QString &path) {
    struct stat st {};
    FileState s;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    // The mask drops the file type and keeps the permission, set-user-id, set-group-id and sticky
    // bits: 0100750 becomes 0750, which can be compared with a plain mode, while 04755 keeps its
    // leading 4.
    s.mode = st.st_mode & 07777;
    s.acl = attribute(path, "system.posix_acl_access");
    s.capability = attribute(path, "security.capability");
    return s;
}

// QCOMPARE finds this overload through the argument's namespace and prints both states when they
// differ. It releases the text with delete[], which is why the copy comes from qstrdup. The mode
// is written in octal.
char *toString(const FileState &s) {
    return qstrdup(QStringLiteral("uid %1 gid %2 mode %3 acl %4 capability %5")
                       .arg(s.uid)
                       .arg(s.gid)
                       .arg(s.mode, 0, 8)
                       .arg(QString::fromLatin1(s.acl.toHex()), QString::fromLatin1(s.capability.toHex()))
                       .toUtf8()
                       .constData());
}

// The access list's named users as "uid:perms", and the mask; empty without an extended list.
QStringList aclEntries(const QString &path) {
    // A file without an extended list still yields a list here, made up from its mode bits. Those
    // entries carry the tags for owner, owning group and others, which the loop passes over, so
    // the result is empty all the same.
    acl_t acl = acl_get_file(QFile::encodeName(path).constData(), ACL_TYPE_ACCESS);
    if (!acl)
        return {};
    QStringList entries;
    acl_entry_t entry = nullptr;
    // acl_get_entry() returns 1 while there is an entry, 0 at the end and -1 on an error, so
    // comparing with 1 ends the loop in both other cases. The first call must ask for the first
    // entry and the later ones for the next.
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_get_tag_type(entry, &tag);
        acl_permset_t permissions = nullptr;
        acl_get_permset(entry, &permissions);
        const QString perms = QStringLiteral("%1%2%3")
                                  .arg(acl_get_perm(permissions, ACL_READ) ? 'r' : '-')
                                  .arg(acl_get_perm(permissions, ACL_WRITE) ? 'w' : '-')
                                  .arg(acl_get_perm(permissions, ACL_EXECUTE) ? 'x' : '-');
        if (tag == ACL_USER) {
            // The qualifier is a copy allocated by libacl, separate from the list, and has to be
            // released by itself.
            auto *uid = static_cast<uid_t *>(acl_get_qualifier(entry));
            entries << QStringLiteral("user %1:%2").arg(*uid).arg(perms);
            acl_free(uid);
        } else if (tag == ACL_GROUP) {
            auto *gid = static_cast<gid_t *>(acl_get_qualifier(entry));
            entries << QStringLiteral("group %1:%2").arg(*gid).arg(perms);
            acl_free(gid);
        } else if (tag == ACL_MASK) {
            entries << QStringLiteral("mask:%1").arg(perms);
        }
    }
    acl_free(acl);
    // Sorting makes the result independent of the order in the file. As text, "group" comes before
    // "mask" and "mask" before "user", so expected lists start with the mask when no group is
    // named.
    entries.sort();
    return entries;
}

// Gives the file's capabilities in libcap's text form, or an empty string when the file has none
// or they cannot be read. The text and the capability set are separate allocations, each released
// with cap_free().
QString capabilityText(const QString &path) {
    cap_t caps = cap_get_file(QFile::encodeName(path).constData());
    if (!caps)
        return {};
    char *text = cap_to_text(caps, nullptr);
    const QString result = QString::fromLatin1(text);
    cap_free(text);
    cap_free(caps);
    return result;
}

// An exit code of -1 means that the program gave none: it crashed or did not finish in the allowed
// time. Tests that expect 0 or 1 therefore fail on it.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

Run run(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run r;
    if (!process.waitForFinished(60000)) {
        // The second wait collects the killed child before the QProcess object is destroyed.
        process.kill();
        process.waitForFinished();
        r.err = QStringLiteral("timed out");
        return r;
    }
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Trimming removes the newline that ends the output, so the probe's "runs" line can be
    // compared with the bare word.
    r.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    r.err = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return r;
}

} // namespace

class TestHelperPrivileges final : public QObject {
    Q_OBJECT

public:
    TestHelperPrivileges() = default;
    Q_DISABLE_COPY_MOVE(TestHelperPrivileges)

private:
    std::unique_ptr<RootOnlyFolder> m_folder;
    // The process number keeps the names of two runs apart, and the remainder keeps them short:
    // process 4194303 gives the suffix 194303 and the user name i11a194303.
    QString m_suffix = QString::number(::getpid() % 1000000);
    // Filled one name at a time as each useradd succeeds, so the cleanup removes the accounts this
    // run made, however far the setup got.
    QStringList m_usersMade;
    bool m_groupMade = false;

    QString userName(char which) const { return QStringLiteral("i11") + QLatin1Char(which) + m_suffix; }
    QString groupName() const { return QStringLiteral("i11g%1").arg(m_suffix); }
    // Gives uid_t(-1) when there is no such user. The entry lives in storage that the next lookup
    // may overwrite, so the number is taken out at once.
    static uid_t uidOf(const QString &name) {
        const passwd *entry = ::getpwnam(QFile::encodeName(name).constData());
        return entry ? entry->pw_uid : uid_t(-1);
    }
    gid_t groupGid() const {
        const group *entry = ::getgrnam(QFile::encodeName(groupName()).constData());
        return entry ? entry->gr_gid : gid_t(-1);
    }
    // The group the preparation run gives the helper: the capture group where the system has one.
    static gid_t preparedGroup() {
        const group *entry = ::getgrnam("talvenna-capture");
        return entry ? entry->gr_gid : 0;
    }

    // What happens when user `which` presses Start with the helper at `path`.
    QString startAs(char which, const QString &path) {
        // runuser starts the probe with the user's own groups, as the account database lists them
        // now. env -i clears root's environment, and the test's bin folder leads PATH so that its
        // pkexec is found before the system's. Leak checking is off, because in a sanitizer build
        // a leak report would change the exit code that is tested below.
        const Run r =
            run(QStringLiteral("runuser"),
                {QStringLiteral("-u"), userName(which), QStringLiteral("--"), QStringLiteral("env"),
                 QStringLiteral("-i"), QStringLiteral("PATH=%1:/usr/bin:/bin").arg(m_folder->filePath("bin")),
                 QStringLiteral("HOME=/nonexistent"), QStringLiteral("ASAN_OPTIONS=detect_leaks=0"),
                 m_folder->filePath(QStringLiteral("probe")), QStringLiteral("--probe"), path});
        // A probe that exits with an error gives a text that equals neither "runs" nor "asks", so
        // the comparison fails and shows what the probe printed.
        return r.exitCode == 0 ? r.out : QStringLiteral("probe failed: %1 %2").arg(r.out, r.err);
    }

    // QFile::copy() does not overwrite, so an earlier copy has to go first; this also gets rid of
    // the access list and capability set on it. An empty result means the copy failed.
    QString freshHelper(const QString &name) {
        const QString path = m_folder->filePath(name);
        QFile::remove(path);
        return QFile::copy(kHelper, path) ? path : QString();
    }

    // Stands in for an authorised pkexec call: the test is root already and sets PKEXEC_UID, the
    // variable in which pkexec passes on who asked. This is how the helper learns which user to
    // allow.
    Run prepareFor(char which, const QString &path) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(uidOf(userName(which))));
        return run(path, {QStringLiteral("--setuid")}, environment);
    }

private slots:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("users, owners and capabilities can only be arranged by root");
        for (const char *tool : {"runuser", "useradd", "userdel", "groupadd", "groupdel", "unshare"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty() &&
                QStandardPaths::findExecutable(QString::fromLatin1(tool), {"/usr/sbin", "/sbin"}).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool))));
        }
        m_folder = std::make_unique<RootOnlyFolder>();
        if (!m_folder->isValid())
            QSKIP(qPrintable(m_folder->error()));
        // The probe is this program, copied where every test user may run it.
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), m_folder->filePath("probe")));
        QVERIFY(::chmod(QFile::encodeName(m_folder->filePath("probe")).constData(), 0755) == 0);
        QVERIFY(QDir().mkpath(m_folder->filePath("bin")));
        QFile pkexec(m_folder->filePath("bin/pkexec"));
        QVERIFY(pkexec.open(QIODevice::WriteOnly));
        // 126 is the status pkexec returns when the authorisation dialog is dismissed. The
        // arguments go to standard error.
        pkexec.write("#!/bin/sh\necho \"stand-in pkexec: $*\" >&2\nexit 126\n");
        pkexec.close();
        QVERIFY(::chmod(QFile::encodeName(pkexec.fileName()).constData(), 0755) == 0);

        QCOMPARE(run(QStringLiteral("groupadd"), {groupName()}).exitCode, 0);
        m_groupMade = true;
        for (const char which : {'a', 'b', 'c'}) {
            // The accounts need no usable login shell, since runuser -u starts the given command
            // directly.
            QStringList arguments{QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
                                  QStringLiteral("/usr/sbin/nologin"), QStringLiteral("--user-group")};
            // User a alone joins the test's group. This is what makes a and b differ in the rows
            // where the helper belongs to that group.
            if (which == 'a')
                arguments << QStringLiteral("--groups") << groupName();
            arguments << userName(which);
            const Run made = run(QStringLiteral("useradd"), arguments);
            QVERIFY2(made.exitCode == 0, qPrintable(made.err));
            m_usersMade << userName(which);
        }
    }

    void cleanupTestCase() {
        for (const QString &user : std::as_const(m_usersMade))
            run(QStringLiteral("userdel"), {user});
        if (m_groupMade)
            run(QStringLiteral("groupdel"), {groupName()});
        m_folder.reset();
    }

    // The file as it stands decides, not its owner bits: a user captures when this user may run
    // the helper and it holds cap_net_raw; otherwise Start asks an administrator.
    void whoMayCapture_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("testGroup"); // the helper's group is the test's group (a is in it), else root
        QTest::addColumn<QString>("aclUsers"); // users named in its access list, r-x each
        QTest::addColumn<int>("modeAfterAcl"); // a chmod after the list (it sets the mask); 0: none
        QTest::addColumn<bool>("capability");  // cap_net_raw=p
        QTest::addColumn<QString>("a");        // what user a sees: runs / asks
        QTest::addColumn<QString>("b");

        // There is no column for user c, whose expected answer whoMayCapture() works out from the
        // other columns.
        QTest::newRow("root:root 0755, no capability (cmake --install)")
            << 0755 << false << "" << 0 << false << "asks"
            << "asks";
        QTest::newRow("root:root 0755 with the capability") << 0755 << false << "" << 0 << true << "runs"
                                                            << "runs";
        // Running with root's user id does not count as being ready: without the file capability,
        // Start still asks.
        QTest::newRow("root:root 4755 set-user-id, no capability")
            << 04755 << false << "" << 0 << false << "asks"
            << "asks";
        QTest::newRow("root:root 0750 with the capability: only root's group may run it")
            << 0750 << false << "" << 0 << true << "asks"
            << "asks";
        QTest::newRow("root:group 0750 with the capability: the group's member runs")
            << 0750 << true << "" << 0 << true << "runs"
            << "asks";
        QTest::newRow("root:group 0750, no capability") << 0750 << true << "" << 0 << false << "asks"
                                                        << "asks";
        QTest::newRow("root:root 0750, access list for a, with the capability")
            << 0750 << false << "a" << 0 << true << "runs"
            << "asks";
        QTest::newRow("access list for a and b, with the capability")
            << 0750 << false << "ab" << 0 << true << "runs"
            << "runs";
        QTest::newRow("access list for a, no capability") << 0750 << false << "a" << 0 << false << "asks"
                                                          << "asks";
        // With an extended list, the group digit of a chmod sets the mask. 0700 makes the mask
        // ---, and a's r-x entry limited by it leaves no right at all, although the entry is still
        // in the list.
        QTest::newRow("access list for a, mask cleared by chmod 0700")
            << 0750 << false << "a" << 0700 << true << "asks"
            << "asks";
    }

    void whoMayCapture() {
        QFETCH(int, mode);
        QFETCH(bool, testGroup);
        QFETCH(QString, aclUsers);
        QFETCH(int, modeAfterAcl);
        QFETCH(bool, capability);
        QFETCH(QString, a);
        QFETCH(QString, b);
        const QString path = freshHelper(QStringLiteral("state-helper"));
        QVERIFY(!path.isEmpty());
        const QByteArray file = QFile::encodeName(path);
        // The order of these steps matters. A change of owner or group can clear the set-user-id
        // bit and removes a file capability, so chown comes first and the capability last. The
        // second chmod must follow the list, because it is meant to change the list's mask.
        QVERIFY(::chown(file.constData(), 0, testGroup ? groupGid() : 0) == 0);
        QVERIFY(::chmod(file.constData(), mode_t(mode)) == 0);
        if (!aclUsers.isEmpty()) {
            // Mode 0750 with a named gives "u::rwx,g::r-x,o::---,m::r-x" and then a's entry by
            // number: 0750 & 050 is not zero, 0750 & 05 is. A list that names users is valid only
            // with a mask.
            QString text = QStringLiteral("u::rwx,g::%1,o::%2,m::r-x")
                               .arg(mode & 050 ? QStringLiteral("r-x") : QStringLiteral("---"),
                                    mode & 05 ? QStringLiteral("r-x") : QStringLiteral("---"));
            for (const QChar which : aclUsers)
                text += QStringLiteral(",u:%1:r-x").arg(uidOf(userName(char(which.unicode()))));
            acl_t acl = acl_from_text(text.toLatin1().constData());
            QVERIFY(acl);
            // The result is kept so that the list can be released before the check, which leaves
            // the function when it fails.
            const int set = acl_set_file(file.constData(), ACL_TYPE_ACCESS, acl);
            acl_free(acl);
            QCOMPARE(set, 0);
        }
        if (modeAfterAcl)
            QVERIFY(::chmod(file.constData(), mode_t(modeAfterAcl)) == 0);
        if (capability) {
            // "=p" puts the capability in the permitted set and not in the effective one, so a
            // program started from this file has to raise it before using it.
            cap_t caps = cap_from_text("cap_net_raw=p");
            const int set = cap_set_file(file.constData(), caps);
            cap_free(caps);
            QCOMPARE(set, 0);
        }
        // The answers for a and b come from the table. The one for c follows from the mode: 0755 &
        // 01 is 1, so c runs a helper with the capability, while 0750 & 01 is 0 and c has to ask.
        QCOMPARE(startAs('a', path), a);
        QCOMPARE(startAs('b', path), b);
        // The user nobody named: never runs a helper that is not everyone's.
        QCOMPARE(startAs('c', path),
                 mode & 01 && capability && !modeAfterAcl ? QStringLiteral("runs") : QStringLiteral("asks"));
    }

    // One preparation after another, as each user is asked for: every authorised user captures at
    // once (no new login), nobody else does, and the helper is root's, with the one capability
    // and no write right for anyone named.
    void preparationAllowsEachAuthorisedUserOnly() {
        const QString path = freshHelper(QStringLiteral("prepared-helper"));
        QVERIFY(!path.isEmpty());
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0); // as cmake --install leaves it
        // Shows that the unprepared copy asks, so that a later "runs" is due to the preparation.
        QCOMPARE(startAs('a', path), QStringLiteral("asks"));

        Run prepared = prepareFor('a', path);
        QVERIFY2(prepared.exitCode == 0, qPrintable(prepared.err));
        const QString a = QStringLiteral("user %1:r-x").arg(uidOf(userName('a')));
        const QString b = QStringLiteral("user %1:r-x").arg(uidOf(userName('b')));
        FileState state = fileState(path);
        QCOMPARE(state.uid, uid_t(0));
        QCOMPARE(state.gid, preparedGroup());
        // The middle digit is the list's mask here, not the right of the owning group by itself,
        // so 0750 also says that no named entry can grant writing.
        QCOMPARE(state.mode, mode_t(0750));
        QCOMPARE(capabilityText(path), QStringLiteral("cap_net_raw=p"));
        QCOMPARE(aclEntries(path), (QStringList{QStringLiteral("mask:r-x"), a}));
        QCOMPARE(startAs('a', path), QStringLiteral("runs"));
        QCOMPARE(startAs('b', path), QStringLiteral("asks"));
        QCOMPARE(startAs('c', path), QStringLiteral("asks"));

        prepared = prepareFor('b', path);
        QVERIFY2(prepared.exitCode == 0, qPrintable(prepared.err));
        // Preparing for b has to add to the list and not replace it: a's entry must still be
        // there, under the same single mask.
        QCOMPARE(aclEntries(path), (QStringList{QStringLiteral("mask:r-x"), a, b}));
        QCOMPARE(capabilityText(path), QStringLiteral("cap_net_raw=p"));
        QCOMPARE(startAs('a', path), QStringLiteral("runs"));
        QCOMPARE(startAs('b', path), QStringLiteral("runs"));
        QCOMPARE(startAs('c', path), QStringLiteral("asks"));

        // Asked again for a: nothing doubles, and an entry given more than read and run (by hand)
        // cannot write through the mask.
        acl_t acl = acl_get_file(QFile::encodeName(path).constData(), ACL_TYPE_ACCESS);
        QVERIFY(acl);
        char *text = acl_to_any_text(acl, nullptr, ',', 0);
        QVERIFY(text);
        // Every r-x becomes rwx, in the mask as well: "mask::r-x" turns into "mask::rwx". Without
        // the wider mask, the named entries would have gained nothing and the next preparation
        // would have nothing to take back.
        const QString widened =
            QString::fromLatin1(text).replace(QStringLiteral("r-x"), QStringLiteral("rwx"));
        acl_free(text);
        acl_free(acl);
        acl = acl_from_text(widened.toLatin1().constData());
        QVERIFY(acl);
        QCOMPARE(acl_set_file(QFile::encodeName(path).constData(), ACL_TYPE_ACCESS, acl), 0);
        acl_free(acl);
        prepared = prepareFor('a', path);
        QVERIFY2(prepared.exitCode == 0, qPrintable(prepared.err));
        const QStringList entries = aclEntries(path);
        // Three entries are the mask, a and b. a's must be exactly r-x again, while b's is checked
        // by its presence in the count: even left at rwx, it is cut to r-x by the mask.
        QCOMPARE(entries.size(), 3);
        QVERIFY2(entries.contains(QStringLiteral("mask:r-x")), qPrintable(entries.join(' ')));
        QVERIFY(entries.contains(a));
        QCOMPARE(fileState(path).mode, mode_t(0750));
        QCOMPARE(startAs('a', path), QStringLiteral("runs"));
        QCOMPARE(startAs('b', path), QStringLiteral("runs"));
    }

    // Where its contents could be someone else's, the preparation run changes nothing and says why.
    void preparationRefuses_data() {
        QTest::addColumn<QString>("arrangement");
        QTest::addColumn<QString>("message");
        QTest::newRow("in a folder others can write (/tmp)")
            << "tmp"
            << "users other than root can write to the folder /tmp";
        QTest::newRow("in a folder a user owns") << "user-folder"
                                                 << "users other than root can write to the folder";
        QTest::newRow("a file a user owns") << "user-file"
                                            << "belongs to user";
        QTest::newRow("a second name elsewhere") << "hard-link"
                                                 << "other names (hard links)";
    }

    void preparationRefuses() {
        QFETCH(QString, arrangement);
        QFETCH(QString, message);
        // Made for every row and removed when the function returns, though just the first
        // arrangement puts the helper in it.
        QTemporaryDir tmp(QStringLiteral("/tmp/talvenna-i11-XXXXXX"));
        QString path;
        if (arrangement == QLatin1String("tmp")) {
            QVERIFY(tmp.isValid());
            // The folder itself is root's and others cannot write to it, so the refusal has to
            // come from /tmp above it, which the expected message names.
            QVERIFY(::chmod(QFile::encodeName(tmp.path()).constData(), 0755) == 0);
            path = tmp.filePath(QStringLiteral("qvlnetworkmonitor"));
            QVERIFY(QFile::copy(kHelper, path));
        } else if (arrangement == QLatin1String("user-folder")) {
            const QString folder = m_folder->filePath(QStringLiteral("users-own"));
            QVERIFY(QDir().mkpath(folder));
            // The folder goes to c while the preparation is for a, so the owner is someone other
            // than the user asking.
            QVERIFY(::chown(QFile::encodeName(folder).constData(), uidOf(userName('c')), 0) == 0);
            path = folder + QStringLiteral("/qvlnetworkmonitor");
            QFile::remove(path);
            QVERIFY(QFile::copy(kHelper, path));
        } else {
            path = freshHelper(QStringLiteral("refused-helper"));
            if (arrangement == QLatin1String("user-file"))
                QVERIFY(::chown(QFile::encodeName(path).constData(), uidOf(userName('c')), 0) == 0);
            else
                QVERIFY(::link(QFile::encodeName(path).constData(),
                               QFile::encodeName(m_folder->filePath(QStringLiteral("second-name")))
                                   .constData()) == 0);
        }
        // Set after any chown, so that each arrangement is judged with the same mode and the state
        // recorded next is final.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
        const FileState before = fileState(path);
        const Run refused = prepareFor('a', path);
        // Removed before the checks, since a failing check returns at once. In the other rows
        // there is no such file and the call does nothing.
        QFile::remove(m_folder->filePath(QStringLiteral("second-name")));
        QCOMPARE(refused.exitCode, 1);
        // Both parts are needed: the reason that belongs to this arrangement and the general
        // statement of the refusal. The exit code alone would not show which reason applied.
        QVERIFY2(refused.err.contains(message) && refused.err.contains(QStringLiteral("will not give")),
                 qPrintable(refused.err));
        QCOMPARE(fileState(path), before);
    }

    // A file system that keeps no access lists: owner and mode were already changed when the
    // list is refused, and everything is put back, so the next Start asks again.
    void failedPreparationPutsEverythingBack() {
        const QString mountPoint = m_folder->filePath(QStringLiteral("no-lists"));
        QVERIFY(QDir().mkpath(mountPoint));
        // In a mount namespace of its own, so the mount goes with the shell.
        const QString script = QStringLiteral(
            "set -e\n"
            "mount -t ramfs -o mode=0755 talvenna-i11 \"$1\"\n"
            "cp \"$2\" \"$1/helper\"\n"
            "chown 0:\"$3\" \"$1/helper\"\n"
            "chmod 0711 \"$1/helper\"\n"
            "stat -c 'before %u %g %a' \"$1/helper\"\n"
            "PKEXEC_UID=\"$4\" \"$1/helper\" --setuid 2>&1 && echo 'status 0' || echo \"status $?\"\n"
            "stat -c 'after %u %g %a' \"$1/helper\"\n"
            "runuser -u \"$5\" -- env -i PATH=\"$6\":/usr/bin:/bin HOME=/nonexistent "
            "ASAN_OPTIONS=detect_leaks=0 "
            "\"$7\" --probe \"$1/helper\"\n");
        // The second "sh" is the script's $0, and the arguments after it are $1 to $7 in this
        // order: mount point, helper, group number, a's number, a's name, bin folder, probe. The
        // script stops at the first failing step, but the helper's own failure is caught by the &&
        // and || chain and printed as a status line.
        const Run r =
            run(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                 QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), mountPoint,
                 kHelper, QString::number(groupGid()), QString::number(uidOf(userName('a'))), userName('a'),
                 m_folder->filePath("bin"), m_folder->filePath("probe")});
        // A failed mount ends the script with an error, so this has to be looked at before the
        // exit code; otherwise a system that forbids the mount would count as a failure.
        if (r.err.contains(QStringLiteral("mount:")))
            QSKIP(qPrintable(QStringLiteral("cannot mount a ramfs here: %1").arg(r.err)));
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        const QStringList lines = r.out.split(QLatin1Char('\n'));
        // One line each for the state before, the helper's message, its status, the state after
        // and the probe's verdict. The checks below go by position, so the helper's message must
        // stay on a single line.
        QVERIFY2(lines.size() == 5, qPrintable(r.out));
        // Mode 711 differs from the 0750 of a finished preparation, so a mode that was not
        // restored would show in the "after" line.
        const QString before = QStringLiteral("before 0 %1 711").arg(groupGid());
        QCOMPARE(lines.at(0), before);
        QVERIFY2(lines.at(1).contains(QStringLiteral("cannot let this user run it")) &&
                     lines.at(1).contains(QStringLiteral("it was left as it was")),
                 qPrintable(lines.at(1)));
        QCOMPARE(lines.at(2), QStringLiteral("status 1"));
        QCOMPARE(lines.at(3), QStringLiteral("after 0 %1 711").arg(groupGid()));
        // 0711 lets a execute the helper, so the answer comes from the missing capability and not
        // from a missing right to run it.
        QCOMPARE(lines.at(4), QStringLiteral("asks"));
    }
};

int main(int argc, char **argv) {
    // The same program serves as test and as probe. The probe builds its own application object,
    // and a process may have just one, so this is decided before the one below is made. Checking
    // for three arguments also makes argv[2] valid in probe().
    if (argc == 3 && qstrcmp(argv[1], "--probe") == 0)
        return probe(argc, argv);
    QCoreApplication app(argc, argv);
    TestHelperPrivileges test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_helperprivileges.moc"
