/*
 * Compiles a filter text into a tree of nodes and judges rows against that tree. A tokenizer feeds
 * a recursive-descent parser, which binds names to field indexes and converts literals to the kind
 * of their field, so errors surface at compile time and rows are judged without parsing the filter
 * again. The nodes sit in one vector and refer to each other by index, children being added before
 * their parent. Evaluation walks down from the root, and a negative root accepts every row.
 * RequiredEqualities reads the same tree for values an index can look up.
 */
#include "platform/memtable/MemTableFilter.h"

#include "platform/core/Win1252.h"
#include "platform/core/tlConvert.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <utility>

using namespace Qt::StringLiterals;

using TKind = TkbmFilterExpression::TKind;
using TOp = TkbmFilterExpression::TOp;
using TNode = TkbmFilterExpression::TNode;

namespace {

enum class TTokenType { End, Name, Text, Number, LParen, RParen, Op, And, Or, Not, Is, Null, Sign };

struct TToken
{
    TTokenType Type = TTokenType::End;
    QString Text; // a name, a text's value, a number's digits
    TOp Op = TOp::Equal;
    // Zero-based start of the token in the filter text; Fail adds one for the reader.
    qsizetype Pos = 0;
};

// The kind decides how a literal is converted and how two values are compared. A type that matches
// no case and is not a text type becomes Variant, which leaves the comparison to QVariant.
TKind KindOf(TFieldType AType)
{
    if (IsIntegerFieldType(AType))
        return TKind::Integer;
    if (IsFloatFieldType(AType))
        return TKind::Float;
    switch (AType) {
    case ftBoolean: return TKind::Boolean;
    case ftDate: return TKind::Date;
    case ftTime: return TKind::Time;
    case ftDateTime:
    case ftTimeStamp:
    case ftOraTimeStamp: return TKind::DateTime;
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo:
    case ftOraClob: return TKind::Text;
    case ftGuid:
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
    case ftOraBlob:
    case ftParadoxOle:
    case ftDBaseOle: return TKind::Bytes;
    default: return IsTextFieldType(AType) ? TKind::Text : TKind::Variant;
    }
}

bool IsNumericKind(TKind AKind)
{
    return AKind == TKind::Integer || AKind == TKind::Float;
}

// "a < b" read from the other side.
TOp Mirrored(TOp AOp)
{
    switch (AOp) {
    case TOp::Less: return TOp::Greater;
    case TOp::Greater: return TOp::Less;
    case TOp::LessEqual: return TOp::GreaterEqual;
    case TOp::GreaterEqual: return TOp::LessEqual;
    // Equality and inequality read the same from both sides.
    default: return AOp;
    }
}

// AOrder is the sign of left against right: 3 against 5 gives -1, which Less, LessEqual and
// NotEqual accept.
bool Holds(TOp AOp, int AOrder)
{
    switch (AOp) {
    case TOp::Equal: return AOrder == 0;
    case TOp::NotEqual: return AOrder != 0;
    case TOp::Less: return AOrder < 0;
    case TOp::Greater: return AOrder > 0;
    case TOp::LessEqual: return AOrder <= 0;
    case TOp::GreaterEqual: return AOrder >= 0;
    }
    return false;
}

// Needs nothing but operator<; two values of which neither is less than the other count as equal.
template <class T> int Order(const T &A, const T &B)
{
    return A < B ? -1 : (B < A ? 1 : 0);
}

// A number's text as an integer when it is one that fits, else as a double.
QVariant NumberValue(const QString &ADigits, bool *AOk = nullptr)
{
    bool ok = false;
    // "12" gives a 64-bit integer, "12.5" and "1e3" give doubles. A whole number too large for 64
    // bits fails toLongLong and falls through to the double below.
    const bool integral = !ADigits.contains(u'.') && !ADigits.contains(u'e', Qt::CaseInsensitive);
    if (integral) {
        const qlonglong i = ADigits.toLongLong(&ok);
        if (ok) {
            if (AOk)
                *AOk = true;
            return QVariant(i);
        }
    }
    const double d = ADigits.toDouble(&ok);
    if (AOk)
        *AOk = ok;
    return ok ? QVariant(d) : QVariant();
}

} // namespace

