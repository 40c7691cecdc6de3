#pragma once

// The dataset/field model shared by the Firebird dataset and the in-memory table: a field list
// typed with the VCL field-type enumeration, values as QVariant (an invalid QVariant is NULL),
// a cursor over buffered rows and the edit/append/post/cancel/delete cycle. Subclasses supply
// the rows (InternalOpen, FetchRecord) and write changes through (InternalPost, InternalDelete).

#include "platform/core/tlConvert.h"
#include "platform/core/tlErrors.h"
#include "platform/dataset/RowStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QFlags>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <vector>

// The ordinals are written into exchange files: never reorder or insert.
enum TFieldType : int {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    ftVarBytes = 13,
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftGraphic = 17,
    ftFmtMemo = 18,
    ftParadoxOle = 19,
    ftDBaseOle = 20,
    ftTypedBinary = 21,
    ftCursor = 22,
    ftFixedChar = 23,
    ftWideString = 24,
    ftLargeint = 25,
    ftADT = 26,
    ftArray = 27,
    ftReference = 28,
    ftDataSet = 29,
    ftOraBlob = 30,
    ftOraClob = 31,
    ftVariant = 32,
    ftInterface = 33,
    ftIDispatch = 34,
    ftGuid = 35,
    ftTimeStamp = 36,
    ftFMTBcd = 37,
    ftFixedWideChar = 38,
    ftWideMemo = 39,
    ftOraTimeStamp = 40,
    ftOraInterval = 41,
    ftLongWord = 42,
    ftShortint = 43,
    ftByte = 44,
    ftExtended = 45,
    ftConnection = 46,
    ftParams = 47,
    ftStream = 48,
    ftTimeStampOffset = 49,
    ftObject = 50,
    ftSingle = 51,
};
constexpr int FieldTypeCount = 52;

// "ftString" for ftString; empty for an ordinal outside the enumeration.
QString FieldTypeName(TFieldType type);
// The type whose name is given (case-insensitive), ftUnknown when none.
TFieldType FieldTypeFromName(const QString &name);
bool IsTextFieldType(TFieldType type);     // ftString, ftFixedChar, ftWideString, ftFixedWideChar
bool IsBlobFieldType(TFieldType type);     // ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftWideMemo, ...
bool IsIntegerFieldType(TFieldType type);  // ftSmallint ... ftLargeint, ftAutoInc, ftWord ...
bool IsFloatFieldType(TFieldType type);    // ftFloat, ftCurrency, ftBCD, ftFMTBcd, ftExtended, ftSingle
bool IsDateTimeFieldType(TFieldType type); // ftDate, ftTime, ftDateTime, ftTimeStamp
// The values a field of an integer type holds (the VCL's ranges); those of ftInteger for any
// other type.
struct TIntegerRange
{
    qint64 Low, High;
};
constexpr TIntegerRange IntegerRangeOf(TFieldType type)
{
    switch (type) {
    case ftSmallint: return {-32768, 32767};
    case ftShortint: return {-128, 127};
    case ftByte: return {0, 255};
    case ftWord: return {0, 65535};
    case ftLongWord: return {0, 4294967295LL};
    case ftLargeint: return {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()};
    default: return {std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()};
    }
}
// Whether a field of an integer type holds the value (its type's range).
constexpr bool IntegerFitsFieldType(qint64 value, TFieldType type)
{
    const TIntegerRange range = IntegerRangeOf(type);
    return value >= range.Low && value <= range.High;
}

// 16 raw bytes <-> "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in byte order, upper case (the form
// Firebird's uuid_to_char writes). GuidTextToBytes accepts braces and lower case; it returns an
// empty array for anything else.
QString GuidBytesToText(const QByteArray &bytes);
QByteArray GuidTextToBytes(const QString &text);

