#include "support/CopyFeedback.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

void CopyFeedback::setDurationMs(int ms)
{
    if (ms == m_durationMs || ms < 0)
        return;
    m_durationMs = ms;
    emit durationMsChanged();
}

void CopyFeedback::copyText(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
}

void CopyFeedback::copy(const QString &text)
{
    copyText(text);
    setCopied(true);
    // Bound to this object: a page closed before the reset takes its timers with it.
    QTimer::singleShot(m_durationMs, this, [this] { setCopied(false); });
}

void CopyFeedback::setCopied(bool copied)
{
    if (m_copied == copied)
        return;
    m_copied = copied;
    emit copiedChanged();
}
