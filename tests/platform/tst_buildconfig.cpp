/*
 * Checks that the application key has exactly 28 characters, each of them printable ASCII from
 * 0x20 to 0x7e.
 */
#include <QtTest>
#include <config/BuildConfig.h>
#include <cstring>

class TestBuildConfig : public QObject
{
    Q_OBJECT
private slots:
    void appKeyIsTwentyEightAsciiBytes()
    {
        QCOMPARE(std::strlen(BuildConfig::appKey), size_t(28));
        for (const char *c = BuildConfig::appKey; *c; ++c)
            QVERIFY(*c >= 0x20 && *c < 0x7f);
    }
};

QTEST_GUILESS_MAIN(TestBuildConfig)
#include "tst_buildconfig.moc"