// Typed access to one value, shared by dataset fields and statement parameters. Null is an
// invalid QVariant. The As* readers of a NULL give 0, empty text, an invalid date or false.
// Date-times are wall-clock values (QDateTime in the Qt::UTC spec, see tlConvert.h); texts and
// bytes convert through Windows-1252; a value a type cannot hold is an EDatabaseError.
class TFieldValue
{
public:
    virtual ~TFieldValue() = default;
    virtual QVariant Value() const = 0;
    virtual void SetValue(const QVariant &value) = 0;
    virtual TFieldType DataType() const = 0;
    virtual QString Name() const = 0;
    // Digits after the decimal point of scaled numbers (ftBCD), 0 otherwise.
    virtual int Scale() const { return 0; }

    bool IsNull() const { return !Value().isValid(); }
    void Clear() { SetValue(QVariant()); }

    // Dates "yyyy-mm-dd", "HH:nn:ss", "yyyy-mm-dd HH:nn:ss"; "." decimals; scaled numbers with
    // every digit their column holds and no exponent.
    QString AsString() const;
    qint32 AsInteger() const; // rounds floats; text must be an integer; out of range refused
    qint64 AsInt64() const;
    qint64 AsLargeInt() const { return AsInt64(); }
    double AsFloat() const; // the nearest double of a scaled number
    double AsCurrency() const { return AsFloat(); }
    QDateTime AsDateTime() const; // wall clock; a date gives its midnight, a time 1899-12-30
    QDate AsDate() const;
    QTime AsTime() const;
    bool AsBoolean() const;     // numbers: non-zero; text: "T", "TRUE", "Y", "YES", "1", "-1", "S", "SIM"
    QByteArray AsBytes() const; // raw content of blobs and octet fields; text as Windows-1252
    QVariant AsVariant() const { return Value(); }

    void SetAsString(const QString &value);
    void SetAsInteger(qint32 value) { SetValue(QVariant(value)); }
    void SetAsInt64(qint64 value) { SetValue(QVariant(value)); }
    void SetAsLargeInt(qint64 value) { SetValue(QVariant(value)); }
    void SetAsFloat(double value) { SetValue(QVariant(value)); }
    void SetAsCurrency(double value) { SetValue(QVariant(value)); }
    // A QDateTime without date is NULL; a local time in a summer-time gap keeps its wall clock.
    void SetAsDateTime(const QDateTime &value) { SetValue(value.date().isValid() ? QVariant(value) : QVariant()); }
    void SetAsDate(const QDate &value) { SetValue(value.isValid() ? QVariant(value) : QVariant()); }
    void SetAsTime(const QTime &value) { SetValue(value.isValid() ? QVariant(value) : QVariant()); }
    void SetAsBoolean(bool value) { SetValue(QVariant(value)); }
    void SetAsBytes(const QByteArray &value) { SetValue(QVariant(value)); }
    void SetAsVariant(const QVariant &value) { SetValue(value); }

    // Converts a value to the representation kept for a type: integers as qint32/qint64 within
    // the type's range (floats and decimals rounded, NaN refused), floats as a finite double,
    // scaled numbers (ftBCD, ftFMTBcd) exactly as a TDecimal (tlConvert.h) at the field's scale,
    // texts as QString, dates as QDate/QTime and wall-clock QDateTime, bytes as QByteArray,
    // ftGuid as 16 raw bytes (GUID text is accepted). For a scaled number, a decimal or an
    // integer is refused when the scale (0 to 18; below 0: none known, the value keeps its own)
    // cannot hold it without losing a digit; a text or a double is rounded half away from zero on
    // its own decimal digits, as the server rounds it. Throws EDatabaseError (EValueError) when
    // the value does not convert or does not fit, quoting at most a short prefix of it. An
    // invalid QVariant stays NULL.
    static QVariant Coerce(const QVariant &value, TFieldType type, const QString &name, int scale = -1);

private:
    QVariant CoercedValue(TFieldType type) const;
};

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

class TDataSet;

