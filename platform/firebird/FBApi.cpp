/*
 * Wraps the Firebird client interface: it turns a failed status into a typed exception, converts
 * texts, dates and scaled numbers between Firebird's bytes and Qt values, and runs the life of a
 * prepared statement. TStatement::Prepare lays out one TMessage for the parameters and one for the
 * columns. Each message holds slots with offsets into a single byte buffer, through which Write
 * sends parameter values and Read brings column values back. A text too long for its slot makes
 * Write return false; WidenText then lays the message out again with an empty buffer. Blob slots
 * hold only an id, so their contents travel in calls of their own inside the given transaction.
 */
#include "platform/firebird/FBApi.h"

#include "platform/core/Win1252.h"
#include "platform/firebird/FIBSQLText.h"
#include "platform/core/tlConvert.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace Firebird;

namespace fbapi {

// The function-local static is set on the first call, once even when several threads arrive
// together. Util, Provider and each thread's status are all reached through this interface.
IMaster *Master()
{
    static IMaster *master = fb_get_master_interface();
    return master;
}

IUtil *Util()
{
    static IUtil *util = Master()->getUtilInterface();
    return util;
}

IProvider *Provider()
{
    // Kept for the life of the process; the dispatcher routes plain paths to the embedded
    // engine and "host:path" to the remote provider.
    static IProvider *provider = Master()->getDispatcher();
    return provider;
}

namespace {

// One status object per thread, disposed when the thread ends. The wrapper points at the status
// and does not own it, so status must stay declared before wrapper: members are initialised in
// that order.
struct TThreadStatus
{
    IStatus *status = Master()->getStatus();
    CheckStatusWrapper wrapper{status};
    ~TThreadStatus() { status->dispose(); }
};

// The SQLCODE's own text, which the client library formats without arguments: where it is the
// text of a code of the status with its names left blank ("Operation violates CHECK constraint  on
// view or table", "violation of FOREIGN KEY constraint \"\""), that code's text with the names
// its arguments give.
QString SQLCodeMessage(const intptr_t *AStatus, int ASQLCode)
{
    char sqlText[512] = {};
    isc_sql_interprete(static_cast<short>(ASQLCode), sqlText, sizeof sqlText);
    const QString generic = QString::fromLatin1(sqlText);
    const QString shape = generic.simplified();
    if (shape.isEmpty())
        return generic;
    // Formats the first message of a status vector. fb_interpret moves the pointer it is given,
    // hence the local p; the vector must end with isc_arg_end. An empty result means there was
    // nothing to format.
    const auto interpret = [](const std::vector<intptr_t> &AVector) {
        char buffer[1024] = {};
        const ISC_STATUS *p = AVector.data();
        return fb_interpret(buffer, sizeof buffer, &p) > 0 ? QString::fromLatin1(buffer) : QString();
    };
    static const char kBlank[] = "";
    // The status vector is a run of tags, each followed by its values. A cstring has two values
    // (length and pointer), the other tags one; a wrong step here would read a value as a tag.
    for (const intptr_t *p = AStatus; p && *p != isc_arg_end;) {
        if (*p++ != isc_arg_gds) {
            // p already stands past the tag, so p[-1] is the tag just read.
            p += p[-1] == isc_arg_cstring ? 2 : 1;
            continue;
        }
        // The code and its arguments, up to the next code (or a warning, the SQLSTATE, an OS code).
        std::vector<intptr_t> named{isc_arg_gds, *p}, blank{isc_arg_gds, *p};
        // From here both vectors grow in step: named gets the arguments as they came, blank the
        // same number of empty strings. Their texts then differ only where the arguments go.
        ++p;
        bool hasArguments = false;
        for (;;) {
            const intptr_t kind = *p;
            if (kind == isc_arg_string || kind == isc_arg_interpreted || kind == isc_arg_number)
                named.insert(named.end(), {kind, p[1]});
            else if (kind == isc_arg_cstring)
                named.insert(named.end(), {kind, p[1], p[2]});
            else
                break;
            // Numbers are blanked as strings too, so no digit is left in the text to be compared.
            blank.insert(blank.end(), {isc_arg_string, reinterpret_cast<intptr_t>(kBlank)});
            hasArguments = true;
            p += kind == isc_arg_cstring ? 3 : 2;
        }
        // Without arguments the code's text has no names to add to the generic one.
        if (!hasArguments)
            continue;
        named.push_back(isc_arg_end);
        blank.push_back(isc_arg_end);
        // Both sides are compared with their whitespace collapsed, since a blanked name leaves two
        // spaces together: "constraint  on" becomes "constraint on". The code's text may go on
        // after the SQLCODE's, so a common beginning is enough.
        if (interpret(blank).simplified().startsWith(shape)) {
            const QString text = interpret(named);
            if (!text.isEmpty())
                return text;
        }
    }
    // No code of the status matched, so the generic text is given with its own spacing.
    return generic;
}

} // namespace

// Gives the calling thread's one status, cleared. Every call on a thread shares it, so what an
// earlier call left there must be read before the next FreshStatus.
CheckStatusWrapper *FreshStatus()
{
    thread_local TThreadStatus holder;
    holder.wrapper.clearException();
    return &holder.wrapper;
}

// Copies all it needs out of the status into the details, then picks the exception: a lost
// connection, a system error of the server, or a refusal of the statement. It ends with a throw on
// each path.
void RaiseStatus(IStatus *status, const char *call, const QString &sql, TpFIBDatabase *db)
{
    EFIBError::TDetails d;
    d.Call = QString::fromLatin1(call);
    d.SQL = sql;
    const intptr_t *v = status->getErrors();
    // Each case must consume exactly the values of its tag: two for a cstring, one for the others.
    // Several gds codes may follow each other and are kept in their order.
    for (const intptr_t *p = v; p && *p != isc_arg_end;) {
        const intptr_t arg = *p++;
        switch (arg) {
        case isc_arg_gds: d.ErrorCodes.push_back(*p++); break;
        case isc_arg_cstring: p += 2; break;
        case isc_arg_sql_state: d.SQLState = QString::fromLatin1(reinterpret_cast<const char *>(*p++)); break;
        case isc_arg_unix: d.UnixErrors.push_back(*p++); break;
        default:
            ++p; // string, number, interpreted, warning, OS codes: one value
            break;
        }
    }
    // The first code is the primary one; the codes after it add detail.
    if (!d.ErrorCodes.empty())
        d.IBErrorCode = static_cast<int>(d.ErrorCodes.front());
    char buffer[4096];
    const unsigned n = Util()->formatStatus(buffer, sizeof buffer, status);
    // The length is capped to the buffer before the text is built from it.
    d.IBMessage = QString::fromLatin1(buffer, static_cast<int>(std::min<unsigned>(n, sizeof buffer))).trimmed();
    d.SQLCode = static_cast<int>(isc_sqlcode(v));
    // An SQLCODE of 0 stands for no error, so there is no text to look up.
    if (d.SQLCode != 0)
        d.SQLMessage = SQLCodeMessage(v, d.SQLCode);
    // A state the server sent in the vector wins; otherwise the client library derives one from
    // the codes. The five characters and the closing zero fit into the 8 bytes.
    if (d.SQLState.isEmpty()) {
        char state[8] = {};
        fb_sqlstate(state, v);
        d.SQLState = QString::fromLatin1(state);
    }
    d.Kind = KindOfErrorCodes(d.ErrorCodes);
    // Only a connection that was open can be lost: a server that refuses an attach (down, wrong
    // port) is a failed connection, and the lost-connection handling stays out of it.
    if (d.Kind == keLostConnect && !(db && db->Connected()))
        d.Kind = keOther;
    // The details are moved into the exception, so kind and message are read back from it. The
    // error is recorded before the connection's handler runs, and the handler runs before the
    // caller sees the throw.
    if (d.Kind == keLostConnect) {
        EFIBLostConnect error(std::move(d));
        RecordLastDBError(error.Kind(), error.Message());
        if (db && db->Connected())
            db->HandleLostConnect(error);
        throw error;
    }
    // Whatever the statement was, a server that cannot write, read or allocate refuses
    // nothing of it: the next run may write it whole.
    if (std::any_of(d.ErrorCodes.cbegin(), d.ErrorCodes.cend(), IsSystemErrorCode)) {
        EFIBSystemError error(std::move(d));
        RecordLastDBError(error.Kind(), error.Message());
        throw error;
    }
    // What is left is neither a lost connection nor a system error: the server turned down this
    // very statement or its values.
    EFIBRefusedError error(std::move(d));
    RecordLastDBError(error.Kind(), error.Message());
    throw error;
}

// ---------------------------------------------------------------- character sets

int BytesPerChar(unsigned charSetId, TFIBCharSet connection)
{
    // Used to turn a column's byte length into characters: 40 bytes in UTF8 are 10 characters. For
    // NONE the connection's character set decides, as it does in CodingOf.
    switch (charSetId) {
    case CS_UTF8: return 4;
    case CS_UNICODE_FSS: return 3;
    case CS_NONE: return connection == TFIBCharSet::Utf8 ? 4 : 1;
    default: return 1;
    }
}

namespace {

enum class TTextCoding { Utf8, Ascii, Ansi };

// How the bytes of a text in a character set are read and written. The ERP's workstations
// write ISO8859_1 and NONE databases as Windows-1252 bytes ("€" is 0x80): those, and WIN1252,
// go through the program's one Windows-1252 codec.
TTextCoding CodingOf(unsigned charSetId, TFIBCharSet connection)
{
    switch (charSetId) {
    case CS_UTF8:
    case CS_UNICODE_FSS: return TTextCoding::Utf8;
    case CS_ASCII: return TTextCoding::Ascii;
    // A NONE column carries no character set of its own, so its bytes are taken in the
    // connection's. A connection that is neither UTF-8 nor ASCII falls to the Windows-1252 codec.
    case CS_NONE:
        if (connection == TFIBCharSet::Utf8)
            return TTextCoding::Utf8;
        return connection == TFIBCharSet::Ascii ? TTextCoding::Ascii : TTextCoding::Ansi;
    default: return TTextCoding::Ansi;
    }
}

// Names the character set for the message of RaiseCannotCarry. NONE is shown as the connection's
// set, because that set decided how the text was to be coded.
QString CharSetName(unsigned charSetId, TFIBCharSet connection)
{
    switch (charSetId) {
    case CS_NONE:
        switch (connection) {
        case TFIBCharSet::Utf8: return QStringLiteral("UTF8");
        case TFIBCharSet::Ascii: return QStringLiteral("ASCII");
        case TFIBCharSet::Latin1: return QStringLiteral("ISO8859_1");
        case TFIBCharSet::Win1252: return QStringLiteral("WIN1252");
        default: return QStringLiteral("NONE");
        }
    case CS_ASCII: return QStringLiteral("ASCII");
    case CS_UTF8: return QStringLiteral("UTF8");
    case CS_UNICODE_FSS: return QStringLiteral("UNICODE_FSS");
    case CS_ISO8859_1: return QStringLiteral("ISO8859_1");
    case CS_WIN1252: return QStringLiteral("WIN1252");
    default: return QStringLiteral("character set %1").arg(charSetId);
    }
}

} // namespace

// at is the index in UTF-16 units that TryEncodeText reported, and what names the value in the
// message ("Text" when empty).
void RaiseCannotCarry(const QString &text, qsizetype at, unsigned charSetId, TFIBCharSet connection,
                      const QString &what)
{
    throw EValueError(QStringLiteral("%1: the character %2 cannot be written in %3")
                          .arg(what.isEmpty() ? QStringLiteral("Text") : what, DescribeCharAt(text, at),
                               CharSetName(charSetId, connection)));
}

// Every set that is not UTF-8 is read through the Windows-1252 codec; ASCII needs no case of its
// own, since its characters have the same bytes there. fromRawData only borrows the bytes, so data
// must stay alive during the call.
QString DecodeText(const char *data, unsigned length, unsigned charSetId, TFIBCharSet connection)
{
    if (CodingOf(charSetId, connection) == TTextCoding::Utf8)
        return QString::fromUtf8(data, static_cast<qsizetype>(length));
    return FromAnsi(QByteArray::fromRawData(data, static_cast<qsizetype>(length)));
}

// Encodes the whole text or nothing: at the first character the set cannot hold it returns false,
// with failedAt its index in UTF-16 units, so that the caller can name the character.
bool TryEncodeText(const QString &text, unsigned charSetId, TFIBCharSet connection, QByteArray &bytes,
                   qsizetype &failedAt)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    switch (CodingOf(charSetId, connection)) {
    case TTextCoding::Utf8:
        // UTF-8 carries every character; a lone surrogate is none and would go as "?".
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A high and a low surrogate together are one character, and both units are passed
            // over. In "a", D83D, "b" the unit at index 1 has no partner, so failedAt is 1.
            if (QChar::isHighSurrogate(p[i]) && i + 1 < text.size() && QChar::isLowSurrogate(p[i + 1])) {
                ++i;
            } else if (QChar::isSurrogate(p[i])) {
                failedAt = i;
                return false;
            }
        }
        bytes = text.toUtf8();
        return true;
    case TTextCoding::Ascii:
        for (qsizetype i = 0; i < text.size(); ++i) {
            // Units below 0x80 are the same byte in Latin-1, so toLatin1 below loses nothing once
            // this loop has passed.
            if (p[i] >= 0x80) {
                failedAt = i;
                return false;
            }
        }
        bytes = text.toLatin1();
        return true;
    case TTextCoding::Ansi: break;
    }
    return TryToAnsi(text, bytes, &failedAt);
}

