/*
 * Gathers reports and copied files about a working copy in a staging folder and streams them
 * through tar into a file created up front. write() claims the destination first, gather() then
 * fills the folder with text reports, settings, update records and filtered logs, and pack()
 * compresses it into the open descriptor. The first step that fails ends the run: a guard unlinks
 * the archive, and the staging directory goes with its own object. Trouble inside a report, such
 * as an unreadable database or a missing device, becomes a line of text instead. addVersion() has
 * to come before write() for its lines to appear.
 */
#include "diagnosticsbundle.h"

#include "diagnosticsconstants.h"
#include "logqueryfilter.h"
#include "printingsystemreport.h"
#include "workingcopyfiles.h"

#include "core/launcherconstants.h"
#include "config/configkeys.h"
#include "output/ports/printerdevices.h"
#include "output/ports/receiptport.h"
#include "core/sha256.h"
#include "update/updateconstants.h"
#include "updatepublickey.h"
#include "core/workingcopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QScopeGuard>
#include <QSettings>
#include <QStringList>
#include <QSysInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The variables that tell what kind of session the program runs in; none of them holds a secret.
constexpr const char *kSessionVariables[] = {
    "XDG_SESSION_TYPE", "XDG_SESSION_CLASS", "XDG_SESSION_ID", "XDG_SEAT", "XDG_VTNR",
    "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DISPLAY", "WAYLAND_DISPLAY",
};

// A file that cannot be opened gives the same empty array as an empty file, so gather() goes on
// with an empty copy instead of failing.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first line of a small file, or a word that says there is none.
QString firstLine(const QString &path)
{
    const QByteArray content = readFile(path);
    return content.isEmpty() ? QStringLiteral("none") : QString::fromUtf8(content.left(content.indexOf('\n')));
}

// isFile() follows links and is true for one that points to a file, so links are ruled out
// separately. gather() then skips a linked settings.ini or log rather than copying whatever it
// points to.
bool isPlainFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

QString userAndGroups()
{
    const passwd *user = ::getpwuid(::geteuid());
    QString text = QStringLiteral("%1 (uid %2); groups:")
                           .arg(user ? QString::fromLocal8Bit(user->pw_name) : QStringLiteral("?"))
                           .arg(::geteuid());
    // getgroups() may or may not list the effective group, so that one takes slot 0 and the loop
    // skips its repeats: group 1000 with supplementary 4, 20 and 1000 prints 1000, 4 and 20. When
    // getgroups() fails, as it does for more than 255 groups, its -1 counts as 0 and the effective
    // group alone is printed.
    gid_t groups[256];
    groups[0] = ::getegid();
    const int supplementary = ::getgroups(int(std::size(groups)) - 1, groups + 1);
    const int count = 1 + std::max(supplementary, 0);
    for (int i = 0; i < count; ++i) {
        if (i > 0 && groups[i] == groups[0])
            continue;
        const group *entry = ::getgrgid(groups[i]);
        text += QLatin1Char(' ') + (entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(groups[i]));
    }
    return text;
}

// "crw-rw----+ root:dialout; this user may open it: no", or why it is not there.
QString deviceState(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // stat() follows links, so a device reached through a link is described by the device's own
    // type, mode and owner.
    struct stat status {};
    if (::stat(name.constData(), &status) != 0)
        return QStringLiteral("not present (%1)").arg(qt_error_string(errno));
    QString mode = S_ISCHR(status.st_mode) ? QStringLiteral("c") : S_ISDIR(status.st_mode) ? QStringLiteral("d")
                                                                 : S_ISFIFO(status.st_mode) ? QStringLiteral("p") : QStringLiteral("-");
    // Bits 8 down to 0 are read, write and execute for owner, group and others, and (8 - bit) % 3
    // picks the letter. Mode 0660 has bits 8, 7, 5 and 4 set and gives "rw-rw----".
    const char kinds[] = "rwx";
    for (int bit = 8; bit >= 0; --bit)
        mode += (status.st_mode & (1u << bit)) ? QLatin1Char(kinds[(8 - bit) % 3]) : QLatin1Char('-');
    // An access list (as udev's uaccess gives the user at the seat) shows as "+", as ls shows it.
    if (::getxattr(name.constData(), "system.posix_acl_access", nullptr, 0) > 0)
        mode += QLatin1Char('+');
    // Either lookup returns null for an id without an entry, and the number is shown instead. The
    // results point to storage that libc reuses on the next such call, so they are turned into
    // text before another lookup.
    const passwd *owner = ::getpwuid(status.st_uid);
    const group *group = ::getgrgid(status.st_gid);
    // access() lets the kernel decide for reading and writing together, so an access list counts
    // here even where the mode letters alone suggest another answer.
    return QStringLiteral("%1 %2:%3; this user may open it: %4")
            .arg(mode, owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(status.st_uid),
                 group ? QString::fromLocal8Bit(group->gr_name) : QString::number(status.st_gid),
                 ::access(name.constData(), R_OK | W_OK) == 0 ? QStringLiteral("yes") : QStringLiteral("no"));
}

