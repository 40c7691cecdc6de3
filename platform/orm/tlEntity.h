#pragma once

#include <QByteArray>
#include <QDebug>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

// Mapping of the ERP's entity classes to their tables. Every entity class declares its columns
// once, in a column list (foundation/erp/entities/<class>.def) of lines
//   TL_COLUMN(NAME, TYPE, SIZE, PRECISION, SCALE, FLAGS)
//   TL_ACCESSED_COLUMN(...)   -- same, for a column whose property the class writes by hand
// from which the class gets its members, its property accessors and its column metadata.

enum class TColumnType {
    ctString,   // QString, SIZE characters at most
    ctInteger,  // qint32
    ctLargeInt, // qint64
    ctBoolean,  // bool, stored as 0/1
    ctFloat,    // double; PRECISION and SCALE of its numeric column where declared
    ctDateTime, // QDateTime
    ctDate,     // QDate
    ctBlob,     // QByteArray, any size
    ctGuid      // QUuid, a 16-byte identifier
};

enum TColumnFlag : unsigned {
    cfKey = 1u << 0,            // part of the identity, in declaration order
    cfNotNull = 1u << 1,        // the member holds a plain value, never null
    cfRequired = 1u << 2,       // the column may not be null in the database
    cfNoInsertUpdate = 1u << 3, // filled by the database: read, never written
    cfLazy = 1u << 4,           // a blob loaded on demand; the object manager reads it with the row
    cfSecret = 1u << 5          // never shown in a dump or a log line
};

enum class TGeneratorKind {
    gkIdentityOrSequence, // the database gives a new row its key
    gkNone,               // the program gives the key
    gkGuid                // a new row is identified by a GUID the database makes
};

template <TColumnType> struct TColumnValue;
template <> struct TColumnValue<TColumnType::ctString>
{
    using type = QString;
};
template <> struct TColumnValue<TColumnType::ctInteger>
{
    using type = qint32;
};
template <> struct TColumnValue<TColumnType::ctLargeInt>
{
    using type = qint64;
};
template <> struct TColumnValue<TColumnType::ctBoolean>
{
    using type = bool;
};
template <> struct TColumnValue<TColumnType::ctFloat>
{
    using type = double;
};
template <> struct TColumnValue<TColumnType::ctDateTime>
{
    using type = QDateTime;
};
template <> struct TColumnValue<TColumnType::ctDate>
{
    using type = QDate;
};
template <> struct TColumnValue<TColumnType::ctBlob>
{
    using type = QByteArray;
};
template <> struct TColumnValue<TColumnType::ctGuid>
{
    using type = QUuid;
};

// The member type of a column: the plain value for a not-nullable member, else an optional.
template <TColumnType Type, unsigned Flags>
using TColumnMember = std::conditional_t<(Flags & cfNotNull) != 0, typename TColumnValue<Type>::type,
                                         std::optional<typename TColumnValue<Type>::type>>;

class TEntity;

struct TEntityColumn
{
    QString Name;
    TColumnType Type = TColumnType::ctString;
    int Size = 0;
    int Precision = 0;
    int Scale = 0;
    unsigned Flags = 0;
    // Raw member access: a null member reads as an invalid QVariant; writing an invalid
    // QVariant makes the member null (the type's zero when it is not nullable). Write answers
    // false, leaving the member alone, when the value does not convert to the column's type.
    QVariant Read(const TEntity &AEntity) const { return ReadMember(AEntity, *this); }
    bool Write(TEntity &AEntity, const QVariant &AValue) const { return WriteMember(AEntity, *this, AValue); }

    // Set by the class's builder: the member's pointer, as its bytes, and the accessors of the
    // class and member type, which take it from there. The accessors are then made once for
    // each member type of a class, not once for each of its columns (an entity of two hundred
    // columns compiles in a fraction of the time).
    std::array<unsigned char, 16> Member{};
    QVariant (*ReadMember)(const TEntity &, const TEntityColumn &) = nullptr;
    bool (*WriteMember)(TEntity &, const TEntityColumn &, const QVariant &) = nullptr;

