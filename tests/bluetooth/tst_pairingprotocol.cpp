/*
 * Checks key agreement, proofs, sealed boxes, chunking, reassembly, message decoding and
 * comparison as plain function calls, with no radio or event loop involved. Fixed keys and a fixed
 * salt make the results repeatable, so most tests compare against stored bytes. That pins the wire
 * format: a change that keeps both ends consistent with each other still fails here if the bytes
 * differ. The key vectors feed the agreement test, whose session key is then used directly by the
 * box test.
 */
#include "bluetooth/PhonePairingProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace PhonePairingProtocol;

namespace {
// Independent vectors, computed with Python's cryptography package: Mac private scalar 1, phone private
// scalar 2, salt 00..0f, room key 10..1f, app key "0123456789abcdef0123456789ab".
const QByteArray kAppKey = "0123456789abcdef0123456789ab";
const QByteArray kMacPkcs8 = QByteArray::fromBase64(
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAGhRANCAARrF9Hy4SxCR/"
    "i85uVjpEDydwN9gS3rM6D0oTlF2JjClk/jQuL+Gn+bjufrSnwPnhYrzjNXazFezsu2QGg3v1H1");
const QByteArray kPhonePkcs8 = QByteArray::fromBase64(
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAKhRANCAAR88nsYjQNPfopSO"
    "AMEtRrDwIlp4nfyGzWmC0j8R2aZeAd3VRDbjtBAKT2axp90MNu6fa3mPOmCKZ4Et50ieHPR");
// The proofs are computed over these DER encodings, so publicKeyDer() has to reproduce them byte
// for byte.
const QByteArray kMacDer = QByteArray::fromBase64(
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEaxfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpZP40Li/hp/m47n60p8D54WK84zV2sxXs7LtkBoN79R9Q==");
const QByteArray kPhoneDer = QByteArray::fromBase64(
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEfPJ7GI0DT36KUjgDBLUaw8CJaeJ38hs1pgtI/EdmmXgHd1UQ247QQCk9msafdDDbun2t5jzpgimeBLedInhz0Q==");
const QByteArray kSessionKey = QByteArray::fromHex("61f016e3f53f2075abc51ddde091df29fab8297280e480ef83fc71fb87d3ff68");
const QByteArray kWifiBox = QByteArray::fromBase64(
    "AAECAwQFBgcICQoLCWLZIwbXBd93QerI1d1aw41fZAjzbISjD++sZZmcB6HwKtBHalJEDU+XoOppJQ4J7Zs=");

QByteArray salt()
{
    QByteArray s;
    for (int i = 0; i < 16; ++i)
        s.append(char(i));
    return s;
}
QByteArray roomKey()
{
    QByteArray s;
    for (int i = 0x10; i < 0x20; ++i)
        s.append(char(i));
    return s;
}
} // namespace

class TestPairingProtocol : public QObject
{
    Q_OBJECT

private slots:
    // Derives the session from both ends, each with its own private key and the other's public
    // key, and expects the same stored key. The salt has to be the same on both sides.
    void keyAgreementMatchesVectors()
    {
        auto mac = KeyAgreement::fromPrivateKeyDer(kMacPkcs8);
        auto phone = KeyAgreement::fromPrivateKeyDer(kPhonePkcs8);
        QVERIFY(mac && phone);
        QCOMPARE(mac->publicKeyDer(), kMacDer);
        QCOMPARE(phone->publicKeyDer(), kPhoneDer);

        auto session = mac->deriveSession(kPhoneDer, salt());
        QVERIFY(session);
        QCOMPARE(session->key().toHex(), kSessionKey.toHex());
        // Both ends agree.
        QCOMPARE(phone->deriveSession(kMacDer, salt())->key(), kSessionKey);
        QCOMPARE(session->pairingCode(), QStringLiteral("147 230"));

        // Only the label differs between these two calls, yet the results differ, so one side's
        // proof cannot be sent back as the other's.
        QCOMPARE(appProof("mac", kPhoneDer, kMacDer, salt(), kAppKey).toBase64(),
                 QByteArray("cPc55kWSTpMd8gJuWe4Ykfb5OGYsfb0ObC66wj91HbM="));
        QCOMPARE(appProof("android", kPhoneDer, kMacDer, salt(), kAppKey).toBase64(),
                 QByteArray("pkIpSP3Wc++CJYmGqJ7niOwTK1h8YfIg8K7TlrDJHQM="));
        // This proof covers the room key and the phone's public key only; neither the salt nor the
        // app key goes in.
        QCOMPARE(qrProof(roomKey(), kPhoneDer).toBase64(), QByteArray("im3vzG6nIVbrOxJ9jHpHsclxZe+ioFsnjl2l2rrlsBY="));
    }

    void badPeerKeysAreRefused_data()
    {
        QTest::addColumn<QByteArray>("peer");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("garbage") << QByteArray("not a key");
        // The key in front is complete, so this row passes only if bytes left over after parsing
        // count as an error.
        QTest::newRow("trailing byte") << (kPhoneDer + '\0');
        QByteArray offCurve = kPhoneDer;
        // Flipping the lowest bit of the last byte changes the point's y coordinate by one. The
        // DER structure stays intact, so the refusal must come from checking the point itself.
        offCurve[offCurve.size() - 1] = char(offCurve.at(offCurve.size() - 1) ^ 1);
        QTest::newRow("point off the curve") << offCurve;
        // A P-384 key (secp384r1 generator) is well formed but not a pairing key.
        QTest::newRow("other curve") << QByteArray::fromBase64(
            "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEqofKIr6LBTeOscce8yCtdG4dO2KLp5uYWfdB4IJUKjhVAvJdv1UpbDpUXjhydgq3NhfeSpYmLG9dnpi/"
            "kpLcKfj0Hb0omhR86doxE7XwuMAKYLHOHX6BnXpDHXyQ6g5f");
    }
    void badPeerKeysAreRefused()
    {
        QFETCH(QByteArray, peer);
        auto mac = KeyAgreement::fromPrivateKeyDer(kMacPkcs8);
        // A refused key shows up as an empty result, which callers must test before using the
        // session.
        QVERIFY(!mac->deriveSession(peer, salt()));
    }

    void boxesSealAndOpen()
    {
        Session session(kSessionKey);
        // A fixed nonce makes the box repeatable. The result is a variant holding either the box
        // or a PairingError.
        auto sealed = session.sealWithNonce("{\"port\":9898}", QByteArray(12, '\0'));
        QVERIFY(std::holds_alternative<QByteArray>(sealed));
        QCOMPARE(std::get<QByteArray>(sealed).toBase64(),
                 QByteArray("AAAAAAAAAAAAAAAAq41BxXiLNnPVsHWSjiNYggQ0maIBPIvs3EyKVrQ="));

        QCOMPARE(session.open(kWifiBox), QByteArray("{\"ssid\":\"Pixel\",\"pass\":\"secret12\"}"));

        // Fresh nonce every time, and the random box opens again.
        auto a = std::get<QByteArray>(session.seal("x"));
        auto b = std::get<QByteArray>(session.seal("x"));
        // A box is nonce, ciphertext and tag, and the ciphertext is as long as the text: 12 + 1 +
        // 16 = 29 bytes.
        QCOMPARE(a.size(), 12 + 1 + 16);
        QVERIFY(a.left(12) != b.left(12));
        QCOMPARE(session.open(a), QByteArray("x"));

        // Tampering anywhere, truncation, or another key: nothing comes out.
        for (int i : {0, 13, int(kWifiBox.size()) - 1}) {
            // Index 0 lies in the nonce, 13 in the ciphertext and the last index in the tag, so
            // one bit is changed in each part.
            QByteArray bad = kWifiBox;
            bad[i] = char(bad.at(i) ^ 0x40);
            QVERIFY(!session.open(bad));
        }
        // Nonce and tag alone take 28 bytes, so 27 is one short of the smallest possible box.
        QVERIFY(!session.open(kWifiBox.left(27)));
        QVERIFY(!Session(QByteArray(32, '\1')).open(kWifiBox));
        // The constructor accepts a key of the wrong length; the error appears only when sealing.
        QVERIFY(std::holds_alternative<PairingError>(Session(QByteArray(5, 'k')).seal("x")));
        QCOMPARE(PairingErrors::description(PairingError::crypto), QStringLiteral("Couldn\u2019t secure the connection."));
    }

    void pairingCodeKeepsLeadingZeros_data()
    {
        QTest::addColumn<quint32>("n");
        QTest::addColumn<QString>("text");
        QTest::newRow("42") << 42u << "000 042";
        QTest::newRow("123") << 123u << "000 123";
        QTest::newRow("0") << 0u << "000 000";
        QTest::newRow("999999") << 999999u << "999 999";
    }
    // The number is padded to six digits and then split in half: 42 becomes 000042 and is shown as
    // "000 042".
    void pairingCodeKeepsLeadingZeros()
    {
        QFETCH(quint32, n);
        QFETCH(QString, text);
        QCOMPARE(formatPairingCode(n), text);
    }

    // Each chunk starts with a flag byte, 1 when more follows and 0 on the last one. The flag
    // counts towards max, so a max of 3 leaves two payload bytes: "ab", "cd", "e".
    void chunking_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("max");
        QTest::addColumn<QList<QByteArray>>("chunks");
        // The literals are split because a hex escape would swallow the letters a and b as further
        // digits. Chunks that begin with a zero byte need an explicit size, or the string would
        // end there.
        QTest::newRow("abcde at 3") << QByteArray("abcde") << 3
                                    << QList<QByteArray>{"\x01" "ab", "\x01" "cd", QByteArray("\0e", 2)};
        // An empty message still produces one chunk with just the flag, so the receiver learns
        // that a message ended.
        QTest::newRow("empty") << QByteArray() << 185 << QList<QByteArray>{QByteArray(1, '\0')};
        QTest::newRow("empty at 0") << QByteArray() << 0 << QList<QByteArray>{QByteArray(1, '\0')};
        QTest::newRow("max 2 means one byte each")
            << QByteArray("ab") << 2 << QList<QByteArray>{"\x01" "a", QByteArray("\0b", 2)};
        QTest::newRow("max 0 means one byte each")
            << QByteArray("ab") << 0 << QList<QByteArray>{"\x01" "a", QByteArray("\0b", 2)};
        // P is the payload per chunk, max minus one. A message of exactly P bytes goes out as one
        // final chunk with no empty chunk after it.
        QTest::newRow("exactly P") << QByteArray("abcd") << 5 << QList<QByteArray>{QByteArray("\0abcd", 5)};
        QTest::newRow("P plus one") << QByteArray("abcde") << 5
                                    << QList<QByteArray>{"\x01" "abcd", QByteArray("\0e", 2)};
    }
    void chunking()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, max);
        QFETCH(QList<QByteArray>, chunks);
        QCOMPARE(chunk(message, max), chunks);
    }

    void reassembly()
    {
        Reassembler r;
        // A chunk without even a flag byte is ignored and ends nothing.
        QVERIFY(!r.append({}));
        // A final flag with no payload delivers an empty message, which is not the same as no
        // message.
        QCOMPARE(r.append(QByteArray(1, '\0')), QByteArray(""));
        QVERIFY(!r.append("\x01" "a"));
        QCOMPARE(r.append(QByteArray("\0b", 2)), QByteArray("ab"));
        QVERIFY(!r.append("\x01" "a"));
        QCOMPARE(r.append("\x07" "z"), QByteArray("az")); // any flag but 1 ends a message
        QVERIFY(r.buffer().isEmpty());

        // Round trip through the chunker at an awkward size.
        QByteArray big(5000, 'q');
        // Each append overwrites the result, so it must be the last chunk that delivers. With 22
        // payload bytes per chunk, 5000 bytes make 227 full chunks and a last one of 6.
        std::optional<QByteArray> out;
        for (const auto &c : chunk(big, 23))
            out = r.append(c);
        QCOMPARE(out, big);
    }

    void reassemblyLimit()
    {
        // Feeds a message in chunks of 100 payload bytes and collects each message that comes out,
        // so a test sees both what was dropped and what was delivered.
        auto feed = [](Reassembler &r, int total, int tail) {
            std::optional<QByteArray> last;
            QList<QByteArray> delivered;
            const auto chunks = chunk(QByteArray(total, 'x') + QByteArray(tail, 'y'), 101);
            for (const auto &c : chunks) {
                if (auto m = r.append(c))
                    delivered.append(*m);
            }
            return delivered;
        };
        Reassembler r;
        // 8192 bytes is still one message.
        QCOMPARE(feed(r, 8192, 0), QList<QByteArray>{QByteArray(8192, 'x')});
        // One more byte drops what was collected; the remaining chunks start a new message.
        // The 83rd chunk of 100 bytes overflows; the last chunk's 50 bytes arrive as a message of their own.
        const auto delivered = feed(r, 8249, 1);
        // The 8250 bytes make 83 chunks. After 81 of them 8100 bytes are held, the 82nd would
        // bring that to 8200 and everything collected is dropped. The 83rd carries 49 x and the y
        // with a final flag.
        QCOMPARE(delivered, QList<QByteArray>{QByteArray(49, 'x') + 'y'});
    }

    void messages()
    {
        // The fields also contain a "t"; the type argument must win over it.
        const QByteArray encoded = encodeMessage("accept", {{"t", "other"}, {"box", "a/b"}});
        const auto doc = QJsonDocument::fromJson(encoded).object();
        QCOMPARE(doc.value("t").toString(), QStringLiteral("accept"));
        QCOMPARE(doc.value("box").toString(), QStringLiteral("a/b"));
        QVERIFY(!encoded.contains('\n'));

        // A message must be a complete JSON object whose "t" is text; an array, a numeric type, a
        // missing type and cut-off JSON each decode to nothing.
        QVERIFY(!decodeMessage("[]"));
        QVERIFY(!decodeMessage("{\"t\":1}"));
        QVERIFY(!decodeMessage("{\"x\":\"hello\"}"));
        QVERIFY(!decodeMessage("{\"t\":\"hello\""));
        const auto m = decodeMessage(R"({"t":"hello","v":1.0,"w":1.5,"app":5,"pub":"AAEC","bad":"A*==","odd":"AAE"})");
        QVERIFY(m);
        QCOMPARE(m->type, QStringLiteral("hello"));
        // JSON does not separate 1.0 from 1, so a number counts as an integer when it has no
        // fraction; 1.5 therefore reads as absent.
        QCOMPARE(m->integer("v"), qint64(1));
        QVERIFY(!m->integer("w"));
        QVERIFY(!m->string("app")); // wrong type reads as absent
        QCOMPARE(m->base64("pub"), QByteArray("\x00\x01\x02", 3));
        QVERIFY(!m->base64("bad"));
        // Decoding is strict: three characters without their padding are refused, as are
        // characters outside the alphabet.
        QVERIFY(!m->base64("odd"));
        QVERIFY(!m->base64("missing"));
    }

    void constantTimeComparison()
    {
        QVERIFY(constantTimeEqual({}, QByteArray()));
        // The second argument is optional, so a field that could not be read can be passed
        // straight in; an absent value equals nothing.
        QVERIFY(!constantTimeEqual(QByteArray(32, 'a'), std::nullopt));
        QVERIFY(!constantTimeEqual("abc", QByteArray("abcd")));
        QVERIFY(!constantTimeEqual("abc", QByteArray("abd")));
        QVERIFY(constantTimeEqual("abc", QByteArray("abc")));
    }
};

// No application object is created, so tests added here must not depend on timers or queued
// signals.
QTEST_APPLESS_MAIN(TestPairingProtocol)
#include "tst_pairingprotocol.moc"