Result<> writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // NewOnly refuses a name that exists, so no part of the bundle can overwrite another. QFile
    // buffers what it is given, so a full disk may show only at flush(), which is why that belongs
    // to the condition.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(content) == content.size() && file.flush())
        return {};
    return Failure{QStringLiteral("cannot write %1: %2").arg(path, file.errorString())};
}

// A file's sum for the summary, or why there is none.
QString sumOrWhy(const Result<QByteArray> &sum)
{
    return sum ? QString::fromLatin1(sum.value()) : sum.error();
}

} // namespace

// The working copy is made absolute at once, so a later change of the current directory cannot
// move it. The package directory stays as given: empty means unknown to summary(), while QDir
// would turn it into the current directory.
DiagnosticsBundle::DiagnosticsBundle(const QString &workingCopy, const QString &packageDirectory)
    : workingCopy(QDir(workingCopy).absolutePath())
    , packageDirectory(packageDirectory)
{
}

void DiagnosticsBundle::addVersion(const QString &label, const QString &version)
{
    extraVersions.append({label, version});
}

// Keeps the chosen path after a failed write() too, when no archive of this run is there; empty
// before the first call.
QString DiagnosticsBundle::path() const
{
    return archivePath;
}

bool DiagnosticsBundle::destinationRefused() const
{
    return refused;
}

QString DiagnosticsBundle::archiveName(const QString &host, const QDateTime &time)
{
    QString safeHost;
    // Only ASCII letters and digits and the three signs are kept, one underscore standing for each
    // other UTF-16 unit, so a slash cannot split the name into directories: "till 3/b" becomes
    // "till_3_b".
    for (const QChar c : host) {
        const bool kept = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.'
                || c == u'-' || c == u'_';
        safeHost += kept ? c : QLatin1Char('_');
    }
    // Dots pass the filter above, so the two names made of dots alone are caught here together
    // with the empty one.
    if (safeHost.isEmpty() || safeHost == QLatin1String(".") || safeHost == QLatin1String(".."))
        safeHost = QLatin1String(Diagnostics::kUnknownHost);
    return QLatin1String(Diagnostics::kArchivePrefix) + safeHost + QLatin1Char('-')
            + time.toString(QLatin1String(Diagnostics::kArchiveTimeFormat));
}

