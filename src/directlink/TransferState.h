#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

namespace directlink {

enum class TransferState { created, connecting, connected, waitingForAccept, transferring, completed, failed, cancelled, interrupted };

enum class ZovadFileKind { photo, video, document, audio, app, archive, other };

namespace TransferStates {
QString rawValue(TransferState state);
// Exact, case-sensitive match of a raw value.
std::optional<TransferState> fromRawValue(const QString &raw);
QList<TransferState> allCases();
// A JSON string holding a raw value; anything else fails.
std::optional<TransferState> fromJson(const QByteArray &json);
QByteArray toJson(TransferState state);
} // namespace TransferStates

namespace ZovadFileKinds {
QString rawValue(ZovadFileKind kind);
std::optional<ZovadFileKind> fromRawValue(const QString &raw);
QList<ZovadFileKind> allCases();
std::optional<ZovadFileKind> fromJson(const QByteArray &json);
QByteArray toJson(ZovadFileKind kind);
} // namespace ZovadFileKinds

inline size_t qHash(TransferState state, size_t seed = 0) { return qHash(TransferStates::rawValue(state), seed); }
inline size_t qHash(ZovadFileKind kind, size_t seed = 0) { return qHash(ZovadFileKinds::rawValue(kind), seed); }

} // namespace directlink
