/*
 * Offers the palette to QML as one shared object whose colour properties follow the current
 * appearance. Each themed getter passes its role to current, which adds the dark flag and calls
 * the static resolve; color skips that flag and lets the caller name the appearance. A single
 * changed signal serves the themed properties, because a switch of appearance affects them
 * together. C++ and QML reach the same object, through instance and create.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// Every colour the screens draw with, each with a light and a dark value; the values switch
// live with Appearance.dark.
class AppPalette : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    // The product's own colours.
    Q_PROPERTY(QColor inkColor READ inkColor NOTIFY changed)
    Q_PROPERTY(QColor brandColor READ brandColor NOTIFY changed)
    Q_PROPERTY(QColor surfaceColor READ surfaceColor NOTIFY changed)
    Q_PROPERTY(QColor backgroundTop READ backgroundTop NOTIFY changed)
    Q_PROPERTY(QColor backgroundBottom READ backgroundBottom NOTIFY changed)
    // The desktop's label styles and backgrounds.
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY changed)
    Q_PROPERTY(QColor quaternary READ quaternary NOTIFY changed)
    Q_PROPERTY(QColor separator READ separator NOTIFY changed)
    Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY changed)
    Q_PROPERTY(QColor textBackground READ textBackground NOTIFY changed)
    Q_PROPERTY(QColor controlBackground READ controlBackground NOTIFY changed)
    Q_PROPERTY(QColor barBackground READ barBackground NOTIFY changed)
    // Named colours.
    Q_PROPERTY(QColor red READ red NOTIFY changed)
    Q_PROPERTY(QColor orange READ orange NOTIFY changed)
    Q_PROPERTY(QColor yellow READ yellow NOTIFY changed)
    Q_PROPERTY(QColor green READ green NOTIFY changed)
    Q_PROPERTY(QColor blue READ blue NOTIFY changed)
    Q_PROPERTY(QColor pink READ pink NOTIFY changed)
    Q_PROPERTY(QColor indigo READ indigo NOTIFY changed)
    Q_PROPERTY(QColor teal READ teal NOTIFY changed)
    Q_PROPERTY(QColor white READ white CONSTANT)
    Q_PROPERTY(QColor black READ black CONSTANT)

public:
    // The numbers are positions in the colour table, so the order here and there must match.
    // Inserting a role in the middle without moving the table's entries would shift the colour of
    // every role after it.
    enum Role {
        Ink,
        Brand,
        Surface,
        BackgroundTop,
        BackgroundBottom,
        // The four label roles are black in light and white in dark at falling opacity, from 0.85
        // down to 0.10, so they take on some of whatever lies behind them.
        PrimaryLabel,
        SecondaryLabel,
        TertiaryLabel,
        QuaternaryLabel,
        // Has the same two values as QuaternaryLabel but an entry of its own, so either can change
        // alone.
        Separator,
        WindowBackground,
        TextBackground,
        ControlBackground,
        // Slightly see-through, with an opacity of 0.92 in both appearances.
        BarBackground,
        Red,
        Orange,
        Yellow,
        Green,
        Blue,
        Pink,
        Indigo,
        Teal,
        // Not a colour: it sizes the table and is the upper bound that resolve checks, so it must
        // stay last.
        RoleCount
    };
    Q_ENUM(Role)

    static AppPalette *instance();
    // The QML engine calls this to get the singleton. The constructor cannot be called without a
    // parent, so the engine has no default constructor to use instead.
    static AppPalette *create(QQmlEngine *, QJSEngine *);

    // The value of a role in the light or the dark appearance.
    static QColor resolve(Role role, bool dark);
    // The same for QML, for what is drawn on a surface that keeps one appearance (the white code card).
    Q_INVOKABLE static QColor color(AppPalette::Role role, bool dark) { return resolve(role, dark); }

    bool dark() const;
    QColor inkColor() const { return current(Ink); }
    QColor brandColor() const { return current(Brand); }
    QColor surfaceColor() const { return current(Surface); }
    QColor backgroundTop() const { return current(BackgroundTop); }
    QColor backgroundBottom() const { return current(BackgroundBottom); }
    QColor primary() const { return current(PrimaryLabel); }
    QColor secondary() const { return current(SecondaryLabel); }
    QColor tertiary() const { return current(TertiaryLabel); }
    QColor quaternary() const { return current(QuaternaryLabel); }
    QColor separator() const { return current(Separator); }
    QColor windowBackground() const { return current(WindowBackground); }
    QColor textBackground() const { return current(TextBackground); }
    QColor controlBackground() const { return current(ControlBackground); }
    QColor barBackground() const { return current(BarBackground); }
    QColor red() const { return current(Red); }
    QColor orange() const { return current(Orange); }
    QColor yellow() const { return current(Yellow); }
    QColor green() const { return current(Green); }
    QColor blue() const { return current(Blue); }
    QColor pink() const { return current(Pink); }
    QColor indigo() const { return current(Indigo); }
    QColor teal() const { return current(Teal); }
    // White and black are the same in both appearances, which is why their properties are CONSTANT
    // and need no signal.
    static QColor white() { return QColor(255, 255, 255); }
    static QColor black() { return QColor(0, 0, 0); }

signals:
    // Must be emitted after the dark flag has its new value, as bindings read the colours again in
    // response.
    void changed();

private:
    explicit AppPalette(QObject *parent);
    // Reads the flag afresh on each call, so there is no cached colour to go stale.
    QColor current(Role role) const { return resolve(role, dark()); }
};