    bool Has(TColumnFlag AFlag) const { return (Flags & AFlag) != 0; }
    bool IsKey() const { return Has(cfKey); }
    bool IsWritable() const { return !Has(cfNoInsertUpdate); }
    bool IsSecret() const { return Has(cfSecret); }
};

// The mapping of one entity class: its table, identity, generator and columns.
class TEntityClass
{
public:
    QString ClassName;
    QString TableName;
    TGeneratorKind Generator = TGeneratorKind::gkNone;
    QString SequenceName; // empty when none
    std::vector<TEntityColumn> Columns;
    std::vector<int> KeyColumns; // indexes into Columns, in key order
    std::unique_ptr<TEntity> (*Create)() = nullptr;

    // Index of a column by name, without regard to case; -1 when the class maps none.
    int IndexOfColumn(QStringView AName) const;
    const TEntityColumn *FindColumn(QStringView AName) const;
};

// Common base of the entity classes: generic member access over the column metadata.
class TEntity
{
public:
    virtual ~TEntity() = default;
    virtual const TEntityClass &EntityClass() const = 0;

    // Every member null (not-nullable members their type's zero); classes may add defaults.
    virtual void Clear();

    // The member of column AName as its raw stored value; false when the class maps no such
    // column. A null member gives an invalid QVariant.
    bool TryGetMemberValue(QStringView AName, QVariant &AValue) const;
    // As above; an invalid QVariant also when the column is not mapped.
    QVariant GetMemberValue(QStringView AName) const;
    // False when the column is not mapped, AValue is invalid or does not convert.
    bool SetMemberValue(QStringView AName, const QVariant &AValue);

    QVariant ColumnValue(int AIndex) const;
    QVariantList KeyValues() const;
    // "TTAB_IVAS(ID=1, DESIGNACAO=...)": every column; secret ones shown as "***" when set.
    QString DumpText() const;

protected:
    TEntity() = default;
    TEntity(const TEntity &) = default;
    TEntity &operator=(const TEntity &) = default;
};

// Writes DumpText: secret columns stay hidden in debug output too.
QDebug operator<<(QDebug ADebug, const TEntity &AEntity);

// Value conversions of the column types, shared by the members and the object manager.
namespace tlentity {

template <typename T> QVariant ToVariant(const T &AValue)
{
    return QVariant::fromValue(AValue);
}
template <typename T> QVariant ToVariant(const std::optional<T> &AValue)
{
    return AValue ? QVariant::fromValue(*AValue) : QVariant();
}

bool ConvertValue(const QVariant &AValue, QString &AOut);
bool ConvertValue(const QVariant &AValue, qint32 &AOut);
bool ConvertValue(const QVariant &AValue, qint64 &AOut);
bool ConvertValue(const QVariant &AValue, bool &AOut);
bool ConvertValue(const QVariant &AValue, double &AOut);
bool ConvertValue(const QVariant &AValue, QDateTime &AOut);
bool ConvertValue(const QVariant &AValue, QDate &AOut);
bool ConvertValue(const QVariant &AValue, QByteArray &AOut);
bool ConvertValue(const QVariant &AValue, QUuid &AOut);

template <typename T> struct TPlainValue
{
    using type = T;
};
template <typename T> struct TPlainValue<std::optional<T>>
{
    using type = T;
};

// A null value makes an optional member null and a plain member its type's zero.
template <typename T> bool AssignValue(const QVariant &AValue, T &AMember)
{
    if (!AValue.isValid() || AValue.isNull()) {
        AMember = T{};
        return true;
    }
    typename TPlainValue<T>::type value{};
    if (!ConvertValue(AValue, value))
        return false;
    AMember = std::move(value);
    return true;
}

// Two values of one column are the same stored value (nulls equal each other only).
bool SameValue(TColumnType AType, const QVariant &A, const QVariant &B);

// Appends a column without its accessors to AClass (and to its key columns when it is one).
TEntityColumn &AddColumnTo(TEntityClass &AClass, const char *AName, TColumnType AType, int ASize, int APrecision,
                           int AScale, unsigned AFlags);

// Builds the mapping of entity class E from its column list.
template <class E> class TEntityClassBuilder
{
public:
    TEntityClassBuilder(const char *AClassName, const char *ATableName, TGeneratorKind AGenerator,
                        const char *ASequenceName)
    {
        fClass.ClassName = QString::fromLatin1(AClassName);
        fClass.TableName = QString::fromLatin1(ATableName);
        fClass.Generator = AGenerator;
        fClass.SequenceName = QString::fromLatin1(ASequenceName);
        fClass.Create = [] { return std::unique_ptr<TEntity>(new E()); };
    }

    template <auto Member>
    void AddColumn(const char *AName, TColumnType AType, int ASize, int APrecision, int AScale, unsigned AFlags)
    {
        using TMember = decltype(Member);
        static_assert(sizeof(TMember) <= sizeof(TEntityColumn::Member));
        TEntityColumn &column = AddColumnTo(fClass, AName, AType, ASize, APrecision, AScale, AFlags);
        const TMember member = Member;
        std::memcpy(column.Member.data(), &member, sizeof member);
        column.ReadMember = &ReadAs<TMember>;
        column.WriteMember = &WriteAs<TMember>;
    }

    TEntityClass Build() { return std::move(fClass); }

private:
    template <class TMember> static TMember MemberOf(const TEntityColumn &AColumn)
    {
        TMember member{};
        std::memcpy(&member, AColumn.Member.data(), sizeof member);
        return member;
    }
    template <class TMember> static QVariant ReadAs(const TEntity &AEntity, const TEntityColumn &AColumn)
    {
        return ToVariant(static_cast<const E &>(AEntity).*MemberOf<TMember>(AColumn));
    }
    template <class TMember> static bool WriteAs(TEntity &AEntity, const TEntityColumn &AColumn, const QVariant &AValue)
    {
        return AssignValue(AValue, static_cast<E &>(AEntity).*MemberOf<TMember>(AColumn));
    }

    TEntityClass fClass;
};

} // namespace tlentity

