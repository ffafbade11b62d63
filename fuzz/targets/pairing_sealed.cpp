// Sealed boxes and key agreement with bytes from a phone: forged boxes never open, a sealed box opens to
// what was sealed, and any peer key is either refused or agreed without fault.
#include "FuzzInput.h"
#include "bluetooth/PhonePairingProtocol.h"

using namespace PhonePairingProtocol;

namespace {
const KeyAgreement &ourKey()
{
    static const KeyAgreement key = *KeyAgreement::generate();
    return key;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const uint8_t mode = input.takeByte();
    const QByteArray bytes = input.rest();
    const Session session(QByteArray(sessionKeySize, '\x5a'));

    switch (mode % 3) {
    case 0:
        // A forgery would need the key: nothing opens.
        FUZZ_CHECK(!session.open(bytes).has_value());
        break;
    case 1: {
        const QByteArray nonce = bytes.left(nonceSize).leftJustified(nonceSize, '\0');
        const auto sealed = session.sealWithNonce(bytes, nonce);
        FUZZ_CHECK(std::holds_alternative<QByteArray>(sealed));
        QByteArray box = std::get<QByteArray>(sealed);
        FUZZ_CHECK(session.open(box) == bytes);
        // Any flipped bit is caught.
        if (!box.isEmpty()) {
            box[qsizetype(mode) % box.size()] ^= char(1 << (mode % 8));
            FUZZ_CHECK(!session.open(box).has_value());
        }
        break;
    }
    default: {
        const QByteArray salt = bytes.left(saltSize);
        if (const std::optional<Session> agreed = ourKey().deriveSession(bytes.mid(saltSize), salt))
            FUZZ_CHECK(agreed->key().size() == sessionKeySize);
        break;
    }
    }
    return 0;
}
