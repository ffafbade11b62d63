// Pairing messages: any JSON from a phone decodes or is refused, and every field reads safely.
#include "FuzzInput.h"
#include "bluetooth/PhonePairingProtocol.h"

using namespace PhonePairingProtocol;

// Takes the whole input as message JSON, reads back each decoded field, then feeds the same bytes
// to the base64 decoder on their own.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const QByteArray bytes = input.rest();
    if (const std::optional<Message> message = decodeMessage(bytes)) {
        const QStringList keys = message->fields.keys();
        for (const QString &key : keys) {
            // Each key is read as every type, whatever it holds, so mismatched types are exercised
            // too; these two results are discarded on purpose.
            message->string(key);
            message->integer(key);
            if (const std::optional<QByteArray> decoded = message->base64(key))
                FUZZ_CHECK(decodeBase64(QString::fromLatin1(decoded->toBase64())) == decoded);
        }
        FUZZ_CHECK(message->string(QStringLiteral("t")) == message->type);
    }
    if (const std::optional<QByteArray> decoded = decodeBase64(QString::fromUtf8(bytes)))
        FUZZ_CHECK(decoded->size() <= bytes.size());
    return 0;
}