// Members and properties of a column inside an entity class body: member F<NAME>, read
// accessor NAME() and write accessor SetNAME().
#define TL_DECLARE_MEMBER(NAME, TYPE, SIZE, PRECISION, SCALE, FLAGS) \
private:                                                             \
    TColumnMember<TColumnType::ct##TYPE, (FLAGS)> F##NAME{};         \
                                                                     \
public:

#define TL_DECLARE_PROPERTY(NAME, TYPE, SIZE, PRECISION, SCALE, FLAGS)          \
    TL_DECLARE_MEMBER(NAME, TYPE, SIZE, PRECISION, SCALE, FLAGS)                \
    const TColumnMember<TColumnType::ct##TYPE, (FLAGS)> &NAME() const           \
    {                                                                           \
        return F##NAME;                                                         \
    }                                                                           \
    void Set##NAME(const TColumnMember<TColumnType::ct##TYPE, (FLAGS)> &AValue) \
    {                                                                           \
        F##NAME = AValue;                                                       \
    }

// The definition of ClassInfo() of an entity class: TL_BEGIN_ENTITY_INFO, the class's column
// list included with TL_COLUMN and TL_ACCESSED_COLUMN defined as TL_DESCRIBE_COLUMN, then
// TL_END_ENTITY_INFO.
#define TL_BEGIN_ENTITY_INFO(CLASS, TABLE, GENERATOR, SEQUENCE) \
    const TEntityClass &CLASS::ClassInfo()                      \
    {                                                           \
        static const TEntityClass info = [] {                                                 \
            using TEntityType = CLASS;                                                        \
            tlentity::TEntityClassBuilder<CLASS> builder(#CLASS, TABLE, TGeneratorKind::GENERATOR, \
                                                         SEQUENCE);

#define TL_DESCRIBE_COLUMN(NAME, TYPE, SIZE, PRECISION, SCALE, FLAGS) \
    builder.AddColumn<&TEntityType::F##NAME>(#NAME, TColumnType::ct##TYPE, SIZE, PRECISION, SCALE, (FLAGS));

#define TL_END_ENTITY_INFO  \
    return builder.Build(); \
    }                       \
    ();                     \
    return info;            \
    }

// The class-level part of an entity declaration.
#define TL_ENTITY_CLASS(CLASS)                       \
public:                                              \
    static const TEntityClass &ClassInfo();          \
    const TEntityClass &EntityClass() const override \
    {                                                \
        return ClassInfo();                          \
    }
