#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <utility>

#include "support/CopyFeedback.h"

// State and logic of the contact page: topic, reply address, subject and message, their
// validation, and the support e-mail handed to the mail application as a mailto URL.
class ContactForm : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList topics READ topics CONSTANT FINAL)
    Q_PROPERTY(QString topic READ topic WRITE selectTopic NOTIFY topicChanged FINAL)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY inputChanged FINAL)
    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY inputChanged FINAL)
    Q_PROPERTY(QString message READ message WRITE limitMessage NOTIFY inputChanged FINAL)
    Q_PROPERTY(int messageLength READ messageLength NOTIFY inputChanged FINAL)
    Q_PROPERTY(bool valid READ isValid NOTIFY inputChanged FINAL)
    Q_PROPERTY(bool showValidation READ showValidation NOTIFY showValidationChanged FINAL)
    Q_PROPERTY(bool emailError READ emailError NOTIFY validationChanged FINAL)
    Q_PROPERTY(bool messageError READ messageError NOTIFY validationChanged FINAL)
    Q_PROPERTY(bool mailUnavailable READ mailUnavailable WRITE setMailUnavailable NOTIFY mailUnavailableChanged FINAL)
    // The alert's message: no mail application, or a mail too long to hand over.
    Q_PROPERTY(QString mailAlertText READ mailAlertText NOTIFY mailUnavailableChanged FINAL)
    Q_PROPERTY(CopyFeedback *emailCopy READ emailCopy CONSTANT FINAL)

public:
    static constexpr int kMessageLimit = 2000;
    // The mailto address reaches the mail application as one command-line argument, which Linux
    // caps at 128 KiB (MAX_ARG_STRLEN); the opener scripts pass it on, so stay well below.
    static constexpr qsizetype kMaxMailUrlBytes = 100 * 1024;

    explicit ContactForm(QObject *parent = nullptr);

    // The topics in chip order; each is its own chip title and subject text.
    static QStringList topics();
    static QString topicSymbol(const QString &topic);

    QString topic() const { return m_topic; }
    QString email() const { return m_email; }
    QString subject() const { return m_subject; }
    QString message() const { return m_message; }
    int messageLength() const;
    bool isValid() const;
    bool showValidation() const { return m_showValidation; }
    bool emailError() const;
    bool messageError() const;
    bool mailUnavailable() const { return m_mailUnavailable; }
    QString mailAlertText() const;
    CopyFeedback *emailCopy() const { return m_emailCopy; }

    // An unknown topic is ignored.
    void selectTopic(const QString &topic);
    void setEmail(const QString &email);
    void setSubject(const QString &subject);
    // Takes the new message, cut to its first 2000 characters.
    void limitMessage(const QString &text);
    // For the editor, given its new text: [start, end) to take out of it so that it keeps the
    // limit, or an empty range. What goes is the end of what was just typed or pasted, so the
    // rest of the message and the cursor stay where they are.
    Q_INVOKABLE QList<int> excessRange(const QString &text) const;
    void setMailUnavailable(bool unavailable);

    // The Send Message action: shows the errors, or composes the mail and opens it.
    Q_INVOKABLE void send();
    Q_INVOKABLE void copyEmail();
    Q_INVOKABLE void copyEmailFromAlert();
    Q_INVOKABLE void openWebsite();
    Q_INVOKABLE static QString symbolFor(const QString &topic) { return topicSymbol(topic); }

    // Pure pieces, public for tests.
    static QString trimmed(const QString &text);
    static bool isValidReplyAddress(const QString &trimmedAddress);
    static bool isValidInput(const QString &email, const QString &message);
    static int graphemeCount(const QString &text);
    static QString firstGraphemes(const QString &text, int count);
    // [start, end) of `after` that keeps it within `limit` characters, taken from what `before`
    // became `after` by; the tail when the text was over the limit already.
    static std::pair<qsizetype, qsizetype> excessRange(const QString &before, const QString &after, int limit);
    static bool fitsCommandLine(const QUrl &mailUrl);
    static QString composeSubject(const QString &topic, const QString &subject);
    static QString composeBody(const QString &message, const QString &email, const QString &versionLine);
    // Every character outside the RFC 3986 unreserved set is percent-encoded (UTF-8).
    static QString encodeQueryValue(const QString &value);
    // mailto:<address>?subject=...&body=... ; the address is taken literally.
    static QUrl mailtoUrl(const QString &address, const QString &subject, const QString &body);
    // "6.1.0-18-amd64" -> "6.1.0"; missing numbers are 0.
    static QString kernelVersion(const QString &release);
    static QString versionLine(const QString &version, const QString &build, const QString &kernelRelease);
    // The version line of this build on this machine.
    static QString versionLine();
    // "No mail app is set up on this Mac. ..." or the too-long text, naming `address`.
    static QString noMailAppText(const QString &address);
    static QString tooLongText(const QString &address);

signals:
    void topicChanged();
    void inputChanged();
    void showValidationChanged();
    void validationChanged();
    void mailUnavailableChanged();

private:
    void failMail(bool tooLong);

    QString m_topic;
    QString m_email;
    QString m_subject;
    QString m_message;
    bool m_showValidation = false;
    bool m_mailUnavailable = false;
    bool m_tooLong = false;
    bool m_sending = false;
    CopyFeedback *m_emailCopy;
};