Result<> DiagnosticsBundle::write(const QString &directory)
{
    // Reset for each attempt, so that destinationRefused() speaks of the latest write() only.
    refused = false;
    // One reading of the clock serves both the archive's name and the summary, so the two agree.
    const QDateTime now = QDateTime::currentDateTime();
    const QString name = archiveName(QSysInfo::machineHostName(), now);
    archivePath = QDir(directory).absoluteFilePath(name + QLatin1String(Diagnostics::kArchiveSuffix));

    // Created here, for its owner alone, and never over another file: no moment in which anyone
    // else could open it, and nothing of someone else's is replaced.
    const int archive = ::open(QFile::encodeName(archivePath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // This return comes before the guard below is set up: when the name was taken, the file there
    // belongs to someone else and must not be unlinked.
    if (archive < 0) {
        refused = true;
        return Failure{QStringLiteral("cannot write the diagnostics to %1: %2").arg(archivePath, qt_error_string(errno))};
    }
    // Stays false until the archive is on disk, so each return in between makes the guard remove
    // the partial file.
    bool written = false;
    const auto finish = qScopeGuard([&] {
        ::close(archive);
        if (!written)
            ::unlink(QFile::encodeName(archivePath).constData());
    });

    // QTemporaryDir makes a directory for this user alone and deletes it when write() returns. The
    // folder made inside it carries the archive's name, so unpacking yields that single folder.
    QTemporaryDir staging(QDir(QDir::tempPath()).filePath(QLatin1String(Diagnostics::kArchivePrefix) + QStringLiteral("XXXXXX")));
    if (!staging.isValid() || !QDir(staging.path()).mkdir(name))
        return Failure{QStringLiteral("cannot gather the diagnostics in %1: %2").arg(QDir::tempPath(), staging.errorString())};
    if (Result<> gathered = gather(QDir(staging.filePath(name)), now); !gathered)
        return gathered;
    if (Result<> packed = pack(staging.path(), name, archive); !packed)
        return packed;
    // tar's success only means that the kernel accepted its writes; fsync() brings out errors that
    // appear when the data reaches the disk, before success is reported.
    if (::fsync(archive) != 0)
        return Failure{QStringLiteral("cannot write the diagnostics to %1: %2").arg(archivePath, qt_error_string(errno))};
    written = true;
    return {};
}

Result<> DiagnosticsBundle::gather(const QDir &folder, const QDateTime &time)
{
    const QDir copy(workingCopy);
    // Each part is made only once the one before it is written.
    Result<> written = writeFile(folder.filePath(QLatin1String(Diagnostics::kSummaryFile)), summary(time));
    if (written)
        written = writeFile(folder.filePath(QLatin1String(Diagnostics::kFilesFile)), WorkingCopyFiles::listing(workingCopy, archivePath));
    if (written)
        written = writeFile(folder.filePath(QLatin1String(Diagnostics::kPrintersFile)), PrintingSystemReport::text());
    if (written)
        written = writeFile(folder.filePath(QLatin1String(Diagnostics::kDevicesFile)), devices());
    if (written)
        written = writeFile(folder.filePath(QLatin1String(Diagnostics::kPrintHistoryFile)), printHistory());
    if (!written)
        return written;

    // Copied as they are, when present: the configuration and the records of an update.
    for (const char *name : {WorkingCopy::kSettingsFile, WorkingCopy::kJournalFile, WorkingCopy::kProbationFile}) {
        const QString source = copy.filePath(QLatin1String(name));
        // A missing file is no failure: the update records, for one, exist only around an update.
        if (!isPlainFile(source))
            continue;
        written = writeFile(folder.filePath(QLatin1String(name)), readFile(source));
        if (!written)
            return written;
    }
    // The logs, without the query of any address in them.
    QStringList logs{QLatin1String(WorkingCopy::kLogFile)};
    // Rotated logs are numbered from 1 behind the current one: with two kept files the list is
    // tessaro.log, tessaro.log.1 and tessaro.log.2.
    for (int i = 1; i <= Launcher::kLogKeptFiles; ++i)
        logs.append(QStringLiteral("%1.%2").arg(QLatin1String(WorkingCopy::kLogFile)).arg(i));
    for (const QString &name : logs) {
        const QString source = copy.filePath(name);
        if (!isPlainFile(source))
            continue;
        // Filtered in memory before writing, so the unfiltered text does not reach the staging
        // directory either.
        written = writeFile(folder.filePath(name), LogQueryFilter::withoutQueries(readFile(source)));
        if (!written)
            return written;
    }
    return {};
}

Result<> DiagnosticsBundle::pack(const QString &stagingDirectory, const QString &name, int archive)
{
    QProcess tar;
    tar.setStandardInputFile(QProcess::nullDevice());
    // The null device keeps QProcess from making a pipe for standard output. The modifier runs in
    // the child after that redirection and puts the archive in its place; the descriptor made by
    // dup2() stays open across exec although the archive's own is close-on-exec.
    tar.setStandardOutputFile(QProcess::nullDevice());
    // The archive goes straight into the file made for it.
    tar.setChildProcessModifier([archive] { ::dup2(archive, STDOUT_FILENO); });
    // --directory keeps the staging path out of the entries' names, --sort=name fixes their order,
    // and "--" ends the options before the folder's name. Standard error stays piped for the
    // failure message.
    tar.start(QStringLiteral("tar"), {QStringLiteral("--create"), QStringLiteral("--gzip"), QStringLiteral("--sort=name"),
                                      QStringLiteral("--file=-"), QStringLiteral("--directory"), stagingDirectory,
                                      QStringLiteral("--"), name});
    const bool finished = tar.waitForFinished(int(Diagnostics::kPackTimeout.count()));
    // False when tar ran past the timeout and also when it could not be started. A running tar is
    // killed and waited for, so it no longer writes to the archive when write() removes it.
    if (!finished) {
        tar.kill();
        tar.waitForFinished();
    }
    // The exit code means something only after a normal exit, so a tar ended by a signal counts as
    // failed whatever its code.
    if (finished && tar.exitStatus() == QProcess::NormalExit && tar.exitCode() == 0)
        return {};
    return Failure{QStringLiteral("tar could not pack the diagnostics: %1")
                           .arg(finished ? QString::fromLocal8Bit(tar.readAllStandardError()).trimmed() : tar.errorString())};
}

QByteArray DiagnosticsBundle::summary(const QDateTime &time) const
{
    // Fixing the offset makes ISODate write it out, as in 14:30:00+02:00; a plain local time would
    // be printed without its zone.
    QString text = QStringLiteral("Tessaro shell diagnostics, %1\n")
                           .arg(time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate));
    text += QStringLiteral("Host: %1\n").arg(QSysInfo::machineHostName());
    text += QStringLiteral("Working copy: %1\n").arg(workingCopy);
    const QString program = QCoreApplication::applicationFilePath();
    text += QStringLiteral("Made by: %1\n").arg(program);

    // The package's program is looked for under the running program's file name, so the two sums
    // further down compare like with like: equal sums mean identical files.
    const QString packageProgram = QDir(packageDirectory).filePath(QFileInfo(program).fileName());
    const QSettings settings(QDir(workingCopy).filePath(QLatin1String(WorkingCopy::kSettingsFile)), QSettings::IniFormat);
    text += QStringLiteral("\nVersions\n");
    text += QStringLiteral("  package: %1\n")
                    .arg(packageDirectory.isEmpty() ? QStringLiteral("unknown")
                                                    : firstLine(QDir(packageDirectory).filePath(QLatin1String(Launcher::kPackageVersionFile))));
    text += QStringLiteral("  package whose program the working copy holds: %1\n")
                    .arg(firstLine(QDir(workingCopy).filePath(QLatin1String(WorkingCopy::kWorkingCopyVersionFile))));
    text += QStringLiteral("  installed by the self-update: %1\n")
                    .arg(settings.value(QLatin1String(Config::kVersion), QStringLiteral("none")).toString());
    text += QStringLiteral("  program: %1, built for %2, update answers %3\n")
                    .arg(QStringLiteral(TESSARO_PROGRAM_VERSION), Config::serviceBaseUrl(),
                         QLatin1String(TESSARO_UPDATE_PUBLIC_KEY).isEmpty() ? QStringLiteral("unsigned")
                                                                             : QStringLiteral("signed"));
    if (QLatin1String(TESSARO_UPDATE_PUBLIC_KEY).isEmpty())
        text += QStringLiteral("  warning: this program takes update answers unsigned (built without UPDATE_PUBLIC_KEY)\n");
    // qVersion() is the library loaded now and QT_VERSION_STR the one compiled against; they
    // differ when Qt was upgraded without a rebuild.
    text += QStringLiteral("  Qt: %1 (built with %2)\n").arg(QLatin1String(qVersion()), QLatin1String(QT_VERSION_STR));
    for (const auto &[label, version] : extraVersions)
        text += QStringLiteral("  %1: %2\n").arg(label, version);
    // A sum that cannot be made puts its reason in the line, and the summary goes on.
    const Result<QByteArray> programSum = Sha256::ofFile(program);
    text += QStringLiteral("  SHA-256 of this program: %1\n").arg(sumOrWhy(programSum));
    // With an empty package directory packageProgram would be a path relative to the current
    // directory, so no sum is taken then.
    if (!packageDirectory.isEmpty())
        text += QStringLiteral("  SHA-256 of the package's program: %1\n").arg(sumOrWhy(Sha256::ofFile(packageProgram)));

    text += QStringLiteral("\nSystem\n");
    text += QStringLiteral("  %1; %2 %3 (%4)\n")
                    .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
                         QSysInfo::currentCpuArchitecture());
    text += QStringLiteral("\nSession\n  user: %1\n").arg(userAndGroups());
    // A variable set to nothing prints as an empty value, distinct from "(unset)".
    for (const char *variable : kSessionVariables) {
        text += QStringLiteral("  %1=%2\n")
                        .arg(QLatin1String(variable),
                             qEnvironmentVariableIsSet(variable) ? qEnvironmentVariable(variable) : QStringLiteral("(unset)"));
    }
    return text.toUtf8();
}