// The parser: tokens on demand, one recursive-descent function per grammar rule.
class TkbmFilterCompiler
{
public:
    TkbmFilterCompiler(const QString &AText, const TFieldDefs &AFields, TkbmFilterExpression &AResult)
        : fText(AText), fFields(AFields), fResult(AResult)
    {}

    void Run()
    {
        // Loads the first token; the parse functions expect the token they are to look at in
        // fToken already.
        Advance();
        if (fToken.Type == TTokenType::End)
            return; // a blank filter
        fResult.fRoot = ParseOr(0);
        // A complete condition must use up the text: in "A=1 B=2" parsing stops at B, which is
        // reported here.
        if (fToken.Type != TTokenType::End)
            Fail(QStringLiteral("unexpected '%1'").arg(TokenText()));
    }

private:
    // One side of a comparison as written. A literal keeps its text, because its type depends on
    // the field on the other side, which may not have been read yet.
    struct TOperand
    {
        enum class TType { Field, Text, Number, Null } Type = TType::Null;
        int Field = -1;
        QString Text;
        qsizetype Pos = 0;
    };

    // Without APos the error points at the current token. Checks made after the operands were read
    // pass the operand's own position, since fToken has moved on by then.
    [[noreturn]] void Fail(const QString &AWhy, qsizetype APos = -1) const
    {
        throw EFilterError(QStringLiteral("Invalid filter \"%1\": %2 at position %3")
                               .arg(fText, AWhy)
                               .arg((APos < 0 ? fToken.Pos : APos) + 1));
    }

    // Cuts the token out of the source between its start and fPos, so a text is shown with its
    // quotes and a name with its brackets.
    QString TokenText() const
    {
        if (fToken.Type == TTokenType::End)
            return QStringLiteral("end of text");
        return fText.mid(fToken.Pos, qMax<qsizetype>(1, fPos - fToken.Pos));
    }

    static bool IsNameStart(QChar C) { return C.isLetter() || C == u'_' || C == u'$'; }
    static bool IsNamePart(QChar C) { return C.isLetterOrNumber() || C == u'_' || C == u'$'; }

    // Reads one token and leaves fPos just behind it. At the end of the text the token stays End,
    // however often this is called.
    void Advance()
    {
        while (fPos < fText.size() && fText.at(fPos).isSpace())
            ++fPos;
        // Reset and positioned before anything is read, so a failure in the readers below is
        // reported at the start of this token.
        fToken = TToken();
        fToken.Pos = fPos;
        if (fPos >= fText.size())
            return;
        const QChar c = fText.at(fPos);
        if (c == u'(' || c == u')') {
            fToken.Type = c == u'(' ? TTokenType::LParen : TTokenType::RParen;
            ++fPos;
        } else if (c == u'\'') {
            ReadText();
        } else if (c == u'[') {
            // Whatever stands before the next ']' is the name, inner spaces included; there is no
            // way to write a ']' inside it.
            const qsizetype end = fText.indexOf(u']', fPos + 1);
            if (end < 0)
                Fail(QStringLiteral("a name in brackets without its ']'"));
            fToken.Type = TTokenType::Name;
            fToken.Text = fText.mid(fPos + 1, end - fPos - 1).trimmed();
            if (fToken.Text.isEmpty())
                Fail(QStringLiteral("an empty name in brackets"));
            fPos = end + 1;
        } else if (c.isDigit() || (c == u'.' && fPos + 1 < fText.size() && fText.at(fPos + 1).isDigit())) {
            // A point starts a number only with a digit behind it, as in .5; a lone point goes to
            // ReadOperator and is refused.
            ReadNumber();
        } else if (c == u'+' || c == u'-') {
            // The sign is a token of its own that ParseOperand joins to the number, so "- 5" with
            // a space is accepted too.
            fToken.Type = TTokenType::Sign;
            fToken.Text = c;
            ++fPos;
        } else if (IsNameStart(c)) {
            const qsizetype start = fPos;
            while (fPos < fText.size() && IsNamePart(fText.at(fPos)))
                ++fPos;
            fToken.Text = fText.mid(start, fPos - start);
            // The words are recognised in either case. A field that bears one of these names has
            // to be written in brackets, as [IS], because the bracket branch yields a Name without
            // this test.
            const QString word = fToken.Text.toUpper();
            fToken.Type = word == u"AND"_s    ? TTokenType::And
                          : word == u"OR"_s   ? TTokenType::Or
                          : word == u"NOT"_s  ? TTokenType::Not
                          : word == u"IS"_s   ? TTokenType::Is
                          : word == u"NULL"_s ? TTokenType::Null
                                              : TTokenType::Name;
        } else {
            ReadOperator(c);
        }
    }

