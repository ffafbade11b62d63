#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace directlink {

// The eleven frame types of the link; only their routing gives them meaning.
enum class LinkFrameType : quint8 {
    type1 = 1,
    type2,
    type3,
    type4,
    type5,
    type6,
    type7,
    type8,
    type9,
    type10,
    type11,
};

struct LinkFrame
{
    LinkFrameType type;
    QByteArray payload;
};

// A frame as a router hands it on: the preamble, then the frame as it was received.
struct LinkPiece
{
    LinkFrameType type;
    QByteArray bytes;
};

// The link's error, with the text the user sees.
class ZovadProtocolError : public std::exception
{
public:
    enum class Kind { frameTooLarge, unknownFrameType, unreadableSource, badPreamble, declined, connectionClosed };

    static ZovadProtocolError frameTooLarge(qint64 length) { return {Kind::frameTooLarge, length, 0, {}}; }
    static ZovadProtocolError unknownFrameType(quint8 type) { return {Kind::unknownFrameType, 0, type, {}}; }
    static ZovadProtocolError unreadableSource(const QString &name) { return {Kind::unreadableSource, 0, 0, name}; }
    static ZovadProtocolError badPreamble() { return {Kind::badPreamble, 0, 0, {}}; }
    static ZovadProtocolError declined() { return {Kind::declined, 0, 0, {}}; }
    static ZovadProtocolError connectionClosed() { return {Kind::connectionClosed, 0, 0, {}}; }

    Kind kind() const { return m_kind; }
    qint64 length() const { return m_length; }
    quint8 frameType() const { return m_type; }
    QString name() const { return m_name; }

    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const ZovadProtocolError &other) const
    {
        return m_kind == other.m_kind && m_length == other.m_length && m_type == other.m_type &&
               m_name == other.m_name;
    }

private:
    ZovadProtocolError(Kind kind, qint64 length, quint8 type, QString name);

    Kind m_kind;
    qint64 m_length;
    quint8 m_type;
    QString m_name;
    std::string m_what;
};

// Largest payload a frame may declare.
inline constexpr quint32 maximumFramePayload = 8 * 1024 * 1024;
inline constexpr int frameHeaderSize = 5;

// "BVLN" followed by version 1; opens every stream.
const QByteArray &preamble();

QByteArray encodeFrame(LinkFrameType type, const QByteArray &payload);

// Incremental decoder for one received stream. The reader appends what arrives to buffer and calls
// nextFrame until it returns nothing (more bytes needed) or throws ZovadProtocolError.
class FrameDecoder
{
public:
    QByteArray buffer;
    bool sawPreamble = false;

    std::optional<LinkFrame> nextFrame();
    // The same, with the frame copied once straight into a piece, for a reader that hands frames on.
    std::optional<LinkPiece> nextPiece();

private:
    // The length of the whole frame at the front of buffer, past any preamble; nothing while incomplete.
    std::optional<qsizetype> completeFrame();
    // Removes that frame and checks its type.
    LinkFrameType takeFrame(qsizetype length);
};

} // namespace directlink