// The throwing form of TryEncodeText, for callers that cannot go on without the bytes.
QByteArray EncodeText(const QString &text, unsigned charSetId, TFIBCharSet connection, const QString &what)
{
    QByteArray bytes;
    qsizetype at = -1;
    if (!TryEncodeText(text, charSetId, connection, bytes, at))
        RaiseCannotCarry(text, at, charSetId, connection, what);
    return bytes;
}

// sqlType must come without its nullable bit, as Layout passes it, or no case matches. Scaled
// integers become ftBCD to stay exact: a SQL_LONG with scale -2 is a decimal with two places, not
// a double.
TFieldType FieldTypeOfSql(unsigned sqlType, int subType, int scale, unsigned length, unsigned charSet,
                          TTypeOptions options)
{
    switch (sqlType) {
    case SQL_TEXT:
        // A CHAR of exactly 16 raw bytes counts as an identifier, but only when the options ask
        // for it; other lengths stay plain bytes.
        if (charSet == CS_OCTETS)
            return length == 16 && options.UseGuid ? ftGuid : ftBytes;
        return ftString;
    case SQL_VARYING: return charSet == CS_OCTETS ? ftVarBytes : ftString;
    case SQL_SHORT: return scale < 0 ? ftBCD : ftSmallint;
    case SQL_LONG: return scale < 0 ? ftBCD : ftInteger;
    // An unscaled 64-bit integer is ftLargeint only with UseLargeInt. Without it the value is
    // ftBCD with scale 0, and Write then takes the scaled path for it.
    case SQL_INT64: return scale < 0 || !options.UseLargeInt ? ftBCD : ftLargeint;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return ftFloat;
    case SQL_TIMESTAMP: return ftDateTime;
    case SQL_TYPE_DATE: return ftDate;
    case SQL_TYPE_TIME: return ftTime;
    // Blob subtype 1 is text; the other subtypes are handed over as bytes.
    case SQL_BLOB: return subType == 1 ? ftMemo : ftBlob;
    case SQL_BOOLEAN: return ftBoolean;
    default: return ftUnknown;
    }
}