    void ReadText()
    {
        QString value;
        ++fPos;
        for (;;) {
            if (fPos >= fText.size())
                Fail(QStringLiteral("a text without its closing quote"));
            const QChar c = fText.at(fPos++);
            if (c == u'\'') {
                // A doubled quote stands for one quote inside the text: 'it''s' gives it's. A
                // single one ends it.
                if (fPos < fText.size() && fText.at(fPos) == u'\'') {
                    value += u'\'';
                    ++fPos;
                    continue;
                }
                break;
            }
            value += c;
        }
        fToken.Type = TTokenType::Text;
        fToken.Text = value;
    }

    void ReadNumber()
    {
        const qsizetype start = fPos;
        while (fPos < fText.size() && fText.at(fPos).isDigit())
            ++fPos;
        if (fPos < fText.size() && fText.at(fPos) == u'.') {
            ++fPos;
            while (fPos < fText.size() && fText.at(fPos).isDigit())
                ++fPos;
        }
        if (fPos < fText.size() && (fText.at(fPos) == u'e' || fText.at(fPos) == u'E')) {
            // The exponent is taken only when a digit follows: "1e5" is read whole, while for "1e"
            // fPos stays on the letter and the check below refuses it.
            qsizetype p = fPos + 1;
            if (p < fText.size() && (fText.at(p) == u'+' || fText.at(p) == u'-'))
                ++p;
            if (p < fText.size() && fText.at(p).isDigit()) {
                fPos = p;
                while (fPos < fText.size() && fText.at(fPos).isDigit())
                    ++fPos;
            }
        }
        // "12AB" is neither a number nor a name.
        if (fPos < fText.size() && IsNamePart(fText.at(fPos)))
            Fail(QStringLiteral("a number followed by '%1'").arg(fText.at(fPos)), fPos);
        fToken.Type = TTokenType::Number;
        fToken.Text = fText.mid(start, fPos - start);
    }

    void ReadOperator(QChar C)
    {
        // At the end of the text this is a null character, which matches none of the second
        // characters tested below.
        const QChar next = fPos + 1 < fText.size() ? fText.at(fPos + 1) : QChar();
        fToken.Type = TTokenType::Op;
        // The two-character operators are tested before '<' and '>' alone; otherwise "<=" would be
        // read as '<' and leave a stray '='.
        if (C == u'=') {
            fToken.Op = TOp::Equal;
            ++fPos;
        } else if (C == u'<' && next == u'>') {
            fToken.Op = TOp::NotEqual;
            fPos += 2;
        } else if (C == u'!' && next == u'=') {
            fToken.Op = TOp::NotEqual;
            fPos += 2;
        } else if (C == u'<' && next == u'=') {
            fToken.Op = TOp::LessEqual;
            fPos += 2;
        } else if (C == u'>' && next == u'=') {
            fToken.Op = TOp::GreaterEqual;
            fPos += 2;
        } else if (C == u'<') {
            fToken.Op = TOp::Less;
            ++fPos;
        } else if (C == u'>') {
            fToken.Op = TOp::Greater;
            ++fPos;
        } else {
            Fail(QStringLiteral("unexpected character '%1'").arg(C));
        }
    }