// Description of a column, as the dataset learns it from its source or as a caller declares it.
struct TFieldDef
{
    QString Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;      // characters of texts, bytes of byte fields, scale of ftBCD
    int Precision = 0; // digits of scaled numbers
    bool Required = false;
    bool ReadOnly = false;
    QString Origin; // "ALIAS.COLUMN" or "TABLE.COLUMN" when the column comes from a table
    QString RelationName;
    QString FieldOriginName; // the table column's own name
};

class TFieldDefs
{
public:
    int Count() const { return static_cast<int>(fItems.size()); }
    const TFieldDef &operator[](int index) const { return fItems.at(std::size_t(index)); }
    TFieldDef &operator[](int index) { return fItems[std::size_t(index)]; }
    TFieldDef &Add(const QString &name, TFieldType type, int size = 0, bool required = false);
    void Add(const TFieldDef &def) { fItems.push_back(def); }
    int IndexOf(const QString &name) const; // case-insensitive, -1 when absent
    void Clear() { fItems.clear(); }

private:
    std::vector<TFieldDef> fItems;
};

// One column of a dataset, bound to the dataset's current record buffer.
class TField : public TFieldValue
{
public:
    TField(TDataSet *dataSet, const TFieldDef &def, TFieldKind kind = fkData);

    QVariant Value() const override;
    void SetValue(const QVariant &value) override; // needs dsEdit/dsInsert; read-only refused
    TFieldType DataType() const override { return fDataType; }
    QString Name() const override { return fFieldName; }
    int Scale() const override { return fDataType == ftBCD || fDataType == ftFMTBcd ? fSize : 0; }

    TDataSet *DataSet() const { return fDataSet; }
    const QString &FieldName() const { return fFieldName; }
    int Index() const { return fIndex; } // position in the dataset's fields
    int Size() const { return fSize; }
    int Precision() const { return fPrecision; }
    TFieldKind FieldKind() const { return fFieldKind; }
    bool IsBlob() const { return IsBlobFieldType(fDataType); }
    bool Required() const { return fRequired; }
    void SetRequired(bool value) { fRequired = value; }
    bool ReadOnly() const { return fReadOnly; }
    void SetReadOnly(bool value) { fReadOnly = value; }
    const QString &Origin() const { return fOrigin; }
    void SetOrigin(const QString &value) { fOrigin = value; }
    const QString &DisplayFormat() const { return fDisplayFormat; }
    void SetDisplayFormat(const QString &value) { fDisplayFormat = value; }
    const QString &EditFormat() const { return fEditFormat; }
    void SetEditFormat(const QString &value) { fEditFormat = value; }
    const QString &DisplayLabel() const { return fDisplayLabel.isEmpty() ? fFieldName : fDisplayLabel; }
    void SetDisplayLabel(const QString &value) { fDisplayLabel = value; }
    bool Visible() const { return fVisible; }
    void SetVisible(bool value) { fVisible = value; }
    // The value before the current edit (the stored row); NULL for an appended record.
    QVariant OldValue() const;
    // True when the current edit assigned this field.
    bool Modified() const;
    const TFieldDef &Def() const { return fDef; }

private:
    friend class TDataSet;
    TDataSet *fDataSet;
    TFieldDef fDef;
    QString fFieldName;
    TFieldType fDataType;
    TFieldKind fFieldKind;
    int fIndex = -1;
    int fSize;
    int fPrecision;
    bool fRequired;
    bool fReadOnly;
    bool fVisible = true;
    QString fOrigin;
    QString fDisplayFormat;
    QString fEditFormat;
    QString fDisplayLabel;
};

class TFields
{
public:
    int Count() const { return static_cast<int>(fItems.size()); }
    TField *operator[](int index) const { return fItems.at(std::size_t(index)).get(); }
    TField *Field(int index) const { return fItems.at(std::size_t(index)).get(); }
    TField *FindField(const QString &name) const;   // case-insensitive, nullptr when absent
    TField *FieldByName(const QString &name) const; // throws EDatabaseError when absent
    int IndexOf(const QString &name) const;
    QStringList Names() const;

private:
    friend class TDataSet;
    std::vector<std::unique_ptr<TField>> fItems;
};

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter };

