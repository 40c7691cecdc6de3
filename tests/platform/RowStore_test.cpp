// The packed rows of a dataset: every kind of value reads back as it was stored (type, NULL
// apart from empty, wall clocks, decimals' scale, bytes), through the store and through an
// in-memory table whose rows are edited, deleted and inserted in the middle, then sought and
// filtered.

#include "platform/core/tlConvert.h"
#include "platform/dataset/RowStore.h"
#include "platform/memtable/MemTable.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>
#include <cstring>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The same value in every respect a reader can see: type, null-ness of the QVariant and of a
// text or bytes inside it, and the value itself (doubles bit for bit).
void ExpectSame(const QVariant &AGot, const QVariant &AWant, const QString &AWhat)
{
    SCOPED_TRACE(AWhat.toStdString());
    ASSERT_EQ(AGot.metaType(), AWant.metaType());
    EXPECT_EQ(AGot.isValid(), AWant.isValid());
    EXPECT_EQ(AGot.isNull(), AWant.isNull());
    switch (AWant.typeId()) {
    case QMetaType::Double: {
        const double a = AGot.toDouble(), b = AWant.toDouble();
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
        return;
    }
    case QMetaType::QString:
        EXPECT_EQ(AGot.toString().isNull(), AWant.toString().isNull());
        EXPECT_EQ(AGot.toString(), AWant.toString());
        return;
    case QMetaType::QByteArray:
        EXPECT_EQ(AGot.toByteArray().isNull(), AWant.toByteArray().isNull());
        EXPECT_EQ(AGot.toByteArray(), AWant.toByteArray());
        return;
    case QMetaType::QDateTime: {
        const QDateTime a = AGot.toDateTime(), b = AWant.toDateTime();
        EXPECT_EQ(a.timeSpec(), b.timeSpec());
        EXPECT_EQ(a.date(), b.date());
        EXPECT_EQ(a.time(), b.time());
        return;
    }
    default:
        if (IsDecimal(AWant)) {
            EXPECT_EQ(AGot.value<TDecimal>().Raw, AWant.value<TDecimal>().Raw);
            EXPECT_EQ(AGot.value<TDecimal>().Scale, AWant.value<TDecimal>().Scale);
            return;
        }
        EXPECT_EQ(AGot, AWant);
    }
}

