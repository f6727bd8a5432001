#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUrl>

// Takes the desktop's place in the test process: records every file the code under test asks
// the desktop to open, with the file's bytes at that moment. Active while the object lives.
class RecordingOpener final : public QObject
{
    Q_OBJECT

public:
    struct Opened
    {
        QUrl url;
        QByteArray content;
    };

    RecordingOpener();
    ~RecordingOpener() override;

    QList<Opened> opened;

public slots:
    void openUrl(const QUrl &url);
};
