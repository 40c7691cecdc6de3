// The XSV file of one table at 10,000 and 100,000 rows of the shape an ERP table has (keys,
// texts with escapes and characters beyond ASCII, decimals, a time stamp, a memo, a NULL), each
// side next to its reference in the same run, interleaved (the side that goes first alternates
// round by round):
//  - write: an in-memory table written into the buffer, against a typed formatter: the same
//    values held in typed columns (integers, texts, decimals, date-times, memos) formatted into
//    the same bytes, checked byte for byte;
//  - read: the buffer read back into a fresh in-memory table, against a typed parse: the same
//    bytes split, unescaped and converted into typed columns, checked value for value.
//
//     build/bench/xsv_bench [ROUNDS [read|write [ROWS]]]     (default 7 rounds, both, both sizes)
//
// The two optional words keep one side and one size, to profile it alone (callgrind, perf).
//
// Each round prints both times and the ratio reference/program, and the program's time per row;
// then min, median and max of the ratio. The first rounds of a process may be ruled by page
// faults rather than by the reading (the allocator hands the memory of the tables freed between
// rounds back to the kernel, and the next round touches it afresh, at some microseconds a page
// on a virtual machine): enough rounds (9) give medians of the reading itself.

#include "bench/BenchSupport.h"
#include "exchange/tlXSVParser.h"
#include "platform/core/Win1252.h"
#include "platform/core/tlConvert.h"
#include "platform/dataset/DataSet.h"
#include "platform/memtable/MemTable.h"

#include <QElapsedTimer>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

std::unique_ptr<TkbmMemTable> NewTable()
{
    auto table = std::make_unique<TkbmMemTable>();
    TFieldDefs &d = table->FieldDefs();
    d.Add(QStringLiteral("ID"), ftLargeint);
    d.Add(QStringLiteral("CODIGO"), ftString, 10);
    d.Add(QStringLiteral("NOME"), ftString, 60);
    d.Add(QStringLiteral("VALOR"), ftBCD, 2);
    d.Add(QStringLiteral("QUANDO"), ftTimeStamp);
    d.Add(QStringLiteral("QTD"), ftInteger);
    d.Add(QStringLiteral("NOTAS"), ftMemo);
    d.Add(QStringLiteral("TL$FLAG"), ftSmallint);
    table->Open();
    return table;
}

// The rows in typed columns, as a reader of typed values holds them and a writer takes them.
struct TColumns
{
    std::vector<qint64> Id;
    std::vector<QString> Codigo, Nome;
    std::vector<TDecimal> Valor;
    std::vector<QDateTime> Quando;
    std::vector<qint32> Qtd;
    std::vector<std::optional<QString>> Notas;
    std::vector<qint32> Flag;

    void Reserve(std::size_t ARows)
    {
        Id.reserve(ARows);
        Codigo.reserve(ARows);
        Nome.reserve(ARows);
        Valor.reserve(ARows);
        Quando.reserve(ARows);
        Qtd.reserve(ARows);
        Notas.reserve(ARows);
        Flag.reserve(ARows);
    }
    bool operator==(const TColumns &) const = default;
};