QByteArray Blob(qsizetype ASize)
{
    QByteArray bytes(ASize, Qt::Uninitialized);
    for (qsizetype i = 0; i < ASize; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

struct TValueCase
{
    const char *What;
    QVariant Value;
};

std::vector<TValueCase> EveryKindOfValue()
{
    const QByteArray guid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const char16_t loneSurrogate[] = {u'a', 0xd800, u'b'};
    return {
        {"NULL", QVariant()},
        {"null text", QVariant(QString())},
        {"empty text", QVariant(u""_s)},
        {"Latin-1 text", QVariant(u"ação ÿ"_s)},
        {"text beyond Latin-1", QVariant(u"€ 100 – Ł"_s)},
        {"text beyond the BMP", QVariant(u"nota 😀 𝄞 fim"_s)},
        {"lone surrogate", QVariant(QString(reinterpret_cast<const QChar *>(loneSurrogate), 3))},
        {"text at the inline limit", QVariant(QString(1024, u'x'))},
        {"long Latin-1 text, kept in the row", QVariant(QString(8000, u'ç'))},
        {"Latin-1 text at its inline limit", QVariant(QString(64 * 1024, u'x'))},
        {"text beyond Latin-1 past the inline limit", QVariant(QString(1025, u'€'))},
        {"long text", QVariant(QString(100000, u'ç'))},
        {"false", QVariant(false)},
        {"true", QVariant(true)},
        {"int32 min", QVariant(std::numeric_limits<qint32>::min())},
        {"int32 max", QVariant(std::numeric_limits<qint32>::max())},
        {"int32 zero", QVariant(qint32(0))},
        {"int64 min", QVariant(std::numeric_limits<qint64>::min())},
        {"int64 max", QVariant(std::numeric_limits<qint64>::max())},
        {"uint64 max", QVariant(std::numeric_limits<quint64>::max())},
        {"double", QVariant(0.1)},
        {"minus zero", QVariant(-0.0)},
        {"denormal", QVariant(std::numeric_limits<double>::denorm_min())},
        {"largest double", QVariant(std::numeric_limits<double>::max())},
        {"decimal at scale 18", DecimalVariant(TDecimal{std::numeric_limits<qint64>::max(), 18})},
        {"negative decimal at scale 18", DecimalVariant(TDecimal{-1, 18})},
        {"decimal int64 min", DecimalVariant(TDecimal{std::numeric_limits<qint64>::min(), 0})},
        {"decimal zero at scale 4", DecimalVariant(TDecimal{0, 4})},
        {"first date", QVariant(QDate(1, 1, 1))},
        {"last date", QVariant(QDate(9999, 12, 31))},
        {"invalid date", QVariant(QDate())},
        {"midnight", QVariant(QTime(0, 0))},
        {"last millisecond", QVariant(QTime(23, 59, 59, 999))},
        {"invalid time", QVariant(QTime())},
        {"wall clock in the spring gap", QVariant(WallClock(QDate(2024, 3, 31), QTime(1, 30, 15, 250)))},
        {"wall clock in the autumn overlap", QVariant(WallClock(QDate(2024, 10, 27), QTime(1, 30)))},
        {"wall clock before 1970", QVariant(WallClock(QDate(1899, 12, 30), QTime(0, 0)))},
        {"local date-time", QVariant(QDateTime(QDate(2024, 7, 1), QTime(12, 0), Qt::LocalTime))},
        {"local time in the spring gap", QVariant(QDateTime(QDate(2024, 3, 31), QTime(1, 30), Qt::LocalTime))},
        {"null bytes", QVariant(QByteArray())},
        {"empty bytes", QVariant(QByteArray(""))},
        {"GUID bytes", QVariant(guid)},
        {"blob at the inline limit", QVariant(Blob(2048))},
        {"blob of 6 MB", QVariant(Blob(6 * 1024 * 1024))},
        {"list", QVariant(QStringList{u"a"_s, u"b"_s})},
    };
}

TEST(RowStore, EveryKindOfValueReadsBackAsStored)
{
    tltest::TTimeZoneGuard lisbon;
    const std::vector<TValueCase> cases = EveryKindOfValue();
    TRecordBuffer row;
    for (const TValueCase &c : cases)
        row << c.Value;
    TRowStore store;
    store.push_back(TRecordBuffer{QVariant(u"before"_s)});
    store.push_back(row);
    store.push_back(TRecordBuffer{});
    ASSERT_EQ(store.size(), 3u);
    ASSERT_EQ(store.ValueCount(1), row.size());
    EXPECT_EQ(store.ValueCount(2), 0);
    // Each way of reading: one value, the row's values in turn, the whole row.
    for (size_t i = 0; i < cases.size(); ++i)
        ExpectSame(store.Value(1, static_cast<int>(i)), cases[i].Value, u"Value "_s + QLatin1String(cases[i].What));
    for (size_t i = 0; i < cases.size(); ++i)
        ExpectSame(store.CursorValue(1, static_cast<int>(i)), cases[i].Value,
                   u"CursorValue "_s + QLatin1String(cases[i].What));
    const TRecordBuffer decoded = store.Row(1);
    ASSERT_EQ(decoded.size(), row.size());
    for (size_t i = 0; i < cases.size(); ++i)
        ExpectSame(decoded[static_cast<qsizetype>(i)], cases[i].Value, u"Row "_s + QLatin1String(cases[i].What));
    EXPECT_FALSE(store.Value(1, static_cast<int>(cases.size())).isValid());
    EXPECT_FALSE(store.Value(2, 0).isValid());

    // A row read whole and then changed: the copy taken keeps the old values.
    store.replace(1, TRecordBuffer{QVariant(qint32(7))});
    EXPECT_EQ(decoded.size(), row.size());
    ExpectSame(store.Row(1).at(0), QVariant(qint32(7)), u"replaced"_s);
    ExpectSame(store.Value(0, 0), QVariant(u"before"_s), u"row before"_s);
    store.erase(0);
    ExpectSame(store.Value(0, 0), QVariant(qint32(7)), u"after erase"_s);
    EXPECT_EQ(store.size(), 2u);
}

TEST(RowStore, AnAdoptedRowIsHeldAsGivenUntilAnotherRowNeedsTheRoom)
{
    TRowStore store;
    store.push_back(TRecordBuffer{QVariant(1)});
    store.Adopt(TRecordBuffer{QVariant(u"adotada"_s), QVariant()});
    ASSERT_EQ(store.size(), 1u);
    EXPECT_EQ(store.Value(0, 0), QVariant(u"adotada"_s));
    const TRecordBuffer taken = store.TakeAdopted();
    EXPECT_EQ(taken, (TRecordBuffer{QVariant(u"adotada"_s), QVariant()}));
    EXPECT_TRUE(store.empty());

    store.Adopt(TRecordBuffer{QVariant(u"primeira"_s)});
    store.push_back(TRecordBuffer{QVariant(u"segunda"_s)}); // packs the adopted row
    EXPECT_EQ(store.Value(0, 0), QVariant(u"primeira"_s));
    EXPECT_EQ(store.Row(1).at(0), QVariant(u"segunda"_s));
    EXPECT_TRUE(store.TakeAdopted().isEmpty());
    EXPECT_TRUE(store.empty());
}

// A value of the same kind as AValue that differs from it where the kind has more than one
// value (the same length of text or bytes, so that it packs alike).
QVariant Again(const QVariant &AValue)
{
    switch (AValue.typeId()) {
    case QMetaType::Int: return QVariant(AValue.toInt() ^ 1);
    case QMetaType::LongLong: return QVariant(AValue.toLongLong() ^ 1);
    case QMetaType::ULongLong: return QVariant(AValue.toULongLong() ^ 1);
    case QMetaType::Double: {
        const double d = AValue.toDouble();
        quint64 bits;
        std::memcpy(&bits, &d, sizeof bits);
        bits ^= 1;
        double other;
        std::memcpy(&other, &bits, sizeof other);
        return QVariant(other);
    }
    case QMetaType::QDate: return AValue.toDate().isValid() ? QVariant(AValue.toDate().addDays(1)) : AValue;
    case QMetaType::QTime: return AValue.toTime().isValid() ? QVariant(AValue.toTime().addMSecs(1)) : AValue;
    case QMetaType::QDateTime: return QVariant(AValue.toDateTime().addMSecs(1));
    case QMetaType::QString: {
        QString text = AValue.toString();
        if (!text.isEmpty())
            text[text.size() - 1] = QChar(text.back().unicode() ^ 1);
        return QVariant(text);
    }
    case QMetaType::QByteArray: {
        QByteArray bytes = AValue.toByteArray();
        if (!bytes.isEmpty())
            bytes[bytes.size() - 1] = static_cast<char>(bytes.back() ^ 1);
        return QVariant(bytes);
    }
    case QMetaType::QStringList: return QVariant(AValue.toStringList() << u"c"_s);
    default:
        if (IsDecimal(AValue))
            return DecimalVariant(TDecimal{AValue.value<TDecimal>().Raw ^ 1, AValue.value<TDecimal>().Scale});
        return AValue; // NULL, false, true
    }
}

// Every kind of value unpacked over every kind (the cursor's row reuses the values of the row
// before: in place where the kinds agree and no one shares the value, anew where they do not),
// skipped past by the values after it, and read where it lies by Packed, with the kind it was
// packed as.
TEST(RowStore, EveryKindIsUnpackedOverEveryKindSkippedAndReadInPlace)
{
    tltest::TTimeZoneGuard lisbon;
    const std::vector<TValueCase> cases = EveryKindOfValue();
    const auto n = static_cast<qsizetype>(cases.size());
    std::vector<QVariant> first, second;
    for (const TValueCase &c : cases) {
        first.push_back(c.Value);
        second.push_back(Again(c.Value));
    }
    // Row 2k holds the first values from the k-th on, row 2k + 1 the second ones: the same
    // kinds, other values.
    const auto value = [&](size_t ARow, qsizetype AField) -> const QVariant & {
        return (ARow % 2 == 0 ? first : second)[static_cast<size_t>((AField + qsizetype(ARow / 2)) % n)];
    };
    const auto what = [&](size_t ARow, qsizetype AField) {
        return u"row %1, %2"_s.arg(ARow).arg(
            QLatin1String(cases[static_cast<size_t>((AField + qsizetype(ARow / 2)) % n)].What));
    };
    TRowStore store;
    for (size_t r = 0; r < 2 * cases.size(); ++r) {
        TRecordBuffer row;
        for (qsizetype f = 0; f < n; ++f)
            row << value(r, f);
        store.push_back(row);
    }
    // Each value's kind is the kind of the values it was made from.
    for (qsizetype f = 0; f < n; ++f) {
        TPackedValue a, b;
        ASSERT_TRUE(store.Packed(0, static_cast<int>(f), a));
        ASSERT_TRUE(store.Packed(1, static_cast<int>(f), b));
        EXPECT_EQ(a.Kind, b.Kind) << what(0, f).toStdString();
    }

    // Row 0, then row d for every d: each field goes from every kind to every other (and over
    // the same kind, from row 0 to row 1). A copy taken of every other value of a row keeps it
    // when the next row is unpacked over the row.
    std::vector<size_t> order;
    for (size_t r = 1; r < store.size(); ++r)
        order.insert(order.end(), {0, r});
    std::vector<std::pair<qsizetype, QVariant>> copies;
    size_t copiedRow = 0;
    for (const size_t r : order) {
        const TRecordBuffer &row = store.Row(r);
        ASSERT_EQ(row.size(), n);
        for (qsizetype f = 0; f < n; ++f)
            ExpectSame(row[f], value(r, f), u"unpacked, "_s + what(r, f));
        for (const auto &[f, copy] : copies)
            ExpectSame(copy, value(copiedRow, f), u"copy kept, "_s + what(copiedRow, f));
        copies.clear();
        copiedRow = r;
        for (qsizetype f = r % 2; f < n; f += 2)
            copies.emplace_back(f, row[f]);
    }

    // Every value reached by skipping those before it, and read in place in order, backwards
    // and from the middle on.
    for (size_t r = 0; r < store.size(); r += 7) {
        for (qsizetype f = 0; f < n; ++f)
            ExpectSame(store.Value(r, static_cast<int>(f)), value(r, f), u"Value, "_s + what(r, f));
        std::vector<qsizetype> fields;
        for (qsizetype f = 0; f < n; ++f)
            fields.push_back(f);
        for (qsizetype f = n - 1; f >= 0; --f)
            fields.push_back(f);
        for (qsizetype f = n / 2; f < n; ++f)
            fields.push_back(f);
        for (const qsizetype f : fields) {
            TPackedValue packed;
            ASSERT_TRUE(store.Packed(r, static_cast<int>(f), packed));
            ExpectSame(packed.ToVariant(), value(r, f), u"Packed, "_s + what(r, f));
        }
        TPackedValue past;
        ASSERT_TRUE(store.Packed(r, static_cast<int>(n), past));
        EXPECT_EQ(past.Kind, TPackedValue::Null);
    }

    // A row held as fetched is not packed: Packed leaves it to Value.
    store.Adopt(TRecordBuffer{QVariant(u"adotada"_s)});
    TPackedValue adopted;
    EXPECT_FALSE(store.Packed(0, 0, adopted));
    EXPECT_EQ(store.Value(0, 0), QVariant(u"adotada"_s));
}

// ---------------------------------------------------------------- through an in-memory table

class MemTableRows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TFieldDefs &defs = fTable.FieldDefs();
        defs.Add(u"ID"_s, ftInteger);
        defs.Add(u"BIG"_s, ftLargeint);
        defs.Add(u"NOME"_s, ftString, 200);
        defs.Add(u"VALOR"_s, ftBCD, 18);
        defs.Add(u"DATA"_s, ftDate);
        defs.Add(u"QUANDO"_s, ftDateTime);
        defs.Add(u"QTD"_s, ftFloat);
        defs.Add(u"ATIVO"_s, ftBoolean);
        defs.Add(u"GUID"_s, ftGuid);
        defs.Add(u"FOTO"_s, ftBlob);
        defs.Add(u"NOTAS"_s, ftMemo);
        fTable.Open();
        for (int i = 0; i < kRows; ++i)
            Append(RowValues(i));
    }

    static constexpr int kRows = 600;

    // Row i's values, one of them NULL or empty in turn, texts of all kinds and lengths.
    static QVariantList RowValues(int i)
    {
        const QString texts[] = {u"simples"_s, u"ação"_s, u"€uro"_s, u"😀"_s, QString(), u""_s};
        QVariantList v{
            qint32(i),
            qint64(i) * 1000000000000LL - (i % 2 ? std::numeric_limits<qint64>::max() / 2 : 0),
            texts[i % 6] + QString(i % 190, QChar(u'a' + i % 26)),
            DecimalVariant(TDecimal{qint64(i) * 1000000000000000LL + 123456789012345678LL % (i + 1), 18}),
            QDate(2024, 1, 1).addDays(i),
            WallClock(QDate(2024, 3, 31), QTime(1, i % 60, i % 60)),
            i * 0.125,
            i % 2 == 0,
            QByteArray::fromHex(QByteArray::number(0x10000000 + i, 16).repeated(4)),
            i % 50 == 0 ? QVariant(Blob(3 * 1024 * 1024 + i)) : QVariant(Blob(i % 40)),
            i % 7 == 0 ? QVariant() : QVariant(QString(i, u'ł')),
        };
        v[3 + i % 8] = QVariant(); // a NULL in a column of its own each row
        return v;
    }

    void Append(const QVariantList &AValues)
    {
        fTable.Append();
        SetAll(AValues);
        fTable.Post();
    }

    void SetAll(const QVariantList &AValues)
    {
        for (int i = 0; i < AValues.size(); ++i)
            fTable.Fields()[i]->SetValue(AValues[i]);
    }

    // The table holds the rows of the model, in order, value for value.
    void ExpectRows(const std::vector<QVariantList> &AModel)
    {
        ASSERT_EQ(fTable.RecordCount(), static_cast<int>(AModel.size()));
        int n = 0;
        for (fTable.First(); !fTable.Eof(); fTable.Next(), ++n)
            for (int f = 0; f < fTable.FieldCount(); ++f) {
                const QVariant want = TFieldValue::Coerce(AModel[static_cast<size_t>(n)][f], fTable.Fields()[f]->DataType(),
                                                          QString(), fTable.Fields()[f]->Scale());
                ExpectSame(fTable.Fields()[f]->Value(), want, u"row %1 field %2"_s.arg(n).arg(f));
            }
        EXPECT_EQ(n, static_cast<int>(AModel.size()));
    }

    TkbmMemTable fTable;
};

