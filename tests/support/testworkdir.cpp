/*
 * Moves the process into a fresh temporary directory and back, and gives tests access to the files
 * in it. The helpers build paths from the directory itself, not from the current one, so they
 * still work if the code under test changes directory. The current directory belongs to the whole
 * process, so nested objects must go in reverse order of their creation.
 */
#include "testworkdir.h"

#include "update/updateconstants.h"
#include "core/workingcopy.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

TestWorkDir::TestWorkDir()
    : previous(QDir::currentPath())
{
    if (dir.isValid())
        QDir::setCurrent(dir.path());
}

TestWorkDir::~TestWorkDir()
{
    // This runs before the member dir removes the directory, so the process has already left it by
    // then.
    QDir::setCurrent(previous);
}

bool TestWorkDir::isValid() const
{
    // The system reports the current directory with symbolic links resolved, so a temporary path
    // that leads through a link matches only in its canonical form.
    return dir.isValid() && QDir::currentPath() == QFileInfo(dir.path()).canonicalFilePath();
}

QString TestWorkDir::path() const
{
    return dir.path();
}

QString TestWorkDir::filePath(const QString &name) const
{
    return dir.filePath(name);
}

void TestWorkDir::setSetting(const QString &key, const QVariant &value) const
{
    // The store is local to the call: its destructor writes the change out, so the key is in the
    // file on return.
    QSettings settings(filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    settings.setValue(key, value);
}

void TestWorkDir::writeSettingsFile(const QByteArray &content) const
{
    writeFile(QStringLiteral("settings.ini"), content);
}

QByteArray TestWorkDir::settingsFile() const
{
    return readFile(QStringLiteral("settings.ini"));
}

void TestWorkDir::writeFile(const QString &name, const QByteArray &content) const
{
    const QString target = filePath(name);
    // Makes the parent directories, so name may hold a relative path such as a/b.txt.
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

QByteArray TestWorkDir::readFile(const QString &name) const
{
    QFile file(filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList TestWorkDir::entriesBesidesOwn() const
{
    QStringList entries = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    entries.removeAll(QStringLiteral("settings.ini"));
    entries.removeAll(QLatin1String(WorkingCopy::kWebProfileDirectory));
    // Matches by prefix, so files named after the database with something appended are left out
    // too.
    entries.removeIf([](const QString &entry) { return entry.startsWith(QLatin1String(WorkingCopy::kJobDatabaseFile)); });
    return entries;
}

QMap<QString, QByteArray> TestWorkDir::snapshot() const
{
    QMap<QString, QByteArray> entries;
    const QDir base(dir.path());
    // The System filter adds sockets and broken links, which the walk would otherwise pass over.
    QDirIterator walk(dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo entry = walk.nextFileInfo();
        QByteArray content = "<dir>";
        if (!entry.isDir()) {
            QFile file(entry.filePath());
            // The marker tells a file that cannot be read from an empty one.
            content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        }
        entries.insert(base.relativeFilePath(entry.filePath()), content);
    }
    return entries;
}
