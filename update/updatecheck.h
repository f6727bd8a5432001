#pragma once

#include "answersignature.h"
#include "updatefile.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;

// Asks the service whether a newer version is on offer and reads its answer: the request, the
// verdict, the signature and the manifest. It only reports; the Updates dialog shows what it
// finds.
class UpdateCheck final : public QObject
{
    Q_OBJECT

public:
    enum class Outcome { Pending, Failed, UpToDate, UpdateOffered };

    // networkManager carries the requests and must outlive the check. publicKey: the key the
    // answers must be signed with (see AnswerSignature).
    UpdateCheck(QNetworkAccessManager *networkManager, const QByteArray &publicKey, QObject *parent = nullptr);
    ~UpdateCheck() override;

    // Sends the request to checkForNewVersionUrl (or the service's default) with "1" appended.
    // finished() follows.
    void start();
    // Drops the request under way; nothing is reported from here on.
    void stop();

    Outcome outcome() const { return result; }
    // Failed: why, in a few words.
    QString failure() const { return failureText; }
    // UpdateOffered: the files to install and the version they make up, to be recorded once
    // they are all installed. A newer version without files is recorded at once and counts as
    // up to date, as there is nothing to install.
    UpdateFileList files() const { return offeredFiles; }
    double offeredVersion() const { return version; }
    // The address asked.
    QUrl url() const { return checkUrl; }

signals:
    // Progress of the answer's transfer.
    void downloadProgress(qint64 bytesRead, qint64 totalBytes);
    // TLS errors of the request; they are never ignored, so the attempt fails.
    void sslErrors(const QList<QSslError> &errors);
    // The check has its outcome.
    void finished();

private:
    void send();
    void answered();
    void judge(QNetworkReply *reply);
    UpdateFileList parseUpdateResponse(const QString &text);

    QNetworkAccessManager *networkManager = nullptr;
    AnswerSignature signature;
    QPointer<QNetworkReply> reply;
    QUrl checkUrl;
    std::chrono::milliseconds timeout{0};

    Outcome result = Outcome::Pending;
    QString failureText;
    UpdateFileList offeredFiles;
    double version = 0;
};
