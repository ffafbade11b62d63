/*
 * Checks which program and arguments settingsPanelCommand() picks for a settings panel, given the
 * session's desktop names and a lookup for installed programs. command_data() supplies the cases
 * and command() runs once for each row. The lookup answers from the row's own list, so the result
 * does not depend on what the test machine has installed.
 */
#include "bluetooth/sheet/SettingsPanels.h"

#include <QTest>

// Lets the enum travel inside a QVariant, which is how addColumn() and QFETCH pass it between the
// two methods.
Q_DECLARE_METATYPE(SettingsPanel)

class TestSettingsPanels : public QObject
{
    Q_OBJECT

private slots:
    void command_data()
    {
        QTest::addColumn<SettingsPanel>("panel");
        QTest::addColumn<QStringList>("desktops");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("expected"); // program, then arguments; empty: no panel

        const QStringList gnome{"gnome-control-center"};
        const QStringList kde{"systemsettings5"};
        QTest::newRow("gnome wifi") << SettingsPanel::wifi << QStringList{"GNOME"} << gnome
                                    << QStringList{"/usr/bin/gnome-control-center", "wifi"};
        // GNOME stands second here, and the result must be the same as when it stands alone.
        QTest::newRow("ubuntu session") << SettingsPanel::wifi << QStringList{"ubuntu", "GNOME"} << gnome
                                        << QStringList{"/usr/bin/gnome-control-center", "wifi"};
        QTest::newRow("gnome without its settings") << SettingsPanel::wifi << QStringList{"GNOME"} << QStringList{}
                                                    << QStringList{};
        // The two KDE rows differ only in which binary is installed: the program follows that, the
        // module name stays the same.
        QTest::newRow("kde wifi, older binary") << SettingsPanel::wifi << QStringList{"KDE"} << kde
                                                << QStringList{"/usr/bin/systemsettings5", "kcm_networkmanagement"};
        QTest::newRow("kde wifi") << SettingsPanel::wifi << QStringList{"KDE"} << QStringList{"systemsettings"}
                                  << QStringList{"/usr/bin/systemsettings", "kcm_networkmanagement"};
        QTest::newRow("cinnamon wifi") << SettingsPanel::wifi << QStringList{"X-Cinnamon"}
                                       << QStringList{"cinnamon-settings"}
                                       << QStringList{"/usr/bin/cinnamon-settings", "network"};
        QTest::newRow("unknown desktop") << SettingsPanel::wifi << QStringList{"sway"} << gnome << QStringList{};
        QTest::newRow("no desktop") << SettingsPanel::wifi << QStringList{} << gnome << QStringList{};
        // The desktop name only picks from known programs: it never becomes a program or an argument.
        QTest::newRow("hostile desktop name") << SettingsPanel::wifi << QStringList{"gnome; rm -rf ~"} << gnome
                                              << QStringList{};
    }

    void command()
    {
        QFETCH(SettingsPanel, panel);
        QFETCH(QStringList, desktops);
        QFETCH(QStringList, installed);
        QFETCH(QStringList, expected);

        // An uninstalled name gives an empty string, as QStandardPaths::findExecutable() does.
        const auto command = settingsPanelCommand(panel, desktops, [&](const QString &name) {
            return installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
        });
        // Must return here: below, first() needs a non-empty list and command is dereferenced.
        if (expected.isEmpty()) {
            QVERIFY(!command);
            return;
        }
        QVERIFY(command);
        QCOMPARE(command->program, expected.first());
        // For {"/usr/bin/systemsettings", "kcm_networkmanagement"} the program is the first entry
        // and the arguments are {"kcm_networkmanagement"}.
        QCOMPARE(command->arguments, expected.mid(1));
    }
};

QTEST_GUILESS_MAIN(TestSettingsPanels)
#include "tst_settingspanels.moc"
