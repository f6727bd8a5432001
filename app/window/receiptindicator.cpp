/*
 * Draws the last receipt's status and, beside it, a count of jobs that need a look. The two parts
 * are set separately, by showStatus() and showAttention(), and share one rule: the widget is
 * visible while either has something to show. The stored status is what lets showAttention()
 * decide this.
 */
#include "receiptindicator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>

namespace {

constexpr int kIconSizePx = 16;

// Failed leaves the switch for the critical icon, which also serves a value that has no case.
QStyle::StandardPixmap iconFor(ReceiptStatus::Level level)
{
    switch (level) {
    case ReceiptStatus::Level::Printing:
        return QStyle::SP_BrowserReload;
    case ReceiptStatus::Level::Sent:
        return QStyle::SP_DialogApplyButton;
    case ReceiptStatus::Level::Warning:
        return QStyle::SP_MessageBoxWarning;
    case ReceiptStatus::Level::Failed:
        break;
    }
    return QStyle::SP_MessageBoxCritical;
}

} // namespace

ReceiptIndicator::ReceiptIndicator(QWidget *parent)
    : QWidget(parent)
    , icon(new QLabel(this))
    , text(new QLabel(this))
    , attention(new QLabel(this))
{
    setObjectName(QStringLiteral("receiptIndicator"));
    icon->setObjectName(QStringLiteral("lblReceiptIcon"));
    text->setObjectName(QStringLiteral("lblReceiptText"));
    icon->setFixedSize(kIconSizePx, kIconSizePx);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 6, 0);
    layout->setSpacing(4);
    layout->addWidget(icon);
    layout->addWidget(text);
    attention->setObjectName(QStringLiteral("lblOutputsAttention"));
    attention->setStyleSheet(QStringLiteral("color: #b00020;"));
    attention->hide();
    layout->addWidget(attention);
    // Neither part has anything to show yet; showStatus() or showAttention() brings the widget up.
    hide();
}

void ReceiptIndicator::showStatus(const ReceiptStatus &status)
{
    shown = status;
    icon->setPixmap(style()->standardIcon(iconFor(status.level), nullptr, this).pixmap(kIconSizePx, kIconSizePx));
    text->setText(status.text);
    // The labels pass the tooltip on: the whole indicator shows it.
    setToolTip(status.toolTip());
    show();
}

const ReceiptStatus &ReceiptIndicator::status() const
{
    return shown;
}

void ReceiptIndicator::showAttention(int count)
{
    attention->setText(count > 0 ? QStringLiteral("Ispisi za provjeru: %1").arg(count) : QString());
    attention->setToolTip(QStringLiteral("Poslovi koji nisu ispisani ili su zadržani: pogledajte Povijest ispisa."));
    attention->setVisible(count > 0);
    // A count of 0 hides the widget only before the first receipt: with a status text present it
    // stays, without the red label.
    setVisible(count > 0 || !shown.text.isEmpty());
}