    // Gives back the node's index. Indexes stay valid when the vector grows and moves its nodes,
    // which pointers would not.
    int AddNode(TNode ANode)
    {
        fResult.fNodes.push_back(std::move(ANode));
        return static_cast<int>(fResult.fNodes.size()) - 1;
    }

    // Parsing recurses once per parenthesis or NOT, so this bounds the call stack a filter text
    // can use. Chains of AND or OR do not count as nesting.
    void CheckDepth(int ADepth) const
    {
        if (ADepth > TkbmFilterExpression::kMaxDepth)
            Fail(QStringLiteral("nesting deeper than %1 levels").arg(TkbmFilterExpression::kMaxDepth));
    }

    // One level of AND or OR: the terms of a chain become the children of one node.
    template <class TNext> int ParseChain(TTokenType AWord, TNode::TType AType, int ADepth, TNext ANext)
    {
        // A term without a following AND or OR is handed back as it is, with no node around it.
        // A=1 OR B=2 OR C=3 becomes one Or node with three children, so a long chain does not
        // deepen the tree.
        const int first = ANext(ADepth);
        if (fToken.Type != AWord)
            return first;
        TNode node;
        node.Type = AType;
        node.Children.push_back(first);
        while (fToken.Type == AWord) {
            Advance();
            node.Children.push_back(ANext(ADepth));
        }
        return AddNode(std::move(node));
    }

    // OR binds loosest, so this is the entry for the whole text and for each parenthesis: A=1 OR
    // B=2 AND C=3 becomes Or(A=1, And(B=2, C=3)).
    int ParseOr(int ADepth)
    {
        CheckDepth(ADepth);
        return ParseChain(TTokenType::Or, TNode::TType::Or, ADepth,
                          [this](int ADepthArg) { return ParseAnd(ADepthArg); });
    }

    // Reached only through ParseOr at the same depth, which has been checked there.
    int ParseAnd(int ADepth)
    {
        return ParseChain(TTokenType::And, TNode::TType::And, ADepth,
                          [this](int ADepthArg) { return ParseNot(ADepthArg); });
    }

    // NOT binds tighter than AND: NOT A=1 AND B=2 negates the first comparison only.
    int ParseNot(int ADepth)
    {
        if (fToken.Type == TTokenType::Not) {
            // A run of NOTs recurses here without passing ParseOr, so it needs its own check.
            CheckDepth(ADepth + 1);
            Advance();
            TNode node;
            node.Type = TNode::TType::Not;
            node.Children.push_back(ParseNot(ADepth + 1));
            return AddNode(std::move(node));
        }
        if (fToken.Type == TTokenType::LParen) {
            Advance();
            // Parentheses group conditions, not operands, and leave no node of their own: (A=1)
            // gives the node of A=1, while (A)=1 fails because a comparison is expected after A.
            const int inner = ParseOr(ADepth + 1);
            if (fToken.Type != TTokenType::RParen)
                Fail(QStringLiteral("')' expected, found '%1'").arg(TokenText()));
            Advance();
            return inner;
        }
        return ParseComparison();
    }

    // Reads a field, a literal or NULL and leaves fToken on the token behind it. Field names are
    // resolved here, so an unknown one fails at its own position.
    TOperand ParseOperand()
    {
        TOperand operand;
        operand.Pos = fToken.Pos;
        switch (fToken.Type) {
        case TTokenType::Name: {
            operand.Type = TOperand::TType::Field;
            operand.Field = fFields.IndexOf(fToken.Text);
            if (operand.Field < 0)
                Fail(QStringLiteral("no field named '%1'").arg(fToken.Text));
            break;
        }
        case TTokenType::Text:
            operand.Type = TOperand::TType::Text;
            operand.Text = fToken.Text;
            break;
        case TTokenType::Number:
            operand.Type = TOperand::TType::Number;
            operand.Text = fToken.Text;
            break;
        case TTokenType::Sign: {
            // Copied, because Advance overwrites fToken.
            const QString sign = fToken.Text;
            Advance();
            if (fToken.Type != TTokenType::Number)
                Fail(QStringLiteral("a number expected after '%1'").arg(sign));
            operand.Type = TOperand::TType::Number;
            // A minus is joined without a space and a plus is dropped: "- 5" gives "-5" and "+5"
            // gives "5".
            operand.Text = (sign == u"-"_s ? sign : QString()) + fToken.Text;
            break;
        }
        case TTokenType::Null: operand.Type = TOperand::TType::Null; break;
        default: Fail(QStringLiteral("a field, a text or a number expected, found '%1'").arg(TokenText()));
        }
        Advance();
        return operand;
    }