enum TLocateOption { loCaseInsensitive = 0x1, loPartialKey = 0x2 };
Q_DECLARE_FLAGS(TLocateOptions, TLocateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TLocateOptions)

class TDataSet : public QObject
{
    Q_OBJECT
public:
    explicit TDataSet(QObject *owner = nullptr);
    ~TDataSet() override;
    TDataSet(const TDataSet &) = delete;
    TDataSet &operator=(const TDataSet &) = delete;

    // Open/close. Opening builds the fields from the field definitions unless persistent fields
    // exist (CreateFields made them), which are kept and bound by name.
    void Open();
    void Close();
    bool Active() const { return fState != dsInactive; }
    void SetActive(bool value) { value ? Open() : Close(); }
    TDataSetState State() const { return fState; }

    // Forward only: a Next past the rows fetched so far drops them, keeping only the new
    // current row (for a reader that copies the rows once, front to back, as an export does).
    // Prior and First then reach no row before the current one; the rows fetched before the
    // mode was set stay until such a Next.
    bool UniDirectional() const { return fUniDirectional; }
    void SetUniDirectional(bool value) { fUniDirectional = value; }

    // Cursor. RecNo is 1-based (0 on an empty dataset). RecordCount fetches every row first.
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);
    bool Eof() const { return fEof; }
    bool Bof() const { return fBof; }
    bool IsEmpty();
    int RecordCount();
    int RecNo() const;
    void SetRecNo(int value);

    // Editing. Post writes through InternalPost and stores the row; Cancel drops the edit.
    void Edit();
    void Append();
    void Insert();
    void Post();
    void Cancel();
    void Delete();
    bool Modified() const { return fModified; }
    // Posts a pending edit (FIBPlus and VCL call this before moving the cursor).
    void CheckBrowseMode();

    // Room in the row store for ACount more rows, for a reader that knows about how many it is
    // going to append: one block rather than one doubling after another, each a copy of all the
    // rows before into memory touched for the first time.
    void ReserveRecords(int count)
    {
        if (count > 0)
            fRecords.reserve(fRecords.size() + static_cast<size_t>(count));
    }

    // Fields.
    TFields &Fields() { return fFields; }
    const TFields &Fields() const { return fFields; }
    int FieldCount() const { return fFields.Count(); }
    TField *FindField(const QString &name) const { return fFields.FindField(name); }
    TField *FieldByName(const QString &name) const { return fFields.FieldByName(name); }
    TFieldDefs &FieldDefs() { return fFieldDefs; }
    const TFieldDefs &FieldDefs() const { return fFieldDefs; }
    // Refreshes the field definitions from the source (a closed dataset may have to ask it).
    virtual void UpdateFieldDefs() {}
    // Drops every field and creates one persistent field per definition, in order.
    void CreateFields();
    void ClearFields();
    bool HasPersistentFields() const { return fPersistentFields; }

    // Finds the first row (from the first) whose key fields (names separated by ";") equal the
    // values (one QVariant for one field, a QVariantList for several); moves there on success.
    // The first Locate on a set of fields builds a hash index on them, which posts, deletes and
    // later fetches keep up to date, so a Locate per row of another table stays cheap; the row
    // found is the one a scan of the visible rows would find. loPartialKey always scans.
    bool Locate(const QString &keyFields, const QVariant &keyValues, TLocateOptions options = {});

    // Client-side filtering: a row is visible when OnFilterRecord and FilterRecord accept it.
    bool Filtered() const { return fFiltered; }
    void SetFiltered(bool value);
    const QString &Filter() const { return fFilter; }
    void SetFilter(const QString &value);
    std::function<void(TDataSet &, bool &accept)> OnFilterRecord;

    // Display controls are not part of this model; the counter keeps callers' pairing.
    void DisableControls() { ++fDisableCount; }
    void EnableControls()
    {
        if (fDisableCount > 0)
            --fDisableCount;
    }
    bool ControlsDisabled() const { return fDisableCount > 0; }

    const QString &Description() const { return fDescription; }
    void SetDescription(const QString &value) { fDescription = value; }

    // Events, in the VCL's order.
    std::function<void(TDataSet &)> BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    std::function<void(TDataSet &)> BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    std::function<void(TDataSet &)> BeforePost, AfterPost, BeforeCancel, AfterCancel;
    std::function<void(TDataSet &)> BeforeDelete, AfterDelete, OnNewRecord, AfterScroll;

    // The record buffer of the current row (the edit buffer while editing). A stored row is
    // unpacked into a buffer the dataset keeps, valid until the cursor or the rows change.
    const TRecordBuffer &ActiveBuffer() const;
    // One value of the current row (of the edit buffer while editing), as ActiveBuffer holds it,
    // unpacking only that value. For TField.
    QVariant ActiveValue(int fieldIndex) const;
    // The same value where the row store holds it (TRowStore::Packed), for a reader that formats
    // the values itself; false while editing or filtering, with no current row and for a row the
    // store holds as fetched: ActiveValue reads those.
    bool ActivePacked(int fieldIndex, TPackedValue &value) const;
    QVariant StoredValue(int fieldIndex) const; // value of the current stored row, before editing
    bool FieldModified(int fieldIndex) const;
    void SetFieldValue(TField &field, const QVariant &value);
    // Stores a value the caller gives in the form the field keeps it, as SetFieldValue would
    // leave it (for a reader that converts its values itself): the same checks, no conversion.
    void SetFieldValueAsKept(TField &field, QVariant &&value) { KeptSlot(field) = std::move(value); }
    void SetFieldValueAsKept(TField &field, const QVariant &value) { KeptSlot(field) = value; }
    // The same for the kinds of value a reader of many rows gives most, built in the row's own
    // slot by QVariant's constructor of the value's type (a decimal by its generic construction
    // of a registered type: Qt's public interface has no other).
    // The types are those Coerce keeps: QString for texts and memos, qint32 for the integer
    // types up to ftAutoInc, qint64 for ftLargeint, TDecimal for scaled numbers, a wall-clock
    // QDateTime for date-times.
    void SetFieldValueAsKept(TField &field, QString &&value) { Assign(KeptSlot(field), std::move(value)); }
    void SetFieldValueAsKept(TField &field, qint32 value) { Assign(KeptSlot(field), value); }
    void SetFieldValueAsKept(TField &field, qint64 value) { Assign(KeptSlot(field), value); }
    void SetFieldValueAsKept(TField &field, const TDecimal &value) { Assign(KeptSlot(field), value); }
    void SetFieldValueAsKept(TField &field, const QDateTime &value) { Assign(KeptSlot(field), value); }
    // NULL, as SetValue(QVariant()) leaves it.
    void SetFieldNullAsKept(TField &field)
    {
        if (QVariant &slot = KeptSlot(field); slot.isValid())
            slot.clear();
    }

