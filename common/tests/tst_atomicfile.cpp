// SPDX-License-Identifier: MIT
// Replacing a file atomically, seen through the system calls it makes: the
// content is complete and on disk before the file gets a name and before it
// is renamed over the target; a failure at any step, or a kill, leaves the
// earlier file and nothing else (a kill between naming and renaming: a
// complete file under a temporary name besides).

#include "atomicfile.h"
#include "permissionoverride.h"
#include "systemcalls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using SystemCalls::Call;

namespace {

const std::string_view kContent[] = {"the new ", "content", "\n"};
const QByteArray kNewContent = "the new content\n";
const QByteArray kEarlierContent = "earlier";
// A mode that no new file gets by itself (0666 less a umask).
constexpr mode_t kKeptMode = 0640;

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// The steps the calls show, as indexes into them: the file that got the
// content, from its creation to the rename over the target.
struct Steps
{
    bool unnamed = false;
    qsizetype created = -1, lastWrite = -1, moded = -1, synced = -1, named = -1, renamed = -1;
};

Steps stepsOf(const std::vector<Call> &calls, const std::string &target)
{
    Steps steps;
    std::string temporaryName;
    for (qsizetype i = qsizetype(calls.size()) - 1; i >= 0 && steps.renamed < 0; --i) {
        if (calls[size_t(i)].name == "rename" && calls[size_t(i)].target == target && calls[size_t(i)].result == 0) {
            steps.renamed = i;
            temporaryName = calls[size_t(i)].path;
        }
    }
    int fd = -1;
    for (qsizetype i = steps.renamed - 1; i >= 0 && steps.created < 0; --i) {
        const Call &call = calls[size_t(i)];
        if (call.name == "linkat" && call.target == temporaryName && call.result == 0) {
            steps.named = i;
            fd = call.fd;
            steps.unnamed = true;
        } else if (call.name == "open" && call.path == temporaryName && call.result == 0) {
            steps.created = steps.named = i;
            fd = call.fd;
        } else if (call.name == "open-unnamed" && steps.unnamed && call.fd == fd) {
            steps.created = i;
        }
    }
    for (qsizetype i = steps.created + 1; steps.created >= 0 && i < steps.renamed; ++i) {
        const Call &call = calls[size_t(i)];
        if (call.fd != fd)
            continue;
        if (call.name == "write")
            steps.lastWrite = i;
        else if (call.name == "fchmod" && steps.moded < 0)
            steps.moded = i;
        else if (call.name == "fsync" && steps.synced < 0)
            steps.synced = i;
    }
    return steps;
}

// How the new content is handed over: pieces at hand, a source, or a source
// whose content names its file once written.
enum class Handed { Pieces, Source, NamedOnceWritten };
const Handed kEveryWay[] = {Handed::Pieces, Handed::Source, Handed::NamedOnceWritten};

const char *describe(Handed handed)
{
    switch (handed) {
    case Handed::Pieces:
        return "";
    case Handed::Source:
        return ", from a source";
    case Handed::NamedOnceWritten:
        return ", named once written";
    }
    return "";
}

void handOut(const AtomicFile::PieceVisitor &visit)
{
    for (const std::string_view piece : kContent) {
        if (!visit(piece))
            return;
    }
}

std::string directoryOf(const QString &target)
{
    return QFileInfo(target).path().toStdString();
}

// The new content written as pieces at hand, or handed out by a source.
AtomicFile::Outcome replace(const QString &target, Handed handed, const AtomicFile::Policy &policy = {})
{
    switch (handed) {
    case Handed::Pieces:
        return AtomicFile::Replace(target.toStdString(), kContent, policy);
    case Handed::Source:
        return AtomicFile::Replace(target.toStdString(), handOut, policy);
    case Handed::NamedOnceWritten:
        break;
    }
    return AtomicFile::Replace(directoryOf(target), handOut, policy,
                               [&](AtomicFile::Policy &) { return AtomicFile::Target{target.toStdString()}; });
}

QString describe(const std::vector<Call> &calls)
{
    QStringList lines;
    for (const Call &call : calls)
        lines << QString("%1 fd %2 %3 %4 -> %5")
                     .arg(QString::fromStdString(call.name))
                     .arg(call.fd)
                     .arg(QString::fromStdString(call.path), QString::fromStdString(call.target))
                     .arg(call.result);
    return lines.join('\n');
}

} // namespace

Q_DECLARE_METATYPE(Handed)

