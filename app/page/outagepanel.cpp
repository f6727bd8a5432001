/*
 * Lays out one centred column of labels with a button below them and fills it from an OutageRetry.
 * The constructor sets the texts that stay the same; refresh() pulls the ones that vary. The panel
 * does not listen to the retry's changed() itself, so its owner has to call refresh() for the
 * countdown to move. A click goes straight to the retry and shows here only with the next
 * refresh().
 */
#include "outagepanel.h"

#include "app/appconstants.h"
#include "outageretry.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The address and the reason come from outside: shown as plain text, never as markup.
QLabel *plainLabel(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

OutagePanel::OutagePanel(OutageRetry *retry, QWidget *parent)
    : QWidget(parent)
    , retry(retry)
{
    setObjectName(QStringLiteral("outagePanel"));
    QLabel *heading = plainLabel(QStringLiteral("lblOutageHeading"), this);
    heading->setText(QString::fromUtf8(App::kOutageHeading));
    QFont headingFont = heading->font();
    // Relative to the inherited font, so a 10 pt default gives an 18 pt heading.
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.8);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    address = plainLabel(QStringLiteral("lblOutageAddress"), this);
    reason = plainLabel(QStringLiteral("lblOutageReason"), this);
    formMayBeLost = plainLabel(QStringLiteral("lblOutageFormMayBeLost"), this);
    formMayBeLost->setText(QString::fromUtf8(App::kOutageFormMayBeLost));
    QFont warningFont = formMayBeLost->font();
    warningFont.setBold(true);
    formMayBeLost->setFont(warningFont);
    countdown = plainLabel(QStringLiteral("lblOutageCountdown"), this);
    // Keeps its place while an attempt is under way and it says nothing.
    countdown->setMinimumHeight(countdown->fontMetrics().height());
    retryNow = new QPushButton(QString::fromUtf8(App::kOutageRetryNow), this);
    retryNow->setObjectName(QStringLiteral("btnOutageRetryNow"));
    connect(retryNow, &QPushButton::clicked, retry, &OutageRetry::retryNow);

    auto *layout = new QVBoxLayout(this);
    // With the stretch of 3 at the end, spare height is split 2 to 3: of 100 spare pixels 40 go
    // above the column and 60 below.
    layout->addStretch(2);
    layout->addWidget(heading);
    layout->addSpacing(12);
    layout->addWidget(formMayBeLost);
    layout->addWidget(address);
    layout->addWidget(reason);
    layout->addSpacing(12);
    layout->addWidget(countdown);
    layout->addWidget(retryNow, 0, Qt::AlignHCenter);
    layout->addStretch(3);
}

void OutagePanel::refresh()
{
    address->setText(retry->address().toDisplayString(QUrl::RemovePassword));
    reason->setText(retry->reason());
    formMayBeLost->setVisible(retry->formMayBeLost());
    // Zero also stands for no outage and for a stopped timer; the text is then empty.
    const int seconds = retry->secondsToNextAttempt();
    // While an attempt is under way there is nothing to count down.
    countdown->setText(seconds > 0 ? QString::fromUtf8(App::kOutageRetryIn).arg(seconds) : QString());
}