private:
    // The index of the field in the row being edited; refused when it cannot be assigned.
    int EditableIndex(const TField &field) const;
    // Throws why the field cannot be assigned now (EditableIndex's reasons).
    [[noreturn]] void RefuseValue(const TField &field) const;
    // The value of the field in the row being edited, marked as assigned; the checks of
    // EditableIndex, inline: a reader of many rows comes here for every value.
    Q_ALWAYS_INLINE QVariant &KeptSlot(const TField &field)
    {
        const int i = field.Index();
        if ((fState != dsEdit && fState != dsInsert) || field.ReadOnly() || i < 0 || i >= fEditBuffer.size())
            RefuseValue(field);
        fEditModified[static_cast<size_t>(i)] = true;
        fModified = true;
        return fEditBuffer.data()[i]; // one check for a shared row, not two
    }
    // A slot that holds no value (as those of a fresh row) gets the QVariant of its value made
    // in its place by the constructor of the value's type: an invalid QVariant holds nothing to
    // release. Any other slot is assigned, over a value of the same type that no one shares where
    // it can be (setValue).
    template <class T> Q_ALWAYS_INLINE static void Assign(QVariant &slot, T &&value)
    {
        if (slot.isValid())
            return AssignOver(slot, std::forward<T>(value));
        MakeIn(&slot, value);
    }
    static void MakeIn(QVariant *slot, const QString &value) { new (slot) QVariant(value); }
    static void MakeIn(QVariant *slot, qint32 value) { new (slot) QVariant(value); }
    static void MakeIn(QVariant *slot, qint64 value) { new (slot) QVariant(static_cast<qlonglong>(value)); }
    static void MakeIn(QVariant *slot, const QDateTime &value) { new (slot) QVariant(value); }
    static void MakeIn(QVariant *slot, const TDecimal &value) { new (slot) QVariant(QVariant::fromValue(value)); }
    // Out of the way of Assign's own path.
    template <class T> Q_NEVER_INLINE static void AssignOver(QVariant &slot, T &&value)
    {
        slot.setValue(std::forward<T>(value));
    }