QByteArray DiagnosticsBundle::devices() const
{
    QString text = QStringLiteral("Receipt printer devices found (as the Settings list offers them):\n");
    const QList<PrinterDevices::Device> found = PrinterDevices::present();
    for (const PrinterDevices::Device &device : found)
        text += QStringLiteral("  %1\n    %2\n").arg(device.shownText, deviceState(device.port));
    if (found.isEmpty())
        text += QStringLiteral("  none\n");

    text += QStringLiteral("\nFixed ports of the Settings list:\n");
    for (const char *port : Config::kFixedPorts) {
        const QString path = ReceiptPort::devicePath(QLatin1String(port));
        text += QStringLiteral("  %1 (%2): %3\n").arg(QLatin1String(port), path, deviceState(path));
    }

    const QSettings settings(QDir(workingCopy).filePath(QLatin1String(WorkingCopy::kSettingsFile)), QSettings::IniFormat);
    const QString chosen = settings.value(QLatin1String(Config::kPrinterPort)).toString();
    const bool serial = settings.value(QLatin1String(Config::kUseSerialPort)).toBool();
    // Both values go into one arg() call, which replaces in a single pass, so a percent sign and
    // digit in the stored port name are not taken for a placeholder.
    text += QStringLiteral("\nChosen in settings.ini: %1 (%2)\n")
                    .arg(chosen.isEmpty() ? QStringLiteral("nothing") : chosen,
                         serial ? QStringLiteral("serial mode") : QStringLiteral("printer mode"));
    // The chosen name is treated as a device only in serial mode; in printer mode no device state
    // is looked up for it.
    if (serial && !chosen.isEmpty()) {
        const QString path = ReceiptPort::devicePath(chosen);
        text += QStringLiteral("  %1: %2\n").arg(path, deviceState(path));
    }
    return text.toUtf8();
}

