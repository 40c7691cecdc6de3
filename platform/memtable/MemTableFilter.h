#pragma once

// The filter texts of the in-memory table, compiled once against its field definitions into a
// small expression tree over field positions and evaluated per row.
//
//   filter     := or
//   or         := and { OR and }
//   and        := not { AND not }
//   not        := NOT not | '(' filter ')' | comparison
//   comparison := operand ( '=' | '<>' | '!=' | '<' | '>' | '<=' | '>=' ) operand
//               | operand IS [ NOT ] NULL
//   operand    := NAME | [NAME WITH BLANKS] | 'text, '' for a quote' | [+|-] number | NULL
//
// Keywords compare without regard to case, field names too; texts compare with case and
// exactly, as the program's tables set no filter options. A literal is converted once to the
// type of the field it is compared with (a date text for a date field, a number for a number
// field); a text, name or value that does not fit is an EFilterError, never a filter that
// quietly lets no row through.
//
// NULL equals NULL and nothing else: F = NULL is F IS NULL, and F <> 'A' holds for a row
// whose F is NULL (a filter that leaves series A out keeps the rows without a series). An
// ordering comparison with a NULL side does not hold.

#include "platform/core/tlErrors.h"
#include "platform/dataset/DataSet.h"

#include <QString>
#include <QVariant>

#include <vector>

// A filter text that does not compile.
class EFilterError : public EDatabaseError
{
public:
    using EDatabaseError::EDatabaseError;
};

class TkbmFilterExpression
{
public:
    // One "field = value" that every row the filter accepts satisfies, the value in the form
    // the field's rows hold it (for index look-ups).
    struct TEquality
    {
        int Field = -1;
        QVariant Value;
    };

    TkbmFilterExpression() = default;

    // EFilterError for a text that is no filter, a name that is no field, a value the field
    // cannot hold or nesting deeper than kMaxDepth. An empty or blank text accepts every row.
    static TkbmFilterExpression Compile(const QString &AText, const TFieldDefs &AFields);

    bool IsEmpty() const { return fRoot < 0; }
    // ARow holds one value per field definition (an invalid QVariant is NULL), as the dataset
    // model's record buffers do.
    bool Evaluate(const TRecordBuffer &ARow) const;
    // The same over values read one at a time (a stored row, without unpacking the rest of it).
    class TRowValues
    {
    public:
        virtual QVariant Value(int AField) const = 0;

    protected:
        ~TRowValues() = default;
    };
    bool Evaluate(const TRowValues &ARow) const;
    // The equalities of a filter that is one comparison or an AND of terms; empty otherwise.
    std::vector<TEquality> RequiredEqualities() const;

    static constexpr int kMaxDepth = 64;

    // How a comparison reads its two sides; public for the compiler in the source file.
    enum class TKind { Integer, Float, Text, Bytes, Date, Time, DateTime, Boolean, Variant };
    enum class TOp { Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual };
    struct TNode
    {
        enum class TType { And, Or, Not, Compare, IsNull, Constant } Type = TType::Constant;
        std::vector<int> Children; // And, Or (two or more), Not (one)
        TOp Op = TOp::Equal;
        TKind Kind = TKind::Variant;
        int LeftField = -1;  // -1: the left side is LeftValue
        int RightField = -1; // -1: the right side is RightValue
        QVariant LeftValue, RightValue;
        bool Negate = false;   // IS NOT NULL
        bool Constant = false; // Constant nodes
    };

private:
    friend class TkbmFilterCompiler;
    bool EvaluateNode(int ANode, const TRowValues &ARow) const;
    bool Compare(const TNode &ANode, const QVariant &A, const QVariant &B) const;

    std::vector<TNode> fNodes;
    int fRoot = -1;
};
