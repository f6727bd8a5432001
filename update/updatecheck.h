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
class QTimer;

// Asks the service whether a newer version is on offer and reads its answer: the request, the
// verdict, the signature and the manifest. It only reports; the Updates dialog shows what it
// finds. After a failure that time may mend (no network, no answer in time, a 502, 503 or 504
// answer) it asks again by itself, 1 s later at first and then at longer intervals up to 30 s,
// until an answer comes or it is stopped; a refused signature or a malformed answer is final.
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
    // Drops the request under way and any further attempt; nothing is reported from here on.
    void stop();

    Outcome outcome() const { return result; }
    // Failed: why, in a few words.
    QString failure() const { return failureText; }
    // Failed: another attempt follows by itself.
    bool willRetry() const;
    // UpdateOffered: the files to install and the version they make up, to be recorded once
    // they are all installed. A newer version without files is recorded at once and counts as
    // up to date, as there is nothing to install.
    UpdateFileList files() const { return offeredFiles; }
    double offeredVersion() const { return version; }
    // The address asked.
    QUrl url() const { return checkUrl; }

    // The pause before attempt number failures + 1, after `failures` attempts in a row failed
    // for a reason time may mend: 1 s, then twice as long each time, at most 30 s.
    static std::chrono::milliseconds retryDelay(int failures);

signals:
    // Progress of the answer's transfer.
    void downloadProgress(qint64 bytesRead, qint64 totalBytes);
    // TLS errors of the request; they are never ignored, so the attempt fails.
    void sslErrors(const QList<QSslError> &errors);
    // An attempt has its outcome. After a failure that is retried it comes again with the
    // outcome of a later attempt.
    void finished();

private:
    void send();
    void answered();
    void judge(QNetworkReply *reply);
    UpdateFileList parseUpdateResponse(const QString &text);

    QNetworkAccessManager *networkManager = nullptr;
    AnswerSignature signature;
    QPointer<QNetworkReply> reply;
    QTimer *retryTimer = nullptr;
    QUrl checkUrl;
    std::chrono::milliseconds timeout{0};
    int failures = 0;
    bool retryable = false;

    Outcome result = Outcome::Pending;
    QString failureText;
    UpdateFileList offeredFiles;
    double version = 0;
};