// ---------------------------------------------------------------- dates

// ISC_DATE counts days from 1858-11-17 (Julian day 2400001); ISC_TIME ten-thousandths of a second.
QDate DecodeDate(ISC_DATE date)
{
    // Day 0 gives 1858-11-17, and day 40587 gives Julian day 2440588, which is 1970-01-01. The sum
    // is made in 64 bits.
    return QDate::fromJulianDay(static_cast<qint64>(date) + 2400001);
}

QTime DecodeTime(ISC_TIME time)
{
    // Qt keeps milliseconds, so the last digit is cut, not rounded: 1239 units are 123 ms.
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(time / 10));
}

ISC_DATE EncodeDate(const QDate &date)
{
    // The result is narrowed to Firebird's 32-bit day number, so the date has to be in range
    // already; Write gets there through CheckedDate.
    return static_cast<ISC_DATE>(date.toJulianDay() - 2400001);
}

ISC_TIME EncodeTime(const QTime &time)
{
    // The last millisecond of a day, 86399999, gives 863999990, which fits the 32 bits of
    // ISC_TIME.
    return static_cast<ISC_TIME>(time.msecsSinceStartOfDay()) * 10;
}

// ---------------------------------------------------------------- messages

void TMessage::Describe(IMessageMetadata *meta, TpFIBDatabase *db, TTypeOptions options)
{
    // fMeta releases the reference it holds, and the caller releases its own, so the message needs
    // one more.
    if (meta)
        meta->addRef();
    fMeta.reset(meta);
    Layout(db, options, true);
}

