#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// Copies a text to the clipboard and shows "Copied" for a while. Every copy schedules its own
// reset; a later copy does not cancel an earlier one.
class CopyFeedback : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged FINAL)
    Q_PROPERTY(int durationMs READ durationMs WRITE setDurationMs NOTIFY durationMsChanged FINAL)

public:
    static constexpr int kDefaultDurationMs = 1500;

    using QObject::QObject;

    bool copied() const { return m_copied; }
    int durationMs() const { return m_durationMs; }
    void setDurationMs(int ms);

    // Clipboard only, no feedback.
    Q_INVOKABLE static void copyText(const QString &text);
    // Clipboard, then "Copied" until this copy's reset.
    Q_INVOKABLE void copy(const QString &text);

signals:
    void copiedChanged();
    void durationMsChanged();

private:
    void setCopied(bool copied);

    bool m_copied = false;
    int m_durationMs = kDefaultDurationMs;
};
