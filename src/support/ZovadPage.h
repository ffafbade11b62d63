#pragma once

#include "support/CopyFeedback.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The actions of the zovad-with-friends page for its link and message.
class ZovadPage : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString link READ link WRITE setLink NOTIFY linkChanged FINAL)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged FINAL)
    Q_PROPERTY(QString displayLink READ displayLink NOTIFY linkChanged FINAL)
    Q_PROPERTY(CopyFeedback *linkCopy READ linkCopy CONSTANT FINAL)
    // The mail application could not take the link: the page shows the "Couldn’t open Mail" alert,
    // which offers to copy the link instead.
    Q_PROPERTY(bool mailUnavailable READ mailUnavailable WRITE setMailUnavailable NOTIFY mailUnavailableChanged FINAL)
    Q_PROPERTY(QString mailAlertText READ mailAlertText CONSTANT FINAL)

public:
    static inline const QString kSubject = QStringLiteral("Tandemleaf: Pellisor");

    explicit ZovadPage(QObject *parent = nullptr);

    QString link() const { return m_link; }
    void setLink(const QString &link);
    QString message() const { return m_message; }
    void setMessage(const QString &message);
    // The address without "https://".
    QString displayLink() const;
    CopyFeedback *linkCopy() const { return m_copy; }
    bool mailUnavailable() const { return m_mailUnavailable; }
    void setMailUnavailable(bool unavailable);
    QString mailAlertText() const;

    // The full address, scheme included, to the clipboard, with "Copied" feedback.
    Q_INVOKABLE void copyLink();
    // A new mail with the subject and the message followed by the link; sets mailUnavailable
    // when no mail application takes it.
    Q_INVOKABLE void emailLink();
    Q_INVOKABLE void openPage();

    // mailto:?subject=...&body=<message> <link>
    static QUrl shareMailUrl(const QString &message, const QString &link);

signals:
    void linkChanged();
    void messageChanged();
    void mailUnavailableChanged();

private:
    QString m_link;
    QString m_message;
    CopyFeedback *m_copy;
    bool m_mailUnavailable = false;
};
