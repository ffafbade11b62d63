// The room's JSON control records: strict decoding; whatever decodes encodes to JSON that decodes again
// to a record with the same encoding.
#include "FuzzInput.h"
#include "room/RoomRecords.h"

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
    const uint8_t which = input.takeByte() % 6;
    const QByteArray payload = input.rest();
    switch (which) {
    case 0: roundTrip(decodeRoomHello(payload), decodeRoomHello); break;
    case 1: roundTrip(decodeRoomRoster(payload), decodeRoomRoster); break;
    case 2: roundTrip(decodeRoomText(payload), decodeRoomText); break;
    case 3: roundTrip(decodeRoomFileMeta(payload), decodeRoomFileMeta); break;
    case 4: roundTrip(decodeRoomBye(payload), decodeRoomBye); break;
    default: roundTrip(decodeRoomAuth(payload), decodeRoomAuth); break;
    }
    return 0;
}