TEST_F(MemTableRows, EditsDeletesAndInsertsInTheMiddleKeepTheOtherRows)
{
    tltest::TTimeZoneGuard lisbon;
    std::vector<QVariantList> model;
    for (int i = 0; i < kRows; ++i)
        model.push_back(RowValues(i));
    ExpectRows(model);

    // Locate builds the index on ID before the changes; they must keep it right.
    ASSERT_TRUE(fTable.Locate(u"ID"_s, 300));
    fTable.Edit();
    QVariantList edited = RowValues(300);
    edited[0] = qint32(100000);
    edited[2] = u"outro texto 😀 mais longo do que era"_s;
    edited[9] = QVariant(Blob(5 * 1024 * 1024));
    edited[10] = QVariant();
    SetAll(edited);
    fTable.Post();
    model[300] = edited;

    ASSERT_TRUE(fTable.Locate(u"ID"_s, 150));
    fTable.Delete();
    model.erase(model.begin() + 150);

    ASSERT_TRUE(fTable.Locate(u"ID"_s, 40));
    fTable.Insert();
    QVariantList inserted = RowValues(40);
    inserted[0] = qint32(-1);
    SetAll(inserted);
    fTable.Post();
    model.insert(model.begin() + 40, inserted);

    // An edit that is cancelled leaves the row as it was.
    ASSERT_TRUE(fTable.Locate(u"ID"_s, 10));
    fTable.Edit();
    fTable.FieldByName(u"NOME"_s)->SetAsString(u"não fica"_s);
    fTable.Cancel();

    ExpectRows(model);

    // Sought by the old and new keys, and by a text with letter case aside.
    EXPECT_FALSE(fTable.Locate(u"ID"_s, 300));
    EXPECT_FALSE(fTable.Locate(u"ID"_s, 150));
    ASSERT_TRUE(fTable.Locate(u"ID"_s, 100000));
    EXPECT_EQ(fTable.RecNo(), 300 + 1); // one row deleted before it, one inserted
    EXPECT_EQ(fTable.FieldByName(u"FOTO"_s)->AsBytes(), Blob(5 * 1024 * 1024));
    ASSERT_TRUE(fTable.Locate(u"ID"_s, -1));
    EXPECT_EQ(fTable.RecNo(), 40 + 1);
    ASSERT_TRUE(fTable.Locate(u"NOME"_s, u"OUTRO TEXTO 😀 MAIS LONGO DO QUE ERA"_s, loCaseInsensitive));
    EXPECT_EQ(fTable.FieldByName(u"ID"_s)->AsInteger(), 100000);
    ASSERT_TRUE(fTable.Locate(u"BIG;DATA"_s, QVariantList{model[500][1], model[500][4]}));
    EXPECT_EQ(fTable.FieldByName(u"ID"_s)->AsInteger(), model[500][0].toInt());

    // A filter on a key and one that reads every row see the changed rows.
    fTable.SetFilter(u"ID = 100000"_s);
    fTable.SetFiltered(true);
    EXPECT_EQ(fTable.RecordCount(), 1);
    EXPECT_EQ(fTable.FieldByName(u"NOME"_s)->AsString(), edited[2].toString());
    fTable.SetFilter(u"ID < 0 OR ID > 99999"_s);
    EXPECT_EQ(fTable.RecordCount(), 2);
    fTable.SetFiltered(false);

    // Emptied, the table takes rows again.
    fTable.EmptyTable();
    EXPECT_EQ(fTable.RecordCount(), 0);
    Append(RowValues(1));
    ExpectRows({RowValues(1)});
}

TEST_F(MemTableRows, AValueNoFieldTakesIsStillRefused)
{
    fTable.Append();
    EXPECT_THROW(fTable.FieldByName(u"QTD"_s)->SetAsFloat(std::nan("")), EDatabaseError);
    EXPECT_THROW(fTable.FieldByName(u"QTD"_s)->SetAsFloat(INFINITY), EDatabaseError);
    fTable.Cancel();
    EXPECT_EQ(fTable.RecordCount(), kRows);
}

} // namespace
