/*
 * Maps transfer states and file kinds to their fixed text names and back, plain or as JSON
 * strings. Two tables drive it: an enum value is the index of its name, so writing indexes the
 * table and reading searches it. Unknown text gives nullopt rather than a default.
 */
#include "directlink/TransferState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <array>

namespace directlink {

namespace {
// The order must match the TransferState enumerators, since positions are cast to the enum:
// "FAILED" at index 6 is TransferState(6). If the size exceeds the names given, the rest become
// null pointers.
constexpr std::array<const char *, 9> stateRaw = {"CREATED",   "CONNECTING", "CONNECTED", "WAITING_FOR_ACCEPT", "TRANSFERRING",
                                                  "COMPLETED", "FAILED",     "CANCELLED", "INTERRUPTED"};
constexpr std::array<const char *, 7> kindRaw = {"PHOTO", "VIDEO", "DOCUMENT", "AUDIO", "APP", "ARCHIVE", "OTHER"};

template <typename Enum, size_t N>
std::optional<Enum> lookup(const std::array<const char *, N> &table, const QString &raw)
{
    for (size_t i = 0; i < N; ++i) {
        // Exact, case-sensitive match: "photo" does not find "PHOTO".
        if (raw == QLatin1String(table[i]))
            return Enum(i);
    }
    return std::nullopt;
}

// A top-level JSON string; wrapped in an array so the parser accepts a bare value.
std::optional<QString> jsonString(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]", &error);
    // The size check refuses empty input, which becomes [], and two values such as "A","B", which
    // the brackets would otherwise let through.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    const QJsonValue value = document.array().at(0);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}
} // namespace

QString TransferStates::rawValue(TransferState state) { return QLatin1String(stateRaw[size_t(state)]); }

std::optional<TransferState> TransferStates::fromRawValue(const QString &raw) { return lookup<TransferState>(stateRaw, raw); }

QList<TransferState> TransferStates::allCases()
{
    QList<TransferState> cases;
    for (size_t i = 0; i < stateRaw.size(); ++i)
        cases.append(TransferState(i));
    return cases;
}

std::optional<TransferState> TransferStates::fromJson(const QByteArray &json)
{
    const std::optional<QString> raw = jsonString(json);
    return raw ? fromRawValue(*raw) : std::nullopt;
}

// Needs no escaping, as the names hold only capitals and underscores.
QByteArray TransferStates::toJson(TransferState state) { return '"' + QByteArray(stateRaw[size_t(state)]) + '"'; }

QString ZovadFileKinds::rawValue(ZovadFileKind kind) { return QLatin1String(kindRaw[size_t(kind)]); }

std::optional<ZovadFileKind> ZovadFileKinds::fromRawValue(const QString &raw) { return lookup<ZovadFileKind>(kindRaw, raw); }

QList<ZovadFileKind> ZovadFileKinds::allCases()
{
    QList<ZovadFileKind> cases;
    for (size_t i = 0; i < kindRaw.size(); ++i)
        cases.append(ZovadFileKind(i));
    return cases;
}

std::optional<ZovadFileKind> ZovadFileKinds::fromJson(const QByteArray &json)
{
    // Text that is not a JSON string and an unknown name both end as nullopt.
    const std::optional<QString> raw = jsonString(json);
    return raw ? fromRawValue(*raw) : std::nullopt;
}

QByteArray ZovadFileKinds::toJson(ZovadFileKind kind) { return '"' + QByteArray(kindRaw[size_t(kind)]) + '"'; }

} // namespace directlink