    int ParseComparison()
    {
        const TOperand left = ParseOperand();
        if (fToken.Type == TTokenType::Is) {
            Advance();
            bool negate = false;
            if (fToken.Type == TTokenType::Not) {
                negate = true;
                Advance();
            }
            if (fToken.Type != TTokenType::Null)
                Fail(QStringLiteral("NULL expected after IS"));
            Advance();
            // Without a field the answer is the same for each row and is settled now: NULL IS NULL
            // is true, 5 IS NULL is false, 5 IS NOT NULL is true.
            if (left.Type != TOperand::TType::Field)
                return Constant((left.Type == TOperand::TType::Null) != negate);
            TNode node;
            node.Type = TNode::TType::IsNull;
            node.LeftField = left.Field;
            node.Negate = negate;
            return AddNode(std::move(node));
        }
        // A single operand is no condition: a Boolean field F has to be written as a comparison
        // such as F = 1.
        if (fToken.Type != TTokenType::Op)
            Fail(QStringLiteral("a comparison expected, found '%1'").arg(TokenText()));
        const TOp op = fToken.Op;
        Advance();
        const TOperand right = ParseOperand();
        return Comparison(left, op, right);
    }

    int Constant(bool AValue)
    {
        TNode node;
        node.Type = TNode::TType::Constant;
        node.Constant = AValue;
        return AddNode(std::move(node));
    }

    // Turns two operands into one node. It settles what does not depend on the row as a constant,
    // maps tests against NULL to IsNull nodes and otherwise fixes the kind in which values will be
    // compared.
    int Comparison(TOperand ALeft, TOp AOp, TOperand ARight)
    {
        using T = TOperand::TType;
        // A field goes to the left.
        if (ALeft.Type != T::Field && ARight.Type == T::Field) {
            // 5 < A becomes A > 5. From here on, if the left side is not a field, neither is the
            // right one.
            std::swap(ALeft, ARight);
            AOp = Mirrored(AOp);
        }
        const bool ordering = AOp != TOp::Equal && AOp != TOp::NotEqual;
        if (ALeft.Type == T::Null || ARight.Type == T::Null) {
            // Nothing is less or greater than NULL, so the row need not be read.
            if (ordering)
                return Constant(false);
            const bool bothNull = ALeft.Type == T::Null && ARight.Type == T::Null;
            // Two literals, at least one of them NULL: NULL = NULL and 5 <> NULL are true, 5 =
            // NULL and NULL <> NULL are false.
            if (ALeft.Type != T::Field)
                return Constant((AOp == TOp::Equal) == bothNull);
            TNode node;
            node.Type = TNode::TType::IsNull;
            node.LeftField = ALeft.Field;
            // A = NULL means A IS NULL, and A <> NULL means A IS NOT NULL.
            node.Negate = AOp == TOp::NotEqual;
            return AddNode(std::move(node));
        }

        TNode node;
        node.Type = TNode::TType::Compare;
        node.Op = AOp;
        if (ALeft.Type == T::Field && ARight.Type == T::Field) {
            // Two integer fields compare as 64-bit integers, an integer and a float field as
            // Float. Beyond numbers the kinds must match, unless one is Variant, which can be set
            // against any kind; a text field against a date field is refused here.
            const TKind a = KindOf(fFields[ALeft.Field].DataType);
            const TKind b = KindOf(fFields[ARight.Field].DataType);
            if (IsNumericKind(a) && IsNumericKind(b))
                node.Kind = a == TKind::Integer && b == TKind::Integer ? TKind::Integer : TKind::Float;
            else if (a == b || a == TKind::Variant || b == TKind::Variant)
                node.Kind = a == b ? a : TKind::Variant;
            else
                Fail(QStringLiteral("fields '%1' and '%2' cannot be compared")
                         .arg(fFields[ALeft.Field].Name, fFields[ARight.Field].Name),
                     ARight.Pos);
            node.LeftField = ALeft.Field;
            node.RightField = ARight.Field;
            return AddNode(std::move(node));
        }
        if (ALeft.Type == T::Field) {
            node.LeftField = ALeft.Field;
            node.Kind = KindOf(fFields[ALeft.Field].DataType);
            // The kind has to be set before this call, as LiteralFor reads it and may change it:
            // for an integer field, QTY > 2.5 turns the node from Integer to Float.
            node.RightValue = LiteralFor(node.Kind, ARight, fFields[ALeft.Field]);
            return AddNode(std::move(node));
        }
        // Two literals: numbers compare as numbers, anything else as texts.
        bool leftNumber = false, rightNumber = false;
        // 10 < 9 is false, but '10' < 9 compares the texts "10" and "9" and is true.
        const QVariant l = ALeft.Type == T::Number ? NumberValue(ALeft.Text, &leftNumber) : QVariant();
        const QVariant r = ARight.Type == T::Number ? NumberValue(ARight.Text, &rightNumber) : QVariant();
        const int order = leftNumber && rightNumber ? Order(l.toDouble(), r.toDouble())
                                                    : Order(ALeft.Text, ARight.Text);
        return Constant(Holds(AOp, order));
    }