// The print history's rows, newest first: when, which output, what became of each job and why.
// Never what a job printed: receipts carry customers' data. The database is opened read-only, on
// a connection of its own, and only when it is there.
QByteArray DiagnosticsBundle::printHistory() const
{
    const QString path = QDir(workingCopy).filePath(QLatin1String(WorkingCopy::kJobDatabaseFile));
    // A till without a database gets a plain sentence here instead of the error that a read-only
    // open would give.
    if (!QFileInfo(path).isFile())
        return QByteArrayLiteral("No print history.\n");
    QByteArray text = "id  created (UTC)  output  kind  source  state  reason\n";
    // A connection name of its own leaves the program's other connections alone. The inner block
    // ends the lives of the database and query objects before removeDatabase(), which needs them
    // gone.
    const QString connection = QStringLiteral("tessaro-diagnostics-history");
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(path);
        // The busy timeout lets a read wait up to 2 seconds for an output that holds the database
        // locked.
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
        if (!database.open()) {
            text = "The print history could not be read: " + database.lastError().text().toUtf8() + "\n";
        } else {
            QSqlQuery query(database);
            // Rows are read once from first to last, so the driver need not cache those already
            // passed, however long the history is.
            query.setForwardOnly(true);
            if (!query.exec(QStringLiteral("SELECT id, created, output, kind, source, state, reason FROM jobs ORDER BY id DESC"))) {
                text = "The print history could not be read: " + query.lastError().text().toUtf8() + "\n";
            } else {
                while (query.next()) {
                    // The column holds milliseconds since the epoch; ISODate drops the fraction
                    // and marks UTC with Z, so 90500 ends in 00:01:30Z.
                    const QString created = QDateTime::fromMSecsSinceEpoch(query.value(1).toLongLong(), Qt::UTC).toString(Qt::ISODate);
                    // The id fills %1 first and the six texts then go in together, so a reason
                    // that contains something like %3 is printed as it stands.
                    text += QStringLiteral("%1  %2  %3  %4  %5  %6  %7\n")
                                    .arg(query.value(0).toLongLong()).arg(created, query.value(2).toString(), query.value(3).toString(),
                                         query.value(4).toString(), query.value(5).toString(), query.value(6).toString())
                                    .toUtf8();
                }
            }
            // Resets the statement so that it no longer holds the database when the connection is
            // closed.
            query.finish();
            database.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return text;
}
