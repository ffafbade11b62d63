/*
 * Writes JSON objects by appending members to a byte buffer, and reads received ones more strictly
 * than Qt's parser does. A payload passes a walk over its raw bytes, a UTF-8 check, Qt's parser
 * and, if it may hold unicode escapes, a search for lone surrogates. The field readers then take
 * typed values from the resulting object and return false on a wrong type. The lenient ones accept
 * a missing or null member and leave the caller's value alone.
 */
#include "room/JsonWriter.h"

#include "room/Frames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>

void JsonWriter::appendString(QByteArray &out, const QString &value)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = value.toUtf8();
    // Room for the text and its two quotes; escapes can still make the buffer grow.
    out.reserve(out.size() + utf8.size() + 2);
    out.append('"');
    for (const char c : utf8) {
        // Where char is signed, bytes of multi-byte characters are negative and would pass the
        // test for control characters below; unsigned, they are 0x80 or more and are copied
        // through unchanged.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '/': out.append("\\/"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (u < 0x20) {
                out.append("\\u00");
                out.append(hex[u >> 4]);
                out.append(hex[u & 0xf]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

// An empty body means this is the first member, which takes no comma. The name is written without
// escaping, so it must not hold quotes, backslashes or control characters, and a repeated name is
// written twice.
void JsonWriter::key(const char *name)
{
    m_body.append(m_body.isEmpty() ? "\"" : ",\"");
    m_body.append(name);
    m_body.append("\":");
}

JsonWriter &JsonWriter::add(const char *name, const QString &value)
{
    key(name);
    appendString(m_body, value);
    return *this;
}

JsonWriter &JsonWriter::add(const char *name, qint64 value)
{
    key(name);
    m_body.append(QByteArray::number(value));
    return *this;
}

JsonWriter &JsonWriter::add(const char *name, bool value)
{
    key(name);
    m_body.append(value ? "true" : "false");
    return *this;
}

// Without a value the member is left out entirely rather than written as null; optionalText reads
// both forms as no value.
JsonWriter &JsonWriter::add(const char *name, const std::optional<QString> &value)
{
    if (value)
        add(name, *value);
    return *this;
}

// The bytes go in unchecked and must form one complete JSON value, such as the result of another
// writer's finish().
JsonWriter &JsonWriter::addRaw(const char *name, const QByteArray &json)
{
    key(name);
    m_body.append(json);
    return *this;
}

// Leaves the body as it is, so members can still be added and finish() called again. With no
// members the result is {}.
QByteArray JsonWriter::finish() const
{
    return '{' + m_body + '}';
}

namespace JsonStrict {

namespace {

// Raw UTF-8 was checked before parsing, so a lone surrogate can only come from a \u escape; a strict
// decoder refuses such a document.
bool holdsLoneSurrogate(const QJsonValue &value)
{
    if (value.isString())
        return !QStringView(value.toString()).isValidUtf16();
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(), [](const QJsonValue &v) { return holdsLoneSurrogate(v); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // Names can carry escapes too, so they are checked along with the values. The recursion
        // goes no deeper than the nesting the byte walk has already limited.
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!QStringView(it.key()).isValidUtf16() || holdsLoneSurrogate(it.value()))
                return true;
        }
    }
    return false;
}

// A number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?. Qt's parser also takes
// forms such as ".5", "1." and "-1.e2".
bool isJsonNumber(QByteArrayView token)
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    qsizetype i = 0;
    const qsizetype n = token.size();
    // Steps over a run of digits and returns its length, so 0 means a required digit is missing.
    // In "-1.e2" the run after the point is empty, which refuses the token.
    const auto digits = [&] {
        const qsizetype from = i;
        while (i < n && isDigit(token[i]))
            ++i;
        return i - from;
    };
    if (i < n && token[i] == '-')
        ++i;
    // A leading zero stands alone: for "01" the index stops at 1, and the comparison with the
    // length at the end fails.
    if (i < n && token[i] == '0')
        ++i;
    else if (digits() == 0)
        return false;
    if (i < n && token[i] == '.') {
        ++i;
        if (digits() == 0)
            return false;
    }
    if (i < n && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < n && (token[i] == '+' || token[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == n;
}

// Walks the bytes once before Qt's parser sees them. Qt takes raw control characters inside strings, reads
// an unknown escape such as \q as its letter and accepts numbers JSON refuses; standard JSON allows none
// of these. The walk also bounds the structure: Qt's parser spends a few hundred bytes on every array and
// object, so a record made of little more than brackets would cost many times its size to decode.
bool isStandardAndBounded(QByteArrayView json)
{
    const auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    const auto inNumber = [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    };
    const qint64 containerBudget = JsonStrict::maxContainers(json.size());
    qint64 containers = 0;
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (!inString) {
            switch (c) {
            case '"':
                inString = true;
                break;
            case '{':
            case '[':
                // The total never goes down, while the depth falls with each closing bracket:
                // "[][][]" counts three containers at a depth of one. Both limits are needed, one
                // for wide records and one for deep ones.
                if (++containers > containerBudget || ++depth > JsonStrict::maxDepth)
                    return false;
                break;
            case '}':
            case ']':
                if (--depth < 0)
                    return false; // closes more than was opened: not JSON, and no credit for later nesting
                break;
            case '-': case '.': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
            case '8': case '9': {
                // Takes in every byte that could belong to a number, so "1-2" is judged as one
                // token and refused.
                qsizetype end = i + 1;
                while (end < json.size() && inNumber(json[end]))
                    ++end;
                if (!isJsonNumber(json.sliced(i, end - i)))
                    return false;
                // The loop's own increment then lands on the first byte after the number: for
                // "12," end is 2, i becomes 1 and the comma comes next.
                i = end - 1;
                break;
            }
            // Letters, commas and mismatched bracket kinds such as "[}" are left to Qt's parser.
            default:
                break;
            }
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
        if (c == '"') {
            inString = false;
        } else if (c == '\\') {
            // Moves onto the escaped character, so that an escaped quote does not end the string.
            // A backslash as the last byte has nothing to escape and is refused.
            if (++i == json.size())
                return false;
            switch (json[i]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                break;
            case 'u':
                // With i on the 'u', four more bytes must follow, so at least five remain counting
                // the 'u' itself. The length is tested first, which keeps the digit check inside
                // the payload.
                if (json.size() - i <= 4 || !std::all_of(json.begin() + i + 1, json.begin() + i + 5, isHex))
                    return false;
                i += 4;
                break;
            default:
                return false;
            }
        }
    }
    // An unclosed string or bracket also gets here; Qt's parser refuses it.
    return true;
}

} // namespace

std::optional<QJsonObject> object(const QByteArray &payload)
{
    // The walk has to come before fromJson, because its limits are there to keep the parser from
    // spending memory on excessive nesting.
    if (payload.isEmpty() || !isStandardAndBounded(payload) || !Frames::decodeUtf8(payload))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    QJsonObject result = doc.object();
    // The quick byte search spares most payloads the recursive walk. An escaped backslash followed
    // by a 'u' matches as well, which costs only a needless walk.
    if (payload.contains("\\u") && holdsLoneSurrogate(result))
        return std::nullopt;
    return result;
}

namespace {

// Looking up a missing key gives an undefined value, so a missing member and an explicit null are
// treated alike.
bool absent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

bool textValue(const QJsonValue &value, QString &out)
{
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

bool booleanValue(const QJsonValue &value, bool &out)
{
    if (!value.isBool())
        return false;
    out = value.toBool();
    return true;
}

} // namespace

// A missing member is not a string, so it fails like a wrong type does, and out keeps its earlier
// value.
bool text(const QJsonObject &object, const char *key, QString &out)
{
    return textValue(object.value(QLatin1String(key)), out);
}

bool integerValue(const QJsonValue &value, qint64 &out)
{
    if (!value.isDouble())
        return false;
    // toInteger gives the default for fractions and out-of-range values; two defaults tell them apart
    // from a real value equal to one of them.
    const qint64 a = value.toInteger(0);
    // 2.5 gives 0 and then 1, which differ, so it is refused; a real 1 gives 1 both times and is
    // accepted.
    const qint64 b = value.toInteger(1);
    if (a != b)
        return false;
    out = a;
    return true;
}

bool integer(const QJsonObject &object, const char *key, qint64 &out)
{
    return integerValue(object.value(QLatin1String(key)), out);
}

bool boolean(const QJsonObject &object, const char *key, bool &out)
{
    return booleanValue(object.value(QLatin1String(key)), out);
}

// Missing or null succeeds and clears out, whereas a wrong type fails and leaves out untouched.
bool optionalText(const QJsonObject &object, const char *key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (absent(value)) {
        out.reset();
        return true;
    }
    QString text;
    if (!textValue(value, text))
        return false;
    out = text;
    return true;
}

// Callers put their default into out beforehand, as a missing or null member succeeds without
// writing to it. A member of another type still fails.
bool lenientText(const QJsonObject &object, const char *key, QString &out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return absent(value) || textValue(value, out);
}

bool lenientInteger(const QJsonObject &object, const char *key, qint64 &out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return absent(value) || integerValue(value, out);
}

bool lenientBoolean(const QJsonObject &object, const char *key, bool &out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return absent(value) || booleanValue(value, out);
}

} // namespace JsonStrict