    // The literal in the form the rows of a field of AKind hold; the comparison of an integer
    // field with a fraction is made on doubles (AKind becomes Float).
    QVariant LiteralFor(TKind &AKind, const TOperand &ALiteral, const TFieldDef &AField) const
    {
        const bool isNumber = ALiteral.Type == TOperand::TType::Number;
        const QString text = ALiteral.Text;
        // The return type only lets callers write "return refuse(...)"; Fail throws, so no value
        // comes back.
        auto refuse = [&](const char *AWhat) -> QVariant {
            Fail(QStringLiteral("%1 is not a %2 value for field '%3'")
                     .arg(isNumber ? text : QLatin1Char('\'') + text + QLatin1Char('\''), QLatin1String(AWhat),
                          AField.Name),
                 ALiteral.Pos);
        };
        switch (AKind) {
        case TKind::Integer:
        case TKind::Float: {
            bool ok = false;
            // A quoted number is accepted as well: ID = '12' is the same as ID = 12.
            const QVariant n = NumberValue(text.trimmed(), &ok);
            if (!ok)
                return refuse("number");
            // For an integer field 12 keeps the comparison on integers; 12.5, or a whole number
            // past 64 bits, goes on to Float below.
            if (n.typeId() == QMetaType::LongLong && AKind == TKind::Integer)
                return n;
            AKind = TKind::Float;
            // A scaled field holds exact decimals: a literal it can be compared with exactly
            // stays one, so that digits past a double's still tell rows apart.
            TDecimal exact;
            // Compare uses exact decimals only when both sides hold one. A literal that does not
            // parse with status Ok is kept as a double, and the comparison is then made on
            // doubles.
            if ((AField.DataType == ftBCD || AField.DataType == ftFMTBcd)
                && ParseDecimal(text.trimmed(), exact) == TDecimalStatus::Ok)
                return DecimalVariant(exact);
            return QVariant(n.toDouble());
        }
        // A number written against a text field is taken by its characters: CODE = 007 looks for
        // "007", not "7".
        case TKind::Text: return QVariant(text);
        case TKind::Bytes: {
            if (isNumber)
                return refuse("byte");
            if (AField.DataType == ftGuid) {
                // An empty result means the text is no GUID.
                const QByteArray bytes = GuidTextToBytes(text);
                if (bytes.isEmpty())
                    return refuse("GUID");
                return QVariant(bytes);
            }
            QByteArray bytes;
            if (!TryToAnsi(text, bytes))
                return refuse("Windows-1252");
            return QVariant(bytes);
        }
        case TKind::Date: {
            const QDateTime d = isNumber ? QDateTime() : ParseSQLDateTime(text);
            if (!d.isValid())
                return refuse("date");
            // Only the date is kept; a time of day in the literal plays no part.
            return QVariant(d.date());
        }
        case TKind::Time: {
            const QTime t = isNumber ? QTime() : ParseSQLTime(text);
            if (!t.isValid())
                return refuse("time");
            return QVariant(t);
        }
        case TKind::DateTime: {
            const QDateTime d = isNumber ? QDateTime() : ParseSQLDateTime(text);
            if (!d.isValid())
                return refuse("date and time");
            return QVariant(d);
        }
        case TKind::Boolean: {
            if (isNumber) {
                bool ok = false;
                const QVariant n = NumberValue(text, &ok);
                // Zero is false and any other number is true, so F = 2 means the same as F = 1.
                return QVariant(ok && n.toDouble() != 0);
            }
            bool ok = false;
            const bool b = ParseBoolText(text, ok);
            if (!ok)
                return refuse("Boolean");
            return QVariant(b);
        }
        case TKind::Variant: break;
        }
        // A Variant field gives no type to convert to: a number stays an integer or a double as
        // written, and a quoted literal stays a text.
        return isNumber ? NumberValue(text) : QVariant(text);
    }