TColumns Values(int ARows)
{
    TColumns c;
    c.Reserve(std::size_t(ARows));
    const QDateTime when = WallClock(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
    for (int i = 0; i < ARows; ++i) {
        c.Id.push_back(1000000000LL + i);
        c.Codigo.push_back(QStringLiteral("C%1").arg(i));
        c.Nome.push_back(QStringLiteral("Câmbio n.º %1 | euro; «ação»").arg(i));
        c.Valor.push_back(TDecimal{qint64(i) * 125, 2});
        c.Quando.push_back(when.addSecs(i));
        c.Qtd.push_back(i % 1000);
        c.Notas.push_back(i % 10 == 0 ? std::optional<QString>(QStringLiteral("nota\nde duas linhas")) : std::nullopt);
        c.Flag.push_back(0);
    }
    return c;
}

std::unique_ptr<TkbmMemTable> FilledTable(const TColumns &AValues)
{
    auto table = NewTable();
    TFields &f = table->Fields();
    for (std::size_t i = 0; i < AValues.Id.size(); ++i) {
        table->Append();
        f[0]->SetAsInt64(AValues.Id[i]);
        f[1]->SetAsString(AValues.Codigo[i]);
        f[2]->SetAsString(AValues.Nome[i]);
        f[3]->SetValue(DecimalVariant(AValues.Valor[i]));
        f[4]->SetAsDateTime(AValues.Quando[i]);
        f[5]->SetAsInteger(AValues.Qtd[i]);
        if (AValues.Notas[i])
            f[6]->SetAsString(*AValues.Notas[i]);
        f[7]->SetAsInteger(AValues.Flag[i]);
        table->Post();
    }
    return table;
}

// ---------------------------------------------------------------- the typed formatter

void PutInteger(QByteArray &AOut, qint64 AValue)
{
    char text[24];
    AOut.append(text, std::to_chars(text, text + sizeof text, AValue).ptr - text);
}

void PutText(QByteArray &AOut, const QString &AText)
{
    // Written in place: at most four bytes a character.
    const qsizetype at = AOut.size();
    AOut.resize(at + AText.size() * 4);
    char *out = AOut.data() + at;
    for (const QChar c : AText) {
        const auto b = static_cast<unsigned char>(c.unicode() < 0x80 ? c.unicode() : ToAnsiChar(c.unicode()));
        const char *escape = nullptr;
        switch (b) {
        case '\n': escape = "\\l"; break;
        case '\r': escape = "\\r"; break;
        case '\t': escape = "\\t"; break;
        case '\b': escape = "\\b"; break;
        case ';': escape = "\\c"; break;
        case '\\': escape = "\\e"; break;
        case '|': escape = "\\p"; break;
        default:
            if (b < 0x20 || b == 0xA7 || b == 0xF8) {
                *out++ = '\\';
                *out++ = char(0xF8);
                *out++ = "0123456789ABCDEF"[b >> 4];
                *out++ = "0123456789ABCDEF"[b & 15];
            } else {
                *out++ = char(b);
            }
        }
        if (escape) {
            *out++ = escape[0];
            *out++ = escape[1];
        }
    }
    AOut.resize(out - AOut.data());
}

// Digits with the point where the scale puts it, trailing zeros of the fraction dropped.
void PutDecimal(QByteArray &AOut, const TDecimal &AValue)
{
    if (AValue.Raw == 0) {
        AOut.append('0');
        return;
    }
    char digits[24];
    const bool negative = AValue.Raw < 0;
    const std::uint64_t magnitude = negative ? 0 - std::uint64_t(AValue.Raw) : std::uint64_t(AValue.Raw);
    int size = int(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
    if (negative)
        AOut.append('-');
    int scale = AValue.Scale;
    while (scale > 0 && size > 1 && digits[size - 1] == '0') {
        --size;
        --scale;
    }
    if (scale <= 0) {
        AOut.append(digits, size);
    } else if (size > scale) {
        AOut.append(digits, size - scale);
        AOut.append('.');
        AOut.append(digits + size - scale, scale);
    } else {
        AOut.append("0.");
        AOut.append(QByteArray(scale - size, '0'));
        AOut.append(digits, size);
    }
}

void PutDigits(QByteArray &AOut, int AValue, int AWidth)
{
    char text[8];
    for (int i = AWidth - 1; i >= 0; --i) {
        text[i] = char('0' + AValue % 10);
        AValue /= 10;
    }
    AOut.append(text, AWidth);
}

void PutDateTime(QByteArray &AOut, const QDateTime &AValue)
{
    const QDate d = AValue.date();
    const QTime t = AValue.time();
    PutDigits(AOut, d.year(), 4);
    AOut.append('-');
    PutDigits(AOut, d.month(), 2);
    AOut.append('-');
    PutDigits(AOut, d.day(), 2);
    AOut.append(' ');
    PutDigits(AOut, t.hour(), 2);
    AOut.append(':');
    PutDigits(AOut, t.minute(), 2);
    AOut.append(':');
    PutDigits(AOut, t.second(), 2);
    AOut.append('.');
    PutDigits(AOut, t.msec(), 3);
}

QByteArray FormatTyped(const QByteArray &AHeader, const TColumns &AValues)
{
    QByteArray out = AHeader;
    for (std::size_t i = 0; i < AValues.Id.size(); ++i) {
        PutInteger(out, AValues.Id[i]);
        out.append('|');
        PutText(out, AValues.Codigo[i]);
        out.append('|');
        PutText(out, AValues.Nome[i]);
        out.append('|');
        PutDecimal(out, AValues.Valor[i]);
        out.append('|');
        PutDateTime(out, AValues.Quando[i]);
        out.append('|');
        PutInteger(out, AValues.Qtd[i]);
        out.append('|');
        if (AValues.Notas[i]) {
            out.append("\\\xA7");
            out.append(ToAnsi(*AValues.Notas[i]).toBase64());
        } else {
            out.append("\\0");
        }
        out.append('|');
        PutInteger(out, AValues.Flag[i]);
        out.append('\n');
        // The room of the whole file from its first rows, as a formatter that knows the count.
        if (i + 1 == 64)
            out.reserve((out.size() - AHeader.size()) / 64 * qsizetype(AValues.Id.size() + 1) * 9 / 8 + AHeader.size());
    }
    return out;
}

// ---------------------------------------------------------------- the typed parse

// The text of a token: its bytes as they stand when it has no escape.
QString Text(QByteArrayView AToken);

QByteArray Unescaped(QByteArrayView AToken)
{
    // Written in place: never longer than the token.
    QByteArray bytes(AToken.size(), Qt::Uninitialized);
    char *out = bytes.data();
    for (qsizetype i = 0; i < AToken.size(); ++i) {
        const char c = AToken[i];
        if (c != '\\' || i + 1 >= AToken.size()) {
            *out++ = c;
            continue;
        }
        switch (AToken[++i]) {
        case 'l': *out++ = '\n'; break;
        case 'r': *out++ = '\r'; break;
        case 't': *out++ = '\t'; break;
        case 'b': *out++ = '\b'; break;
        case 'c': *out++ = ';'; break;
        case 'e': *out++ = '\\'; break;
        case 'p': *out++ = '|'; break;
        default:
            if (AToken[i] == char(0xF8) && i + 2 < AToken.size()) {
                *out++ = char(QByteArray(AToken.sliced(i + 1, 2).toByteArray()).toInt(nullptr, 16));
                i += 2;
            }
        }
    }
    bytes.resize(out - bytes.data());
    return bytes;
}

QString Text(QByteArrayView AToken)
{
    if (!AToken.contains('\\'))
        return FromAnsi(QByteArray::fromRawData(AToken.data(), AToken.size()));
    return FromAnsi(Unescaped(AToken));
}

qint64 Integer(QByteArrayView AToken)
{
    qint64 value = 0;
    std::from_chars(AToken.data(), AToken.data() + AToken.size(), value);
    return value;
}

TDecimal Decimal(QByteArrayView AToken)
{
    TDecimal value;
    const bool negative = AToken.startsWith('-');
    bool fraction = false;
    for (qsizetype i = negative ? 1 : 0; i < AToken.size(); ++i) {
        if (AToken[i] == '.') {
            fraction = true;
            continue;
        }
        value.Raw = value.Raw * 10 + (AToken[i] - '0');
        value.Scale += fraction ? 1 : 0;
    }
    // As the column keeps it: two decimals.
    while (value.Scale < 2) {
        value.Raw *= 10;
        ++value.Scale;
    }
    if (negative)
        value.Raw = -value.Raw;
    return value;
}

int Digits(QByteArrayView AToken, qsizetype AAt, int ACount)
{
    int value = 0;
    for (int i = 0; i < ACount; ++i)
        value = value * 10 + (AToken[AAt + i] - '0');
    return value;
}

QDateTime DateTime(QByteArrayView AToken)
{
    return WallClock(QDate(Digits(AToken, 0, 4), Digits(AToken, 5, 2), Digits(AToken, 8, 2)),
                     QTime(Digits(AToken, 11, 2), Digits(AToken, 14, 2), Digits(AToken, 17, 2), Digits(AToken, 20, 3)));
}

TColumns ParseTyped(const QByteArray &AFile, std::size_t ARows)
{
    TColumns c;
    c.Reserve(ARows);
    const QByteArrayView file(AFile);
    qsizetype pos = file.indexOf('\n', file.indexOf('\n') + 1) + 1;
    QByteArrayView tokens[8];
    while (pos < file.size()) {
        const qsizetype end = file.indexOf('\n', pos);
        int n = 0;
        for (qsizetype from = pos; n < 8;) {
            qsizetype bar = file.indexOf('|', from);
            if (bar < 0 || bar > end)
                bar = end;
            tokens[n++] = file.sliced(from, bar - from);
            from = bar + 1;
        }
        c.Id.push_back(Integer(tokens[0]));
        c.Codigo.push_back(Text(tokens[1]));
        c.Nome.push_back(Text(tokens[2]));
        c.Valor.push_back(Decimal(tokens[3]));
        c.Quando.push_back(DateTime(tokens[4]));
        c.Qtd.push_back(qint32(Integer(tokens[5])));
        if (tokens[6].startsWith("\\0"))
            c.Notas.push_back(std::nullopt);
        else
            c.Notas.push_back(FromAnsi(QByteArray::fromBase64(tokens[6].sliced(2).toByteArray())));
        c.Flag.push_back(qint32(Integer(tokens[7])));
        pos = end + 1;
    }
    return c;
}

// The table's rows back in typed columns, to compare what the two readers kept.
TColumns ColumnsOf(TkbmMemTable &ATable)
{
    TColumns c;
    c.Reserve(std::size_t(ATable.RecordCount()));
    TFields &f = ATable.Fields();
    for (ATable.First(); !ATable.Eof(); ATable.Next()) {
        c.Id.push_back(f[0]->AsInt64());
        c.Codigo.push_back(f[1]->AsString());
        c.Nome.push_back(f[2]->AsString());
        c.Valor.push_back(f[3]->Value().value<TDecimal>());
        c.Quando.push_back(f[4]->AsDateTime());
        c.Qtd.push_back(f[5]->AsInteger());
        c.Notas.push_back(f[6]->IsNull() ? std::nullopt : std::optional<QString>(f[6]->AsString()));
        c.Flag.push_back(f[7]->AsInteger());
    }
    return c;
}

double Seconds(const std::function<void()> &AWork)
{
    QElapsedTimer timer;
    timer.start();
    AWork();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

struct TPair
{
    const char *Name;
    const char *Reference;
    std::function<void()> Program;
    std::function<void()> Typed;
    std::function<void()> Setup; // before each side, not timed
    std::function<int()> Rows;   // right after the program's side (before the next Setup), the rows it gave
    std::vector<double> Ratios;
};

void Report(TPair &APair, int ARows, int ARounds)
{
    std::vector<double> perRow;
    for (int round = 0; round < ARounds; ++round) {
        double program = 0, typed = 0;
        int rows = ARows;
        const auto runProgram = [&] {
            if (APair.Setup)
                APair.Setup();
            program = Seconds(APair.Program);
            // Counted at once: the reference's Setup, when it goes second, replaces the table.
            if (APair.Rows)
                rows = APair.Rows();
        };
        const auto runTyped = [&] {
            if (APair.Setup)
                APair.Setup();
            typed = Seconds(APair.Typed);
        };
        if (round % 2 == 0) {
            runTyped();
            runProgram();
        } else {
            runProgram();
            runTyped();
        }
        if (APair.Rows)
            tlbench::AsAsked(APair.Name, rows, ARows);
        APair.Ratios.push_back(tlbench::Possible(APair.Reference, typed / program));
        perRow.push_back(tlbench::Possible(APair.Name, program / ARows * 1e9));
        std::printf("%s %d rows, round %d (%s first): %.1f ms (%.0f ns a row); %s %.1f ms; ratio %.2f\n", APair.Name,
                    ARows, round + 1, round % 2 == 0 ? "reference" : "program", program * 1e3, perRow.back(),
                    APair.Reference, typed * 1e3, APair.Ratios.back());
    }
    std::vector<double> sorted = APair.Ratios;
    std::sort(sorted.begin(), sorted.end());
    std::sort(perRow.begin(), perRow.end());
    std::printf("%s %d rows, %s/%s over %d rounds: min %.2f, median %.2f, max %.2f; the program's median %.0f ns a "
                "row\n",
                APair.Name, ARows, APair.Reference, APair.Name, ARounds, sorted.front(), sorted[sorted.size() / 2],
                sorted.back(), perRow[perRow.size() / 2]);
}

} // namespace

int main(int argc, char **argv)
try {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const QByteArray side = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    const int onlyRows = argc > 3 ? std::atoi(argv[3]) : 0;
    for (const int rows : {10000, 100000}) {
        if (onlyRows > 0 && rows != onlyRows)
            continue;
        const TColumns values = Values(rows);
        const auto source = FilledTable(values);

        TtlXSVParser writer;
        writer.ExportDataSet(source.get(), QStringLiteral("TAB_CAMBIOS"));
        const QByteArray file = writer.Buffer();
        const QByteArray header = file.left(file.indexOf('\n', file.indexOf('\n') + 1) + 1);
        QByteArray formatted = FormatTyped(header, values);
        if (formatted != file) {
            qsizetype at = 0;
            while (at < file.size() && at < formatted.size() && file[at] == formatted[at])
                ++at;
            std::fprintf(stderr, "the typed formatter does not give the writer's bytes: at %lld, %s / %s\n",
                         static_cast<long long>(at), file.mid(at - 40, 80).toHex(' ').constData(),
                         formatted.mid(at - 40, 80).toHex(' ').constData());
            return 1;
        }
        TPair write{"write", "typed formatter",
                    [&] { writer.ExportDataSet(source.get(), QStringLiteral("TAB_CAMBIOS")); },
                    [&] { formatted = FormatTyped(header, values); }, {}, {}, {}};
        if (side != "read")
            Report(write, rows, rounds);

        TtlXSVParser reader;
        reader.SetBuffer(file);
        std::unique_ptr<TkbmMemTable> table;
        TColumns parsed;
        TPair read{"read", "typed parse",
                   [&] {
                       if (!reader.ImportDataSet(table.get(), QStringLiteral("TAB_CAMBIOS")))
                           std::fprintf(stderr, "the file did not read back: %s\n",
                                        reader.LastError().toUtf8().constData());
                   },
                   [&] { parsed = ParseTyped(file, std::size_t(rows)); },
                   [&] {
                       table.reset();
                       table = NewTable();
                       parsed = TColumns();
                   },
                   [&] { return table->RecordCount(); },
                   {}};
        if (side != "write")
            Report(read, rows, rounds);
        table = NewTable();
        if (!reader.ImportDataSet(table.get(), QStringLiteral("TAB_CAMBIOS")) || table->RecordCount() != rows) {
            std::fprintf(stderr, "the file did not read back whole\n");
            return 1;
        }
        if (ColumnsOf(*table) != values || ParseTyped(file, std::size_t(rows)) != values) {
            std::fprintf(stderr, "the readers did not keep the values written\n");
            return 1;
        }
    }
    return 0;
} catch (const tlbench::EImpossibleFigure &AError) {
    std::fprintf(stderr, "bench failed: %s\n", AError.what());
    return 1;
}