protected:
    // A subclass defines fFieldDefs (it may leave them as a caller declared them) and prepares
    // to deliver rows.
    virtual void InternalOpen() = 0;
    virtual void InternalClose() {}
    // Delivers the next row of the source into buffer (sized to the field count), setting every
    // value (a forward-only dataset hands in the previous row's buffer); false at the end. The
    // default has no source beyond what InternalOpen stored with AddRecord.
    virtual bool FetchRecord(TRecordBuffer &buffer);
    // Writes a posted row through. buffer may be changed (refreshed values); oldBuffer is null
    // for an inserted row; modified flags the assigned fields.
    virtual void InternalPost(TRecordBuffer &buffer, const TRecordBuffer *oldBuffer, const std::vector<bool> &modified)
    {
        Q_UNUSED(buffer);
        Q_UNUSED(oldBuffer);
        Q_UNUSED(modified);
    }
    virtual void InternalDelete(const TRecordBuffer &buffer) { Q_UNUSED(buffer); }
    // Subclass test of a row for filtering (the in-memory table evaluates Filter here).
    virtual bool FilterRecord(const TRecordBuffer &buffer)
    {
        Q_UNUSED(buffer);
        fAcceptsEveryRecord = true; // this test is not overridden
        return true;
    }
    // The same test of the stored row at a store position; the default unpacks the row for
    // FilterRecord (unless that is this class's, which tests nothing: an override does not call
    // it). A subclass that reads few values of a row reads them through StoredRowValue.
    virtual bool FilterStoredRecord(int row)
    {
        return fAcceptsEveryRecord || FilterRecord(fRecords.Row(static_cast<size_t>(row)));
    }
    QVariant StoredRowValue(int row, int fieldIndex) const { return fRecords.Value(static_cast<size_t>(row), fieldIndex); }
    // The fetched rows that can pass FilterRecord (store positions, ascending), when the subclass
    // can name them without testing every row, for instance through FindIndexedRows for a filter
    // that is an equality on fields; only these rows are tested. False tests every row.
    virtual bool FilterCandidates(std::vector<int> &rows)
    {
        Q_UNUSED(rows);
        return false;
    }
    // The fetched rows (store positions, ascending) whose key fields equal the values as Locate
    // compares them, through the index on those fields. False when no index can answer
    // (loPartialKey, or values of a type the index does not hash): then every row must be tested.
    bool FindIndexedRows(const QString &keyFields, const QVariant &keyValues, TLocateOptions options,
                         std::vector<int> &rows);
    // Initial values of an appended row.
    virtual void InitRecord(TRecordBuffer &buffer);
    // Fetches every remaining row of the source.
    void FetchAll();
    // Called for each field the dataset creates (display formats and the like).
    virtual void InitField(TField &field) { Q_UNUSED(field); }
    // Post refuses a NULL in a required field (the Firebird dataset leaves that to the server,
    // whose triggers may fill keys).
    bool fCheckRequired = true;
    // InternalPost writes nothing through: it neither changes a row nor fails (the in-memory
    // table, whose InternalPost is this class's). Post then moves the edited row into the store
    // rather than keeping a copy of it against a failure. A subclass that overrides InternalPost
    // leaves it false.
    bool fPostsInMemoryOnly = false;

