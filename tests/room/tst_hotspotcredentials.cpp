/*
 * Checks how hotspot credentials are validated, stored and read back, using an in-memory secret
 * store and QSettings. The name lives in the hotspotSSID setting while the password sits in the
 * store under a service and name pair, so a load needs both halves. Loading answers through a
 * callback once the event loop runs, which is why the tests either wait for the answer or spin the
 * loop to show that none comes.
 */
#include <QtTest>

#include "platform/SecretStore.h"
#include "room/HotspotCredentials.h"

namespace {
// Turns the callback-style load into a plain return value by running the event loop until the
// callback sets the flag or five seconds pass. The separate flag is needed because an empty result
// is a valid answer and could not be told from no answer.
std::optional<HotspotCredentials> loadNow(SecretStore &store, QObject *context)
{
    bool done = false;
    std::optional<HotspotCredentials> result;
    HotspotCredentials::load(store, context, [&](std::optional<HotspotCredentials> c) {
        result = c;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 5000))
        qWarning("load never answered");
    return result;
}

const QString kService = QStringLiteral("com.tandemleaf.mac.hotspot");
} // namespace

class TestHotspotCredentials : public QObject
{
    Q_OBJECT
private slots:
    void init() { QSettings().clear(); }

    void validate_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        const QString ok = QStringLiteral("password");
        const QString emoji = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one family, 8 units
        QTest::newRow("blank name") << " \n\t " << ok << "Enter the hotspot name.";
        QTest::newRow("32 characters") << QString(32, QLatin1Char('n')) << ok << "";
        // Both fields are wrong here and the message is about the name, which pins that the name
        // is judged before the password.
        QTest::newRow("33 characters, bad password too")
            << QString(33, QLatin1Char('n')) << "short" << "The hotspot name can be at most 32 characters.";
        QTest::newRow("name trimmed before counting") << "  " + QString(32, QLatin1Char('n')) + "\n" << ok << "";
        // The family is 8 UTF-16 units long, so this name has 256 units and still passes, as the
        // limit counts graphemes.
        QTest::newRow("32 emoji graphemes") << emoji.repeated(32) << ok << "";
        QTest::newRow("33 emoji graphemes")
            << emoji.repeated(33) << ok << "The hotspot name can be at most 32 characters.";
        QTest::newRow("7 characters") << "Phone" << "1234567" << "The password must be at least 8 characters.";
        // Blanks count as password characters; unlike the name, the password is not trimmed.
        QTest::newRow("8 blanks") << "Phone" << "        " << "";
        QTest::newRow("7 emoji are 7 characters")
            << "Phone" << emoji.repeated(7) << "The password must be at least 8 characters.";
        QTest::newRow("63 characters") << "Phone" << QString(63, QLatin1Char('p')) << "";
        QTest::newRow("64 characters")
            << "Phone" << QString(64, QLatin1Char('p')) << "The password can be at most 63 characters.";
    }
    void validate()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QCOMPARE(HotspotCredentials::validate(name, password).value_or(QString()), message);
    }

    void saveLoadClear()
    {
        InMemorySecretStore store;
        QObject context;
        QCOMPARE(loadNow(store, &context), std::nullopt);

        HotspotCredentials::save(store, QStringLiteral("  Studio \n"), QStringLiteral("first pass"));
        QCOMPARE(QSettings().value("hotspotSSID").toString(), QStringLiteral("Studio"));
        QCOMPARE(loadNow(store, &context), (HotspotCredentials{"Studio", "first pass"}));
        QCOMPARE(store.labels.value({kService, "Studio"}), QStringLiteral("Tandemleaf for Mac hotspot"));

        // A new name replaces the old secret; only one stays.
        HotspotCredentials::save(store, QStringLiteral("Loft"), QStringLiteral("second pass"));
        QCOMPARE(store.secrets.size(), 1);
        QVERIFY(store.secrets.contains({kService, "Loft"}));
        QCOMPARE(loadNow(store, &context), (HotspotCredentials{"Loft", "second pass"}));

        HotspotCredentials::clear(store);
        QVERIFY(store.secrets.isEmpty());
        QVERIFY(!QSettings().contains("hotspotSSID"));
        QCOMPARE(loadNow(store, &context), std::nullopt);
    }

    void missingOrUnreadableSecretLoadsNothing()
    {
        InMemorySecretStore store;
        QObject context;
        QSettings().setValue("hotspotSSID", "Studio");
        QCOMPARE(loadNow(store, &context), std::nullopt);
        // The bytes 0xFF and 0xFE occur in no valid UTF-8, so the secret is present but cannot
        // become a password text.
        store.secrets.insert({kService, "Studio"}, QByteArray("\xff\xfe bad", 6));
        QCOMPARE(loadNow(store, &context), std::nullopt);
    }

    void laterSaveOrClearWinsOverPendingLoad()
    {
        InMemorySecretStore store;
        QObject context;
        HotspotCredentials::save(store, QStringLiteral("Studio"), QStringLiteral("old password"));

        int answers = 0;
        HotspotCredentials::load(store, &context, [&](auto) { ++answers; });
        // Saving under the same name still outdates the load before it; a matching name must not
        // let the old password be reported.
        HotspotCredentials::save(store, QStringLiteral("Studio"), QStringLiteral("new password"));
        HotspotCredentials::load(store, &context, [&](auto) { ++answers; });
        HotspotCredentials::clear(store);
        // Gives late callbacks a chance to arrive; without running the loop the count would be
        // zero for the wrong reason.
        QTest::qWait(50);
        QCOMPARE(answers, 0);

        // A load whose context is gone never answers.
        HotspotCredentials::save(store, QStringLiteral("Studio"), QStringLiteral("password"));
        auto *gone = new QObject;
        HotspotCredentials::load(store, gone, [&](auto) { ++answers; });
        delete gone;
        QTest::qWait(50);
        QCOMPARE(answers, 0);
    }
};

QTEST_GUILESS_MAIN(TestHotspotCredentials)
#include "tst_hotspotcredentials.moc"