    // The text, the fields and the result belong to the caller, so a compiler must not outlive the
    // call that made it.
    const QString &fText;
    const TFieldDefs &fFields;
    TkbmFilterExpression &fResult;
    qsizetype fPos = 0;
    TToken fToken;
};

// The tree is built in a local object, so when the parser throws, the caller gets no half-built
// expression and keeps the one it had.
TkbmFilterExpression TkbmFilterExpression::Compile(const QString &AText, const TFieldDefs &AFields)
{
    TkbmFilterExpression result;
    TkbmFilterCompiler(AText, AFields, result).Run();
    return result;
}

// Wraps the buffer so that both overloads share EvaluateNode.
bool TkbmFilterExpression::Evaluate(const TRecordBuffer &ARow) const
{
    class TBufferValues final : public TRowValues
    {
    public:
        explicit TBufferValues(const TRecordBuffer &ABuffer) : fBuffer(ABuffer) {}
        QVariant Value(int AField) const override
        {
            // An index outside the buffer reads as NULL, so a row with fewer values than there are
            // fields can still be judged.
            return AField >= 0 && AField < fBuffer.size() ? fBuffer.at(AField) : QVariant();
        }

    private:
        const TRecordBuffer &fBuffer;
    };
    return fRoot < 0 || EvaluateNode(fRoot, TBufferValues(ARow));
}

bool TkbmFilterExpression::Evaluate(const TRowValues &ARow) const
{
    return fRoot < 0 || EvaluateNode(fRoot, ARow);
}

// The logic has two values, without SQL's "unknown": for a row where A is NULL, A < 5 is false and
// NOT A < 5 is therefore true.
bool TkbmFilterExpression::EvaluateNode(int ANode, const TRowValues &ARow) const
{
    const TNode &node = fNodes[static_cast<size_t>(ANode)];
    auto value = [&](int AField) { return ARow.Value(AField); };
    switch (node.Type) {
    case TNode::TType::And:
        // Stops at the first false child, and Or at the first true one; the fields of the
        // remaining terms are then not read from the row.
        for (int child : node.Children)
            if (!EvaluateNode(child, ARow))
                return false;
        return true;
    case TNode::TType::Or:
        for (int child : node.Children)
            if (EvaluateNode(child, ARow))
                return true;
        return false;
    case TNode::TType::Not: return !EvaluateNode(node.Children.front(), ARow);
    // A NULL value is invalid: with Negate false, false == false gives true. IS NOT NULL sets
    // Negate, which turns the answer round.
    case TNode::TType::IsNull: return value(node.LeftField).isValid() == node.Negate;
    case TNode::TType::Constant: return node.Constant;
    case TNode::TType::Compare:
        // A negative RightField means the right side is the literal converted at compile time.
        return Compare(node, value(node.LeftField), node.RightField >= 0 ? value(node.RightField) : node.RightValue);
    }
    return false;
}