class TestAtomicFile : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_target = m_dir.filePath("file.txt");
        QFile earlier(m_target);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write(kEarlierContent);
    }

    void cleanup()
    {
        for (const QString &entry : QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(m_dir.filePath(entry));
    }

    // Whichever way the file is made, every byte is written and synced
    // before the file gets a name, and before it is renamed over the
    // target; its mode is set before the sync, so no one sees the file
    // under a name with another mode.
    void stepsInOrder_data()
    {
        QTest::addColumn<QString>("refused"); // a call that fails, every time
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("unnamed");  // the content went into an unnamed file
        QTest::addColumn<Handed>("handed"); // a source is read twice where named anew
        for (const Handed handed : kEveryWay) {
            const char *from = describe(handed);
            QTest::addRow("unnamed file%s", from) << QString() << 0 << true << handed;
            QTest::addRow("file system without unnamed files%s", from)
                << "open-unnamed" << EOPNOTSUPP << false << handed;
            QTest::addRow("unnamed file that cannot be named%s", from) << "linkat" << ENOENT << false << handed;
        }
    }

    void stepsInOrder()
    {
        QFETCH(QString, refused);
        QFETCH(int, error);
        QFETCH(bool, unnamed);
        QFETCH(Handed, handed);
        std::vector<Call> calls;
        AtomicFile::Outcome outcome;
        {
            SystemCalls::Recorder recorder;
            if (!refused.isEmpty())
                recorder.fail(refused.toStdString(), error);
            AtomicFile::Policy policy;
            policy.exactMode = kKeptMode;
            outcome = replace(m_target, handed, policy);
            calls = recorder.calls();
        }
        QVERIFY(outcome.ok);
        QCOMPARE(contentsOf(m_target), kNewContent);
        struct stat made = {};
        QCOMPARE(::stat(QFile::encodeName(m_target).constData(), &made), 0);
        QCOMPARE(int(made.st_mode & 07777), int(kKeptMode));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"file.txt"});

        const Steps steps = stepsOf(calls, m_target.toStdString());
        const QByteArray trace = describe(calls).toLocal8Bit();
        QVERIFY2(steps.renamed >= 0 && steps.created >= 0, trace);
        QCOMPARE(steps.unnamed, unnamed);
        QVERIFY2(steps.lastWrite > steps.created, trace);
        QVERIFY2(steps.synced > steps.lastWrite, "every byte is written before the sync\n" + trace);
        QVERIFY2(steps.renamed > steps.synced, "the rename comes after the sync\n" + trace);
        QVERIFY2(steps.moded > steps.created && steps.moded < steps.synced,
                 "the mode is set before the sync\n" + trace);
        if (unnamed)
            QVERIFY2(steps.named > steps.synced, "the file is named only once synced\n" + trace);
    }

    // Content of several megabytes, in pieces of very different sizes, is
    // written whole and in order: the writes are cut where the disk is
    // asked to start on what came before, inside pieces as well.
    void longContentArrivesWhole_data()
    {
        QTest::addColumn<bool>("fromSource");
        QTest::newRow("pieces at hand") << false;
        QTest::newRow("from a source") << true;
    }

    void longContentArrivesWhole()
    {
        QFETCH(bool, fromSource);
        // Each byte tells its place, so a byte lost, doubled or moved shows.
        QByteArray expected(10 * 1024 * 1024 + 7, Qt::Uninitialized);
        for (qsizetype i = 0; i < expected.size(); ++i)
            expected[i] = char((i * 7 + i / 251) & 0xff);
        const std::string_view all(expected.constData(), std::size_t(expected.size()));
        std::vector<std::string_view> pieces; // 1, 4, 13, 40 ... bytes: up to a few megabytes
        for (std::size_t at = 0, size = 1; at < all.size(); at += size, size = size * 3 + 1)
            pieces.push_back(all.substr(at, size));

        const AtomicFile::Outcome outcome = fromSource
                                                ? AtomicFile::Replace(m_target.toStdString(),
                                                                      [&](const AtomicFile::PieceVisitor &visit) {
                                                                          for (const std::string_view piece : pieces) {
                                                                              if (!visit(piece))
                                                                                  return;
                                                                          }
                                                                      },
                                                                      {})
                                                : AtomicFile::Replace(m_target.toStdString(), pieces, {});
        QVERIFY(outcome.ok);
        QVERIFY2(contentsOf(m_target) == expected, "the file holds every byte, in order");
    }

    // Set-user-ID and set-group-ID bits kept from the file replaced survive
    // the content: a write by a process without CAP_FSETID clears them, so
    // they are set once the content is in, whichever way the file is made.
    void setIdBitsSurviveTheWrite_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::addColumn<int>("error");
        QTest::newRow("unnamed file") << QString() << 0;
        QTest::newRow("file system without unnamed files") << "open-unnamed" << EOPNOTSUPP;
        QTest::newRow("unnamed file that cannot be named") << "linkat" << ENOENT;
    }

    void setIdBitsSurviveTheWrite()
    {
        QFETCH(QString, refused);
        QFETCH(int, error);
        constexpr mode_t kSetIdMode = 06750;
        AtomicFile::Outcome outcome;
        {
            const CapabilitiesDropped withoutFileSetId(1u << CAP_FSETID);
            SystemCalls::Recorder recorder;
            if (!refused.isEmpty())
                recorder.fail(refused.toStdString(), error);
            AtomicFile::Policy policy;
            policy.exactMode = kSetIdMode;
            outcome = replace(m_target, Handed::Pieces, policy);
        }
        QVERIFY(outcome.ok);
        QCOMPARE(contentsOf(m_target), kNewContent);
        struct stat made = {};
        QCOMPARE(::stat(QFile::encodeName(m_target).constData(), &made), 0);
        QCOMPARE(int(made.st_mode & 07777), int(kSetIdMode));
    }

    // Another user's file in a group the process is in: the new file cannot
    // be given away, but it keeps the group, so that the group's other users
    // can still read it.
    void groupKeptWithoutTheOwner()
    {
        if (::geteuid() != 0)
            QSKIP("needs root, to save as a user in a group");
        constexpr uid_t kUser = 4201, kOther = 4202;
        constexpr gid_t kUserGroup = 4201, kSharedGroup = 4203;
        constexpr mode_t kGroupMode = 0660;
        const QByteArray target = QFile::encodeName(m_target);
        const QByteArray directory = QFile::encodeName(m_dir.path());
        QCOMPARE(::chown(target.constData(), kOther, kSharedGroup), 0);
        QCOMPARE(::chmod(target.constData(), kGroupMode), 0);
        QCOMPARE(::chmod(directory.constData(), 0777), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            if (::setgroups(1, &kSharedGroup) != 0 || ::setgid(kUserGroup) != 0 || ::setuid(kUser) != 0)
                ::_exit(2);
            if (::access(directory.constData(), W_OK | X_OK) != 0)
                ::_exit(3);
            AtomicFile::Policy policy;
            policy.exactMode = kGroupMode;
            policy.owner = std::pair(kOther, kSharedGroup);
            ::_exit(AtomicFile::Replace(target.toStdString(), kContent, policy).ok ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QCOMPARE(::chmod(directory.constData(), 0700), 0);
        QVERIFY(WIFEXITED(status));
        if (WEXITSTATUS(status) == 3)
            QSKIP("the test directory is out of another user's reach");
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(contentsOf(m_target), kNewContent);
        struct stat made = {};
        QCOMPARE(::stat(target.constData(), &made), 0);
        QCOMPARE(made.st_uid, kUser);
        QCOMPARE(made.st_gid, kSharedGroup);
        QCOMPARE(int(made.st_mode & 07777), int(kGroupMode));
    }

    // A failure at any step leaves the earlier file as it was, and nothing
    // of the new one.
    void failureLeavesNothing_data()
    {
        QTest::addColumn<bool>("unnamed");
        QTest::addColumn<QString>("failing");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("step");
        QTest::addColumn<Handed>("handed");
        for (const Handed handed : kEveryWay) {
            for (const bool unnamed : {true, false}) {
                const char *route = unnamed ? "unnamed" : "named";
                const char *from = describe(handed);
                QTest::addRow("%s, create%s", route, from) << unnamed << (unnamed ? "open-unnamed" : "open") << ENOSPC
                                                           << int(AtomicFile::Step::Create) << handed;
                QTest::addRow("%s, write%s", route, from)
                    << unnamed << "write" << EFBIG << int(AtomicFile::Step::Write) << handed;
                QTest::addRow("%s, sync%s", route, from)
                    << unnamed << "fsync" << EIO << int(AtomicFile::Step::Write) << handed;
                QTest::addRow("%s, rename%s", route, from)
                    << unnamed << "rename" << EXDEV << int(AtomicFile::Step::Replace) << handed;
            }
        }
    }

    void failureLeavesNothing()
    {
        QFETCH(bool, unnamed);
        QFETCH(QString, failing);
        QFETCH(int, error);
        QFETCH(int, step);
        QFETCH(Handed, handed);
        AtomicFile::Outcome outcome;
        {
            SystemCalls::Recorder recorder;
            if (!unnamed)
                recorder.fail("open-unnamed", EOPNOTSUPP);
            recorder.fail(failing.toStdString(), error);
            outcome = replace(m_target, handed);
        }
        QVERIFY(!outcome.ok);
        QCOMPARE(int(outcome.failedAt), step);
        QCOMPARE(outcome.cause, error);
        QCOMPARE(contentsOf(m_target), kEarlierContent);
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"file.txt"});
    }

    // Content that names its own file: the name is asked for once, after
    // every byte is written where the file can be made unnamed, and before
    // anything is written where it cannot. A refusal then is the outcome,
    // and leaves nothing of the new content.
    void namedOnceWritten_data()
    {
        QTest::addColumn<bool>("unnamed");
        QTest::addColumn<int>("refused");
        QTest::newRow("unnamed file") << true << 0;
        QTest::newRow("file system without unnamed files") << false << 0;
        QTest::newRow("unnamed file, refused") << true << EISDIR;
        QTest::newRow("file system without unnamed files, refused") << false << EISDIR;
    }

    void namedOnceWritten()
    {
        QFETCH(bool, unnamed);
        QFETCH(int, refused);
        std::vector<Call> calls;
        std::vector<qsizetype> askedAt; // how many calls were made before each question
        AtomicFile::Outcome outcome;
        {
            SystemCalls::Recorder recorder;
            if (!unnamed)
                recorder.fail("open-unnamed", EOPNOTSUPP);
            outcome = AtomicFile::Replace(directoryOf(m_target), handOut, {}, [&](AtomicFile::Policy &) {
                askedAt.push_back(qsizetype(recorder.calls().size()));
                return AtomicFile::Target{m_target.toStdString(), refused};
            });
            calls = recorder.calls();
        }
        const QByteArray trace = describe(calls).toLocal8Bit();
        QCOMPARE(askedAt.size(), std::size_t(1));
        qsizetype lastWrite = -1;
        for (qsizetype i = 0; i < qsizetype(calls.size()); ++i) {
            if (calls[size_t(i)].name == "write")
                lastWrite = i;
        }
        if (unnamed)
            QVERIFY2(lastWrite >= 0 && askedAt[0] > lastWrite, "asked once every byte is written\n" + trace);
        else
            QVERIFY2(lastWrite < 0 || askedAt[0] <= lastWrite, "asked before anything is written\n" + trace);

        QCOMPARE(outcome.ok, refused == 0);
        if (refused != 0) {
            QCOMPARE(int(outcome.failedAt), int(AtomicFile::Step::Create));
            QCOMPARE(outcome.cause, refused);
        }
        QCOMPARE(contentsOf(m_target), refused == 0 ? kNewContent : kEarlierContent);
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"file.txt"});
    }

    // Killed at any step (a process killed in the middle of a save), the
    // earlier file is there as it was; killed between the naming of the
    // complete file and its rename, that file is there too, whole.
    void killAtAnyStep_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("completeBeside");
        QTest::newRow("writing") << "write" << false;
        QTest::newRow("syncing") << "fsync" << false;
        QTest::newRow("naming") << "linkat" << false;
        QTest::newRow("renaming") << "rename" << true;
    }

    void killAtAnyStep()
    {
        QFETCH(QString, step);
        QFETCH(bool, completeBeside);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            SystemCalls::Recorder recorder;
            recorder.killAt(step.toStdString());
            AtomicFile::Replace(m_target.toStdString(), kContent, {});
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the save was killed");

        QCOMPARE(contentsOf(m_target), kEarlierContent);
        QStringList entries = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
        QVERIFY(entries.removeOne("file.txt"));
        QCOMPARE(entries.size(), completeBeside ? 1 : 0);
        if (completeBeside) {
            QVERIFY2(entries[0].startsWith("file.txt."), qPrintable(entries[0]));
            QCOMPARE(contentsOf(m_dir.filePath(entries[0])), kNewContent);
        }
    }

private:
    QTemporaryDir m_dir;
    QString m_target;
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