// Reads every slot's place and type from the metadata and makes a buffer of matching size. With
// keepNames the names are read from the metadata; without it they are carried over from the slots
// the message had before.
void TMessage::Layout(TpFIBDatabase *db, TTypeOptions options, bool keepNames)
{
    fOptions = options;
    IMessageMetadata *m = fMeta.get();
    // Without metadata the message has no slots and no bytes.
    if (!m) {
        fSlots.clear();
        fBuffer.clear();
        return;
    }
    const QString none;
    const unsigned count = Call(db, "IMessageMetadata::getCount", none, [&](auto *st) { return m->getCount(st); });
    std::vector<TSlot> items(count);
    const TFIBCharSet cs = db ? db->CharSet() : TFIBCharSet::None;
    for (unsigned i = 0; i < count; ++i) {
        TSlot &s = items[i];
        Call(db, "IMessageMetadata", none, [&](CheckStatusWrapper *st) {
            // The lowest bit of a SQL type only says that the value may be NULL. It is cleared so
            // that the types compare equal to the SQL_ constants; isNullable gives that fact on
            // its own.
            s.Type = m->getType(st, i) & ~1u;
            s.SubType = m->getSubType(st, i);
            s.Length = m->getLength(st, i);
            s.Scale = m->getScale(st, i);
            s.CharSet = m->getCharSet(st, i);
            s.Offset = m->getOffset(st, i);
            s.NullOffset = m->getNullOffset(st, i);
            s.Nullable = m->isNullable(st, i);
            if (keepNames) {
                s.Field = QString::fromUtf8(m->getField(st, i));
                s.Relation = QString::fromUtf8(m->getRelation(st, i));
                s.Alias = QString::fromUtf8(m->getAlias(st, i));
            }
        });
        if (!keepNames && i < fSlots.size()) {
            s.Field = fSlots[i].Field;
            s.Relation = fSlots[i].Relation;
            s.Alias = fSlots[i].Alias;
        }
        s.FieldType = FieldTypeOfSql(s.Type, s.SubType, s.Scale, s.Length, s.CharSet, options);
        // Size means something different by type: characters for a text, decimals for ftBCD, bytes
        // otherwise. A 40-byte VARCHAR in UTF8 gets 10, a scale of -2 gets 2.
        if (s.Type == SQL_TEXT || s.Type == SQL_VARYING)
            s.Size = static_cast<int>(s.Length) / BytesPerChar(s.CharSet, cs);
        else if (s.FieldType == ftBCD)
            s.Size = -s.Scale;
        else
            s.Size = static_cast<int>(s.Length);
    }
    // The new slots take over only after the loop, which still reads the names of the old ones.
    fSlots = std::move(items);
    const unsigned length = Call(db, "IMessageMetadata::getMessageLength", none,
                                 [&](auto *st) { return m->getMessageLength(st); });
    // The buffer starts as zeros, so a new layout discards every value written before it.
    fBuffer.assign(length, 0);
}

namespace {
QString ParamLabel(const QString &name);
} // namespace

// Makes slot i long enough for a text of the given bytes, after Write has returned false for it.
// 100 bytes get a slot of 164, 32750 bytes one of 32765. Laying out again empties the buffer, so
// the parameters already written have to be written once more, not just this one.
void TMessage::WidenText(int i, qint64 bytes, TpFIBDatabase *db, const QString &paramName)
{
    // The longest text a CHAR or VARCHAR column holds. A slot laid out past it is not what the
    // server reads: past 64 KiB its length wraps, and the value arrives empty, as NULL.
    constexpr qint64 maxTextBytes = 32765;
    if (bytes > maxTextBytes) {
        const QString name = paramName.isEmpty() ? fSlots[std::size_t(i)].Field : paramName;
        throw EValueError(QStringLiteral("%1: a text of %2 bytes is longer than a text column holds (at most %3)")
                              .arg(ParamLabel(name))
                              .arg(bytes)
                              .arg(maxTextBytes));
    }
    // Some room beyond the value: the server still sees its whole length and refuses what the
    // column cannot hold (blanks at the end it may drop).
    const unsigned length = static_cast<unsigned>(std::min(bytes + 64, maxTextBytes));
    const QString none;
    // Metadata is not changed in place: a builder takes its description, receives the new length,
    // and yields new metadata in which the slots behind this one have moved.
    TRef<IMetadataBuilder> builder(
        Call(db, "IMessageMetadata::getBuilder", none, [&](auto *st) { return fMeta->getBuilder(st); }));
    Call(db, "IMetadataBuilder::setLength", none,
         [&](auto *st) { builder->setLength(st, static_cast<unsigned>(i), length); });
    fMeta.reset(Call(db, "IMetadataBuilder::getMetadata", none, [&](auto *st) { return builder->getMetadata(st); }));
    Layout(db, fOptions, false);
}

namespace {

// The most a read asks for at a time. The remote client and the server keep a buffer of 16 KiB
// for a blob; a read that asks for more makes each of them allocate a larger one for that blob
// (and free it at its close), which for short texts costs more than the reading itself.
constexpr unsigned kBlobReadChunk = 16 * 1024 - 2;

// The blob's whole length, asked only of a blob longer than one read.
qsizetype BlobTotalLength(IBlob *blob, TpFIBDatabase *db)
{
    const unsigned char items[] = {isc_info_blob_total_length};
    unsigned char buffer[32] = {};
    Call(db, "IBlob::getInfo", QString(), [&](auto *st) { blob->getInfo(st, sizeof items, items, sizeof buffer, buffer); });
    // The reply is the item's byte, a length in two bytes with the low one first, then the number,
    // low byte first as well. A reply for any other item counts as an unknown length, given as 0.
    if (buffer[0] != isc_info_blob_total_length)
        return 0;
    const int len = buffer[1] | (buffer[2] << 8);
    if (len < 1 || len > 8)
        return 0;
    qint64 total = 0;
    // Goes from the highest byte down: 00 00 01 00 becomes 65536.
    for (int k = len - 1; k >= 0; --k)
        total = (total << 8) | buffer[3 + k];
    // Zero also stands for a length of 2 GiB or more; ReadBlob then grows its value as the data
    // comes.
    return total > 0 && total < (qint64(1) << 31) ? qsizetype(total) : 0;
}

} // namespace

