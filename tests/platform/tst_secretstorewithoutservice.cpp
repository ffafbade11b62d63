#include <QtTest>

#include "platform/SecretStore.h"

// The secret store on a desktop without a Secret Service: the session bus this test gets leads nowhere, as on
// a minimal desktop with no keyring running.
class TestSecretStoreWithoutService : public QObject
{
    Q_OBJECT

private slots:
    void writeIsReportedRefused()
    {
        KeychainSecretStore store;
        QObject context;
        std::optional<bool> stored;
        store.write(QStringLiteral("com.tandemleaf.test"), QStringLiteral("Studio"), QByteArray("password1"),
                    QStringLiteral("Test item"), &context, [&](bool answer) { stored = answer; });
        QTRY_VERIFY_WITH_TIMEOUT(stored.has_value(), 30000);
        QCOMPARE(*stored, false);
    }

    void answerNeverReachesAContextThatIsGone()
    {
        KeychainSecretStore store;
        auto *context = new QObject;
        bool answered = false;
        store.write(QStringLiteral("com.tandemleaf.test"), QStringLiteral("Studio"), QByteArray("password1"),
                    QStringLiteral("Test item"), context, [&](bool) { answered = true; });
        delete context;
        // A second write to a live context answers after the first, so its answer marks the first's time.
        QObject live;
        bool second = false;
        store.write(QStringLiteral("com.tandemleaf.test"), QStringLiteral("Loft"), QByteArray("password2"),
                    QStringLiteral("Test item"), &live, [&](bool) { second = true; });
        QTRY_VERIFY_WITH_TIMEOUT(second, 30000);
        QVERIFY(!answered);
    }
};

QTEST_GUILESS_MAIN(TestSecretStoreWithoutService)
#include "tst_secretstorewithoutservice.moc"