// With one side NULL only <> holds. With both NULL only = holds, so <= and >= are false even then.
bool TkbmFilterExpression::Compare(const TNode &ANode, const QVariant &A, const QVariant &B) const
{
    // NULL equals NULL only, and orders with nothing.
    if (!A.isValid() || !B.isValid())
        return A.isValid() == B.isValid() ? ANode.Op == TOp::Equal : ANode.Op == TOp::NotEqual;
    int order = 0;
    switch (ANode.Kind) {
    case TKind::Integer: order = Order(A.toLongLong(), B.toLongLong()); break;
    case TKind::Float:
        // A decimal against a plain number is compared as doubles, where digits past a double's
        // precision no longer count.
        order = IsDecimal(A) && IsDecimal(B) ? Order(A.value<TDecimal>(), B.value<TDecimal>())
                                             : Order(A.toDouble(), B.toDouble());
        break;
    // QString orders by code units, so case matters: 'a' and 'A' differ, and 'Z' comes before 'a'.
    case TKind::Text: order = Order(A.toString(), B.toString()); break;
    case TKind::Bytes: order = Order(A.toByteArray(), B.toByteArray()); break;
    case TKind::Date: order = Order(A.toDate(), B.toDate()); break;
    case TKind::Time: order = Order(A.toTime(), B.toTime()); break;
    case TKind::DateTime: {
        // Wall-clock values: their own date and time, whatever zone they are marked with.
        const QDateTime a = ToWallClock(A.toDateTime()), b = ToWallClock(B.toDateTime());
        order = Order(a, b);
        break;
    }
    case TKind::Boolean: order = Order(A.toBool(), B.toBool()); break;
    case TKind::Variant: {
        const QPartialOrdering o = QVariant::compare(A, B);
        // QVariant finds no order between the two values, so they count as different and neither
        // is the greater.
        if (o == QPartialOrdering::Unordered)
            return ANode.Op == TOp::NotEqual;
        order = o == QPartialOrdering::Less ? -1 : (o == QPartialOrdering::Greater ? 1 : 0);
        break;
    }
    }
    return Holds(ANode.Op, order);
}

// Lists "field = value" terms that each accepted row must meet. They narrow the rows down but do
// not replace the filter, since other terms are left out. A=1 AND B='x' AND C>2 gives the terms
// for A and B.
std::vector<TkbmFilterExpression::TEquality> TkbmFilterExpression::RequiredEqualities() const
{
    std::vector<TEquality> result;
    if (fRoot < 0)
        return result;
    auto take = [&](int ANode) {
        const TNode &node = fNodes[static_cast<size_t>(ANode)];
        // A comparison of two fields has no fixed value to look up, and A = NULL was compiled to
        // an IsNull node, so neither is listed.
        if (node.Type == TNode::TType::Compare && node.Op == TOp::Equal && node.RightField < 0 && node.LeftField >= 0
            && node.RightValue.isValid())
            result.push_back({node.LeftField, node.RightValue});
    };
    const TNode &root = fNodes[static_cast<size_t>(fRoot)];
    // Only the root or the direct children of a root And are looked at. Below Or or Not an
    // equality is not binding for the row, and a nested And is passed over: A=1 AND (B=2 AND C=3)
    // gives A alone.
    if (root.Type == TNode::TType::And)
        for (int child : root.Children)
            take(child);
    else
        take(fRoot);
    return result;
}
