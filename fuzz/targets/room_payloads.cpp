// The cross-platform payloads: lenient decoding with defaults; whatever decodes encodes to JSON that
// decodes again to a record with the same encoding.
#include "FuzzInput.h"
#include "room/CrossPlatformPayloads.h"

namespace {
template <typename Record>
void roundTrip(const std::optional<Record> &record, std::optional<Record> (*decode)(const QByteArray &))
{
    if (!record)
        return;
    const QByteArray json = jsonData(*record);
    const std::optional<Record> again = decode(json);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(jsonData(*again) == json);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const uint8_t which = input.takeByte() % 5;
    const QByteArray payload = input.rest();
    switch (which) {
    case 0: roundTrip(decodeXPlatHello(payload), decodeXPlatHello); break;
    case 1: roundTrip(decodeXPlatAck(payload), decodeXPlatAck); break;
    case 2: roundTrip(decodeXPlatComplete(payload), decodeXPlatComplete); break;
    case 3: roundTrip(decodeXPlatCancel(payload), decodeXPlatCancel); break;
    default: roundTrip(decodeXPlatFileEnd(payload), decodeXPlatFileEnd); break;
    }
    return 0;
}