private:
    bool fAcceptsEveryRecord = false; // FilterRecord is this class's: no row need be unpacked for it

protected:

    // Row store for subclasses (the in-memory table empties it). Records() hands the store out
    // for changing: the indexes are dropped (rebuilt on their next use), and Resync must follow.
    // AddRecord appends a row (during InternalOpen, or followed by Resync).
    TRowStore &Records();
    void AddRecord(const TRecordBuffer &buffer) { fRecords.push_back(buffer); }
    void ReplaceCurrentRecord(const TRecordBuffer &buffer);
    // Rebuilds the visible order after the row store or the filter changed; keeps position.
    void Resync();
    void SetFetchedAll(bool value) { fFetchedAll = value; }
    bool FetchedAll() const { return fFetchedAll; }
    void CheckActive() const;
    void CheckEditing() const;

private:
    struct TRowIndex;
    struct TLocateKey;
    struct TIndexes; // the indexes Locate built, and the key fields of the last Locate
    struct TIndexesDeleter
    {
        void operator()(TIndexes *indexes) const;
    };
    struct TIndexedRows
    {
        std::span<const int> Rows; // ascending store positions sharing the key's hash
        bool SameKey = true;       // they all hold the same key
    };

    bool FetchOne();
    bool FetchReplacing();
    bool IsVisible(int row);
    void RefreshVisible();
    int VisibleCount() const
    {
        return fAllVisible ? static_cast<int>(fRecords.size()) : static_cast<int>(fVisible.size());
    }
    int StoreRow(int visibleIndex) const
    {
        return fAllVisible ? visibleIndex : fVisible[static_cast<size_t>(visibleIndex)];
    }
    int VisibleIndexOf(int row) const;
    void SetCurrent(int visibleIndex);
    void DoScroll();
    void StartEdit(TDataSetState newState, bool append);
    TLocateKey ParseLocateKey(const QString &keyFields, const QVariant &keyValues, TLocateOptions options);
    // The text Locate compares when a field is compared as text (the field's own number text).
    static QString LocateText(TFieldType type, const QVariant &value);
    bool RowMatches(int row, const TLocateKey &key) const;
    TRowIndex *IndexFor(const TLocateKey &key);
    bool IndexedCandidates(const TLocateKey &key, TIndexedRows &rows);
    void IndexRowInserted(int row);
    void IndexRowDeleted(int row);
    void IndexRowChanged(int row, const TRecordBuffer &before);
    void DropIndexes();

    TDataSetState fState = dsInactive;
    TFields fFields;
    TFieldDefs fFieldDefs;
    bool fPersistentFields = false;
    TRowStore fRecords; // every row fetched, in source order
    // Unfiltered, every stored row is visible and fVisible is not kept (switching a filter off
    // costs nothing); filtered, fVisible holds the store positions that pass, ascending.
    bool fAllVisible = true;
    std::vector<int> fVisible;
    int fCurrent = -1;   // visible position of the current row
    int fFilterRow = -1; // store position of the row OnFilterRecord is judging
    std::unique_ptr<TIndexes, TIndexesDeleter> fIndexes;
    bool fEof = true;
    bool fBof = true;
    bool fFetchedAll = false;
    bool fUniDirectional = false;
    TRecordBuffer fSpare; // forward only: the buffer of the row dropped last, filled again
    TRecordBuffer fFetched; // the buffer FetchOne fills, packed into the store
    TRecordBuffer fEditBuffer;
    std::vector<bool> fEditModified;
    bool fModified = false;
    int fInsertAt = -1; // visible position of an inserted row
    bool fFiltered = false;
    QString fFilter;
    int fDisableCount = 0;
    QString fDescription;
    static const TRecordBuffer fEmptyBuffer;
};