// Reads the blob piece by piece until the server reports no more data. db must not be null, and
// the handle is let go on a failure as well as at the normal end.
static QByteArray ReadBlob(ISC_QUAD id, TpFIBDatabase *db, ITransaction *tr)
{
    const QString none;
    IAttachment *att = db->CheckedAttachment();
    IBlob *blob = Call(db, "IAttachment::openBlob", none,
                       [&](auto *st) { return att->openBlob(st, tr, &id, 0, nullptr); });
    QByteArray data;
    try {
        // Most blobs are short texts that one read brings whole. A longer one is sized once from
        // its length and read straight into the value.
        char chunk[kBlobReadChunk];
        // -1 means that the length has not been asked for yet. Once asked it is never negative
        // again, so it is asked at most once.
        qsizetype expected = -1;
        for (;;) {
            const qsizetype at = data.size();
            // With the length known, reads go straight into the value for as long as some of it is
            // missing; otherwise room is 0 and they go through chunk. A blob of 40000 bytes in one
            // segment comes as 16382 through chunk, then 16382 and 7236 directly, and a last read
            // through chunk finds the end.
            const qsizetype room = expected > at ? std::min<qsizetype>(expected - at, kBlobReadChunk) : 0;
            if (room > 0)
                data.resize(at + room);
            char *into = room > 0 ? data.data() + at : chunk;
            const unsigned ask = room > 0 ? static_cast<unsigned>(room) : kBlobReadChunk;
            unsigned got = 0;
            const int rc = Call(db, "IBlob::getSegment", none,
                                [&](auto *st) { return blob->getSegment(st, ask, into, &got); });
            // The value was stretched by what was asked for; a read that brought less must cut it
            // back, or stray bytes would stay at the end.
            if (room > 0)
                data.resize(at + static_cast<qsizetype>(got));
            else if (got > 0)
                data.append(chunk, static_cast<qsizetype>(got));
            if (rc == IStatus::RESULT_NO_DATA)
                break;
            // RESULT_SEGMENT says that the segment has more than the buffer took. That, or a full
            // buffer, is the sign that the blob is longer than one read.
            if (expected < 0 && (rc == IStatus::RESULT_SEGMENT || got == kBlobReadChunk)) {
                // The larger of the two covers an unknown length of 0: expected then equals what
                // is already there, room stays 0, and reading goes on through chunk.
                expected = std::max(BlobTotalLength(blob, db), data.size());
                data.reserve(expected);
            }
        }
        EndInterface(blob, db, "IBlob::close", none, [](auto *st, IBlob *b) { b->close(st); });
    } catch (...) {
        Drop(blob);
        throw;
    }
    return data;
}

// Creates a blob in the transaction, fills it, and returns the id that Write puts in the
// parameter. Empty data still creates a blob, so an empty value stays apart from NULL.
static ISC_QUAD WriteBlob(const QByteArray &data, TpFIBDatabase *db, ITransaction *tr)
{
    const QString none;
    IAttachment *att = db->CheckedAttachment();
    ISC_QUAD id{};
    IBlob *blob = Call(db, "IAttachment::createBlob", none,
                       [&](auto *st) { return att->createBlob(st, tr, &id, 0, nullptr); });
    try {
        // A segment's length is held in 16 bits, so the data is cut well below 64 KiB: 70000 bytes
        // go as 32768, 32768 and 4464.
        constexpr qsizetype segment = 32768;
        for (qsizetype pos = 0; pos < data.size(); pos += segment) {
            const unsigned len = static_cast<unsigned>(std::min(segment, data.size() - pos));
            Call(db, "IBlob::putSegment", none, [&](auto *st) { blob->putSegment(st, len, data.constData() + pos); });
        }
        EndInterface(blob, db, "IBlob::close", none, [](auto *st, IBlob *b) { b->close(st); });
    } catch (...) {
        Drop(blob);
        throw;
    }
    return id;
}

// Turns the bytes of slot i into a QVariant, an invalid one for NULL. Numbers and dates are copied
// out with memcpy, since p is only a byte address. A blob column needs the connection and the
// transaction, because its contents are fetched here.
QVariant TMessage::Read(int i, TpFIBDatabase *db, ITransaction *tr, bool trimChar) const
{
    const TSlot &s = fSlots[std::size_t(i)];
    const unsigned char *base = fBuffer.data();
    if (*reinterpret_cast<const short *>(base + s.NullOffset) == -1)
        return {};
    const unsigned char *p = base + s.Offset;
    const TFIBCharSet cs = db ? db->CharSet() : TFIBCharSet::None;
    // Scaled numbers exactly as stored, never through a double.
    auto scaled = [&](qint64 raw) -> QVariant {
        // A raw 12345 with scale -2 becomes the decimal 12345 with 2 places, which is 123.45.
        // Firebird's scale is negative, TDecimal's positive.
        if (s.Scale >= 0)
            return QVariant(raw);
        return DecimalVariant(TDecimal{raw, -s.Scale});
    };
    switch (s.Type) {
    case SQL_TEXT: {
        const char *c = reinterpret_cast<const char *>(p);
        if (s.CharSet == CS_OCTETS)
            return QByteArray(c, static_cast<qsizetype>(s.Length));
        QString text = DecodeText(c, s.Length, s.CharSet, cs);
        // A CHAR arrives padded with blanks to its full byte length. CHAR(3) in UTF8 is 12 bytes,
        // so "abc" decodes to 12 characters. Trimming removes all blanks at the end; without it
        // the text is cut to its declared 3 characters.
        if (trimChar) {
            qsizetype n = text.size();
            while (n > 0 && text.at(n - 1) == QLatin1Char(' '))
                --n;
            text.truncate(n);
        } else if (text.size() > s.Size) {
            text.truncate(s.Size);
        }
        return text;
    }
    case SQL_VARYING: {
        // A VARCHAR starts with its length in two bytes, counted in bytes, and its text follows at
        // p + 2. What lies behind that length is not part of the value.
        quint16 len;
        std::memcpy(&len, p, sizeof len);
        const char *c = reinterpret_cast<const char *>(p + 2);
        if (s.CharSet == CS_OCTETS)
            return QByteArray(c, len);
        return DecodeText(c, len, s.CharSet, cs);
    }
    case SQL_SHORT: {
        qint16 v;
        std::memcpy(&v, p, sizeof v);
        // A plain SMALLINT is widened, so that it reads as the same Int variant as an INTEGER.
        return s.Scale < 0 ? scaled(v) : QVariant(static_cast<qint32>(v));
    }
    case SQL_LONG: {
        qint32 v;
        std::memcpy(&v, p, sizeof v);
        return s.Scale < 0 ? scaled(v) : QVariant(v);
    }
    case SQL_INT64: {
        qint64 v;
        std::memcpy(&v, p, sizeof v);
        // Unscaled values come out of scaled as a 64-bit integer, even when the slot's field type
        // is ftBCD.
        return scaled(v);
    }
    case SQL_FLOAT: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return QVariant(static_cast<double>(v));
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double v;
        std::memcpy(&v, p, sizeof v);
        return QVariant(v);
    }
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP v;
        std::memcpy(&v, p, sizeof v);
        return WallClock(DecodeDate(v.timestamp_date), DecodeTime(v.timestamp_time));
    }
    case SQL_TYPE_DATE: {
        ISC_DATE v;
        std::memcpy(&v, p, sizeof v);
        return DecodeDate(v);
    }
    case SQL_TYPE_TIME: {
        ISC_TIME v;
        std::memcpy(&v, p, sizeof v);
        return DecodeTime(v);
    }
    case SQL_BOOLEAN: return QVariant(*p != 0);
    case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, p, sizeof id);
        const QByteArray data = ReadBlob(id, db, tr);
        if (s.SubType == 1)
            return DecodeText(data.constData(), static_cast<unsigned>(data.size()), s.CharSet, cs);
        return data;
    }
    default: return {};
    }
}

