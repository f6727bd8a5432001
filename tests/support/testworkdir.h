#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

// A fresh temporary directory that is the process's working directory while the object lives,
// so that settings.ini, report.pdf and update files of the code under test land in it.
class TestWorkDir final
{
public:
    TestWorkDir();
    ~TestWorkDir();

    bool isValid() const;
    QString path() const;
    QString filePath(const QString &name) const;

    // Writes one key of settings.ini through the settings store, as the product would.
    void setSetting(const QString &key, const QVariant &value) const;
    // Replaces settings.ini with exactly these bytes.
    void writeSettingsFile(const QByteArray &content) const;
    // settings.ini as it is on disk; empty when there is none.
    QByteArray settingsFile() const;

    void writeFile(const QString &name, const QByteArray &content) const;
    QByteArray readFile(const QString &name) const;

    // The names at the top of the directory that the code under test left, hidden ones included:
    // all but settings.ini, the window's web profile and the outputs' job database.
    QStringList entriesBesidesOwn() const;

    // Every entry below the directory, hidden ones included, by relative path: a file with its
    // content, a directory as "<dir>".
    QMap<QString, QByteArray> snapshot() const;

private:
    QTemporaryDir dir;
    QString previous;
};