// Tells whether column i is the text copy of the blob column just before it: a VARCHAR whose alias
// is the one InRowItemName makes from the blob's name. All of type, position and alias must fit,
// so an ordinary VARCHAR after a blob is not taken for one.
bool TMessage::IsInRowOfBlob(int i) const
{
    // The first column has no blob before it, so i starts at 1.
    if (i < 1 || i >= Count())
        return false;
    const TSlot &s = fSlots[std::size_t(i)];
    const TSlot &blob = fSlots[std::size_t(i - 1)];
    if (s.Type != SQL_VARYING || s.CharSet == CS_OCTETS || blob.Type != SQL_BLOB || blob.SubType != 1)
        return false;
    // The blob goes by its alias where it has one, and by its field name otherwise. A column with
    // neither cannot be matched.
    const QString &name = blob.Alias.isEmpty() ? blob.Field : blob.Alias;
    return !name.isEmpty() && s.Alias == InRowItemName(name);
}

// Takes the text from the VARCHAR at inRow when that holds one, which saves opening the blob. A
// NULL there does not say that the blob is NULL, so the blob column itself is then read and
// decides.
QVariant TMessage::ReadInRow(int i, int inRow, TpFIBDatabase *db, ITransaction *tr) const
{
    const TSlot &s = fSlots[std::size_t(inRow)];
    if (*reinterpret_cast<const short *>(fBuffer.data() + s.NullOffset) == -1)
        return Read(i, db, tr, false);
    return Read(inRow, db, tr, false);
}

namespace {

// "Parameter NAME", built only when a message needs it.
QString ParamLabel(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("Parameter") : QStringLiteral("Parameter ") + name;
}

// The value is shown as an excerpt, so a long text does not fill the message.
[[noreturn]] void ValueError(const QString &name, const QString &problem, const QVariant &value)
{
    throw EValueError(QStringLiteral("%1: %2: %3").arg(ParamLabel(name), problem, MessageExcerpt(value.toString())));
}

// The integer a scaled column stores for a value: a decimal exactly (refused when a digit would
// be lost), a text as given or a double by its shortest exact decimal form rounded half away
// from zero, as the server rounds them.
qint64 ScaledRaw(const QVariant &value, int scale, const QString &name)
{
    std::int64_t raw = 0;
    TDecimalStatus status = TDecimalStatus::Ok;
    // At scale 2 the text "1.005" is rounded and gives 101, whereas a decimal 1.005 is refused as
    // inexact. The integer 5 gives 500 without passing through a double.
    if (IsDecimal(value))
        status = RescaleDecimal(value.value<TDecimal>(), scale, raw);
    else if (value.typeId() == QMetaType::QString)
        status = ScaleDecimalText(value.toString(), scale, raw);
    else if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
        status = RescaleDecimal(TDecimal{value.toLongLong(), 0}, scale, raw);
    else
        status = ScaleDouble(value.toDouble(), scale, raw);
    // ValueError does not return, so raw is given back only when the status is Ok.
    if (status == TDecimalStatus::NotANumber)
        ValueError(name, QStringLiteral("not a number"), value);
    if (status == TDecimalStatus::OutOfRange)
        ValueError(name, QStringLiteral("numeric value out of range"), value);
    if (status == TDecimalStatus::Inexact)
        ValueError(name, QStringLiteral("more decimals than the column keeps (%1)").arg(scale), value);
    return raw;
}

// The check comes before EncodeDate narrows the day number; value and name serve only the message.
ISC_DATE CheckedDate(const QDate &date, const QVariant &value, const QString &name)
{
    // The years Firebird's DATE holds.
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        ValueError(name, QStringLiteral("date out of range"), value);
    return EncodeDate(date);
}

} // namespace

// Puts a value into slot i in the form the server reads. False has one meaning: the encoded text
// is longer than the slot, nothing was stored, and the message has to be widened before the value
// is written again. Other values that do not fit throw.
bool TMessage::Write(int i, const QVariant &value, TpFIBDatabase *db, ITransaction *tr, const QString &paramName)
{
    const TSlot &s = fSlots[std::size_t(i)];
    unsigned char *base = fBuffer.data();
    short *nullFlag = reinterpret_cast<short *>(base + s.NullOffset);
    if (!value.isValid()) {
        *nullFlag = -1;
        return true;
    }
    *nullFlag = 0;
    // A parameter of type SQL_NULL has no data of its own; the flag says everything the server
    // asks.
    if (s.Type == SQL_NULL)
        return true;
    unsigned char *p = base + s.Offset;
    const QString &name = paramName.isEmpty() ? s.Field : paramName;
    const TFIBCharSet cs = db ? db->CharSet() : TFIBCharSet::None;
    // A scaled column takes a text as given; everything else is first held as its field type.
    const bool scaled = s.Scale < 0 || s.FieldType == ftBCD;
    // A text for a scaled column skips Coerce, so that ScaledRaw sees its digits as they were
    // given. A slot counts as scaled by its ftBCD type too, which takes in 64-bit integers of
    // scale 0.
    const QVariant v = scaled && value.typeId() == QMetaType::QString
                           ? value
                           : TFieldValue::Coerce(value, s.FieldType, name, -s.Scale);
    if (!v.isValid()) { // a date-time without date
        *nullFlag = -1;
        return true;
    }
    auto encode = [&](const QString &text) {
        QByteArray bytes;
        qsizetype at = -1;
        if (!TryEncodeText(text, s.CharSet, cs, bytes, at))
            RaiseCannotCarry(text, at, s.CharSet, cs, ParamLabel(name));
        return bytes;
    };
    // Works in 64 bits and checks the bounds before the caller narrows the number. 400.00 for a
    // SMALLINT with two decimals has the raw value 40000, and is refused here instead of wrapping
    // to -25536.
    auto integer = [&](qint64 lo, qint64 hi) -> qint64 {
        const qint64 raw = scaled ? ScaledRaw(v, -s.Scale, name) : v.toLongLong();
        if (raw < lo || raw > hi)
            ValueError(name, QStringLiteral("numeric value out of range"), v);
        return raw;
    };
    switch (s.Type) {
    case SQL_TEXT:
    case SQL_VARYING: {
        const QByteArray bytes = s.CharSet == CS_OCTETS ? v.toByteArray() : encode(v.toString());
        // Compared in bytes after encoding, not in characters: "é" takes two bytes in UTF-8.
        if (static_cast<unsigned>(bytes.size()) > s.Length)
            return false;
        if (s.Type == SQL_VARYING) {
            const quint16 len = static_cast<quint16>(bytes.size());
            std::memcpy(p, &len, sizeof len);
            std::memcpy(p + 2, bytes.constData(), static_cast<size_t>(bytes.size()));
        } else {
            // The whole field is filled first, since the slot may still hold a longer value from
            // before. Texts are padded with blanks and raw bytes with zeros.
            std::memset(p, s.CharSet == CS_OCTETS ? 0 : ' ', s.Length);
            std::memcpy(p, bytes.constData(), static_cast<size_t>(bytes.size()));
        }
        return true;
    }
    case SQL_SHORT: {
        const qint16 raw = static_cast<qint16>(
            integer(std::numeric_limits<qint16>::min(), std::numeric_limits<qint16>::max()));
        std::memcpy(p, &raw, sizeof raw);
        return true;
    }
    case SQL_LONG: {
        const qint32 raw = static_cast<qint32>(
            integer(std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
        std::memcpy(p, &raw, sizeof raw);
        return true;
    }
    case SQL_INT64: {
        const qint64 raw = integer(std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
        std::memcpy(p, &raw, sizeof raw);
        return true;
    }
    case SQL_FLOAT: {
        const double d = v.toDouble();
        // Only a finite number beyond float's range is refused; an infinity or NaN is passed on as
        // it is.
        if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
            ValueError(name, QStringLiteral("numeric value out of range"), v);
        const float f = static_cast<float>(d);
        std::memcpy(p, &f, sizeof f);
        return true;
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        const double d = v.toDouble();
        std::memcpy(p, &d, sizeof d);
        return true;
    }
    case SQL_TIMESTAMP: {
        // The wall-clock date and time, as the value holds them.
        const QDateTime dt = v.toDateTime();
        ISC_TIMESTAMP ts{CheckedDate(dt.date(), v, name), EncodeTime(dt.time())};
        std::memcpy(p, &ts, sizeof ts);
        return true;
    }
    case SQL_TYPE_DATE: {
        const ISC_DATE d = CheckedDate(v.toDate(), v, name);
        std::memcpy(p, &d, sizeof d);
        return true;
    }
    case SQL_TYPE_TIME: {
        const ISC_TIME t = EncodeTime(v.toTime());
        std::memcpy(p, &t, sizeof t);
        return true;
    }
    case SQL_BOOLEAN: *p = v.toBool() ? FB_TRUE : FB_FALSE; return true;
    case SQL_BLOB: {
        // The text is encoded before the blob is created, so a character that cannot be written
        // fails without leaving a blob behind. The slot then receives just the blob's id.
        const QByteArray data = s.SubType == 1 ? encode(v.toString()) : v.toByteArray();
        const ISC_QUAD id = WriteBlob(data, db, tr);
        std::memcpy(p, &id, sizeof id);
        return true;
    }
    default: throw EFIBClientError(QStringLiteral("Unsupported parameter type %1").arg(s.Type));
    }
}

// ---------------------------------------------------------------- statements

TStatement::~TStatement()
{
    // Handles are held only while the connection lives (closing it frees them first).
    if (Stmt || Cursor)
        Free(Db == nullptr || !Db->Connected());
}

// Prepares the statement and lays out both messages. The connection and the SQL are stored first,
// because the later calls and Free work with them. Stmt is simply assigned, so the object must not
// hold a statement already.
void TStatement::Prepare(TpFIBDatabase *db, ITransaction *tr, const QString &sql, const QStringList &positions,
                         TTypeOptions options)
{
    Db = db;
    SentSQL = sql;
    Positions = positions;
    IAttachment *att = db->CheckedAttachment();
    // Encoded as NONE, which means in the connection's own character set. A character it lacks
    // throws before the server or OnPrepare sees the statement.
    const QByteArray text = EncodeText(sql, CS_NONE, db->CharSet(), QStringLiteral("SQL text"));
    if (db->OnPrepare)
        db->OnPrepare(*db, sql);
    Stmt = Call(db, "IAttachment::prepare", sql, [&](auto *st) {
        return att->prepare(st, tr, static_cast<unsigned>(text.size()), text.constData(),
                            static_cast<unsigned>(db->SQLDialect()), IStatement::PREPARE_PREFETCH_METADATA);
    });
    Type = Call(db, "IStatement::getType", sql, [&](auto *st) { return Stmt->getType(st); });
    Flags = Call(db, "IStatement::getFlags", sql, [&](auto *st) { return Stmt->getFlags(st); });

    // Input texts travel as VARCHAR so that values need no padding and can be widened.
    TRef<IMessageMetadata> in(
        Call(db, "IStatement::getInputMetadata", sql, [&](auto *st) { return Stmt->getInputMetadata(st); }));
    const unsigned inCount = Call(db, "IMessageMetadata::getCount", sql, [&](auto *st) { return in->getCount(st); });
    bool hasText = false;
    std::vector<unsigned> guidParams; // CHAR(16) OCTETS: still identifiers once sent as VARCHAR
    for (unsigned i = 0; i < inCount; ++i) {
        Call(db, "IMessageMetadata", sql, [&](CheckStatusWrapper *st) {
            // This return leaves only the lambda; the loop goes on with the next parameter.
            if ((in->getType(st, i) & ~1u) != SQL_TEXT)
                return;
            hasText = true;
            if (in->getCharSet(st, i) == CS_OCTETS && in->getLength(st, i) == 16)
                guidParams.push_back(i);
        });
    }
    if (hasText) {
        // The loop asks in, which stays unchanged while the builder collects the new types. The
        // added 1 marks the parameters as nullable, so that NULL can be sent for them.
        TRef<IMetadataBuilder> builder(
            Call(db, "IMessageMetadata::getBuilder", sql, [&](auto *st) { return in->getBuilder(st); }));
        for (unsigned i = 0; i < inCount; ++i) {
            Call(db, "IMetadataBuilder::setType", sql, [&](CheckStatusWrapper *st) {
                if ((in->getType(st, i) & ~1u) == SQL_TEXT)
                    builder->setType(st, i, SQL_VARYING | 1);
            });
        }
        in.reset(Call(db, "IMetadataBuilder::getMetadata", sql, [&](auto *st) { return builder->getMetadata(st); }));
    }
    // Describe derives the field types from the metadata, where the identifiers are VARCHAR by now
    // and would count as ftVarBytes. Their ftGuid must therefore be set after it.
    In.Describe(in.get(), db, options);
    if (options.UseGuid)
        for (unsigned i : guidParams)
            In.SetFieldType(static_cast<int>(i), ftGuid);
    TRef<IMessageMetadata> out(
        Call(db, "IStatement::getOutputMetadata", sql, [&](auto *st) { return Stmt->getOutputMetadata(st); }));
    Out.Describe(out.get(), db, options);
}

// With lost set, the handle is dropped without a call to the server. Otherwise the cursor is
// closed there; if that fails the handle is dropped all the same, and the error goes on to the
// caller.
void TStatement::CloseCursor(bool lost)
{
    if (!Cursor)
        return;
    if (lost) {
        Drop(Cursor);
        return;
    }
    try {
        EndInterface(Cursor, Db, "IResultSet::close", SentSQL, [](auto *st, IResultSet *c) { c->close(st); });
    } catch (const EDatabaseError &) {
        Drop(Cursor);
        throw;
    }
}

// Closes the cursor before the statement it belongs to. Database errors stop here, since the
// destructor calls this as well; a statement the server fails to free is dropped on this side.
void TStatement::Free(bool lost)
{
    try {
        CloseCursor(lost);
    } catch (const EDatabaseError &) {
        // the statement goes anyway
    }
    if (!Stmt)
        return;
    if (lost) {
        Drop(Stmt);
        return;
    }
    try {
        EndInterface(Stmt, Db, "IStatement::free", SentSQL, [](auto *st, IStatement *s) { s->free(st); });
    } catch (const EDatabaseError &) {
        Drop(Stmt);
    }
}

// Reads a number stored with its low byte first: 50 00 is 80. Only four-byte values are taken as
// signed, so FF FF FF FF is -1, while the two-byte lengths stay positive.
static qint64 InfoInt(const unsigned char *p, int len)
{
    qint64 v = 0;
    for (int k = len - 1; k >= 0; --k)
        v = (v << 8) | p[k];
    if (len == 4)
        v = static_cast<qint32>(v);
    return v;
}

// Asks the server for the record counts of the last run and adds up the inserted, updated and
// deleted ones. With 2 inserted, 1 deleted and 5 selected the result is 3.
qint64 TStatement::AffectedRows()
{
    const unsigned char items[] = {isc_info_sql_records, isc_info_end};
    unsigned char buffer[64] = {};
    Call(Db, "IStatement::getInfo", SentSQL,
         [&](auto *st) { Stmt->getInfo(st, sizeof items, items, sizeof buffer, buffer); });
    if (buffer[0] != isc_info_sql_records)
        return 0;
    qint64 total = 0;
    // Skips the item byte and the two length bytes around the counts, so p stands on the first
    // count's own item.
    const unsigned char *p = buffer + 3;
    const unsigned char *end = buffer + sizeof buffer;
    while (p < end && *p != isc_info_end) {
        const unsigned char item = *p++;
        const int len = static_cast<int>(InfoInt(p, 2));
        p += 2;
        // A length that reaches past the buffer ends the walk with what has been added so far.
        if (p + len > end)
            break;
        if (item == isc_info_req_insert_count || item == isc_info_req_update_count || item == isc_info_req_delete_count)
            total += InfoInt(p, len);
        p += len;
    }
    return total;
}

// Gives one entry per column of Out, in the same order, and leaves it empty where the server names
// no alias. It works on the prepared statement and needs Out described first.
QStringList TStatement::RelationAliases()
{
    const int count = Out.Count();
    QStringList aliases(count);
    if (count == 0)
        return aliases;
    const unsigned char items[] = {isc_info_sql_select, isc_info_sql_describe_vars, isc_info_sql_sqlda_seq,
                                   isc_info_sql_relation_alias, isc_info_sql_describe_end};
    // Allows 80 bytes per column, 304 for three columns. If the reply is longer still, the server
    // ends it with isc_info_truncated, where the loop stops; the columns after that keep empty
    // aliases.
    std::vector<unsigned char> buffer(static_cast<size_t>(count) * 80 + 64);
    Call(Db, "IStatement::getInfo", SentSQL, [&](auto *st) {
        Stmt->getInfo(st, sizeof items, items, static_cast<unsigned>(buffer.size()), buffer.data());
    });
    const unsigned char *p = buffer.data();
    const unsigned char *end = p + buffer.size();
    int seq = -1;
    while (p < end && *p != isc_info_end && *p != isc_info_truncated) {
        const unsigned char item = *p++;
        // These two items are bare marks with no length after them; reading one would put the walk
        // out of step.
        if (item == isc_info_sql_select || item == isc_info_sql_describe_end)
            continue;
        if (p + 2 > end)
            break;
        const int len = static_cast<int>(InfoInt(p, 2));
        p += 2;
        if (p + len > end)
            break;
        // The server counts columns from 1, the list from 0. The number is requested ahead of the
        // alias and so arrives first; until one has come seq is -1, and an alias is passed over.
        if (item == isc_info_sql_sqlda_seq)
            seq = static_cast<int>(InfoInt(p, len)) - 1;
        else if (item == isc_info_sql_relation_alias && seq >= 0 && seq < count)
            aliases[seq] = QString::fromUtf8(reinterpret_cast<const char *>(p), len).trimmed();
        p += len;
    }
    return aliases;
}

} // namespace fbapi
