// The dataset model at 10,000 and 100,000 rows: open, append, filter and locate, as the
// in-memory tables of a run use them. Each figure is reported per row ("per_row"), so a cost
// that grows with the table shows as a larger figure at the larger size. The look-ups go in
// the order of the rows, as child rows are sought for master rows in the order both were
// written; BM_LocateKeyRandomOrder shows the cost of look-ups that jump about the table.
//
// The BM_Typical* benches hold rows of a typical exchange table (20 columns: integers, dates,
// date-times, decimals, texts of 1 to 200 characters, about 300 bytes a row as XSV text) in an
// in-memory table at 100,000 and 1,000,000 rows (10,000 only under TROVELINK_BENCH_ROUNDS, as
// the suite's smoke run sets it): the time a row of append and post, of a walk reading every
// value, of a Locate on the key; and the memory a row holds once loaded ("heap_per_row", the
// allocator's bytes in use, and "rss_per_row", the resident size), measured on the first load.

#include "bench/BenchCheckedReporter.h"
#include "platform/dataset/DataSet.h"
#include "platform/memtable/MemTable.h"

#include <malloc.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

namespace {

// An in-memory table in miniature: rows from a vector, and a filter of the form FIELD=value
// (through the index on the field) or FIELD>value (tested row by row).
class TBenchTable : public TDataSet
{
public:
    TBenchTable()
    {
        FieldDefs().Add(QStringLiteral("ID"), ftInteger, 0, true);
        FieldDefs().Add(QStringLiteral("PARENT_PK"), ftInteger);
        FieldDefs().Add(QStringLiteral("CODIGO"), ftString, 20);
        FieldDefs().Add(QStringLiteral("QTD"), ftFloat);
    }
    std::vector<TRecordBuffer> fSource;
    using TDataSet::FetchAll;

protected:
    void InternalOpen() override { fNext = 0; }
    bool FetchRecord(TRecordBuffer &buffer) override
    {
        if (fNext >= fSource.size())
            return false;
        buffer = fSource[fNext++];
        return true;
    }
    bool FilterRecord(const TRecordBuffer &buffer) override
    {
        if (Filter().isEmpty())
            return true;
        Parse();
        const int value = buffer.at(fFilterField).toInt();
        return fEquality ? value == fFilterValue : value > fFilterValue;
    }
    // An equality filter names its rows through the index on its field.
    bool FilterCandidates(std::vector<int> &rows) override
    {
        if (Filter().isEmpty())
            return false;
        Parse();
        return fEquality && FindIndexedRows(FieldDefs()[fFilterField].Name, fFilterValue, {}, rows);
    }

private:
    void Parse()
    {
        if (Filter() == fParsed)
            return;
        fEquality = Filter().contains(QLatin1Char('='));
        const qsizetype op = Filter().indexOf(QLatin1Char(fEquality ? '=' : '>'));
        fFilterField = FieldDefs().IndexOf(Filter().left(op));
        fFilterValue = Filter().mid(op + 1).toInt();
        fParsed = Filter();
    }

    size_t fNext = 0;
    QString fParsed;
    bool fEquality = true;
    int fFilterField = -1;
    int fFilterValue = 0;
};

// Rows with a unique ID, a parent key shared by four rows, a code and a quantity.
std::vector<TRecordBuffer> MakeRows(int count)
{
    std::vector<TRecordBuffer> rows;
    rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        rows.push_back({i + 1, i / 4 + 1, QStringLiteral("C%1").arg(i + 1), i * 0.5});
    return rows;
}

std::vector<int> Keys(int count)
{
    std::vector<int> keys(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        keys[static_cast<size_t>(i)] = i + 1;
    return keys;
}

std::vector<int> ShuffledKeys(int count)
{
    std::vector<int> keys = Keys(count);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    return keys;
}

void PerRow(benchmark::State &state, int rows)
{
    state.counters["per_row"] = benchmark::Counter(rows, benchmark::Counter::kIsIterationInvariantRate
                                                             | benchmark::Counter::kInvert);
}

// Open and fetch every row.
void BM_Open(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    TBenchTable table;
    table.fSource = MakeRows(n);
    for (auto _ : state) {
        table.Open();
        benchmark::DoNotOptimize(table.RecordCount());
        table.Close();
    }
    PerRow(state, n);
}

// Append and post row by row, as the export fills an in-memory table.
void BM_Append(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    TBenchTable table;
    TField *id = nullptr, *parent = nullptr, *codigo = nullptr, *qtd = nullptr;
    for (auto _ : state) {
        table.Open();
        id = table.FieldByName(QStringLiteral("ID"));
        parent = table.FieldByName(QStringLiteral("PARENT_PK"));
        codigo = table.FieldByName(QStringLiteral("CODIGO"));
        qtd = table.FieldByName(QStringLiteral("QTD"));
        for (int i = 0; i < n; ++i) {
            table.Append();
            id->SetAsInteger(i + 1);
            parent->SetAsInteger(i / 4 + 1);
            codigo->SetAsString(QStringLiteral("C%1").arg(i + 1));
            qtd->SetAsFloat(i * 0.5);
            table.Post();
        }
        table.Close();
    }
    PerRow(state, n);
}

// Filtering on and off with an OnFilterRecord handler that reads a field of the candidate row.
void BM_FilterOnFilterRecord(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    TBenchTable table;
    table.fSource = MakeRows(n);
    table.Open();
    table.FetchAll();
    TField *qtd = table.FieldByName(QStringLiteral("QTD"));
    table.OnFilterRecord = [qtd](TDataSet &, bool &accept) { accept = qtd->AsFloat() >= 100.0; };
    for (auto _ : state) {
        table.SetFiltered(true);
        benchmark::DoNotOptimize(table.RecordCount());
        table.SetFiltered(false);
    }
    PerRow(state, n);
}

// Filtering on and off with a filter text that one row in ten passes: an equality through the
// index on its field (as the in-memory table filters on key fields), or a comparison that tests
// every row. The rows of one value lie together, as a run writes the rows of one key.
void FilterText(benchmark::State &state, const QString &filter)
{
    const int n = static_cast<int>(state.range(0));
    TBenchTable table;
    table.fSource = MakeRows(n);
    for (int i = 0; i < n; ++i)
        table.fSource[static_cast<size_t>(i)][3] = i / (n / 10);
    table.Open();
    table.FetchAll();
    table.SetFilter(filter);
    for (auto _ : state) {
        table.SetFiltered(true);
        benchmark::DoNotOptimize(table.RecordCount());
        table.SetFiltered(false);
    }
    PerRow(state, n);
}

void BM_FilterTextIndexed(benchmark::State &state)
{
    FilterText(state, QStringLiteral("QTD=3"));
}

void BM_FilterTextScanned(benchmark::State &state)
{
    FilterText(state, QStringLiteral("QTD>8"));
}

void LocateKey(benchmark::State &state, const std::vector<int> &keys)
{
    const int n = static_cast<int>(state.range(0));
    TBenchTable table;
    table.fSource = MakeRows(n);
    table.Open();
    const QString field = QStringLiteral("ID");
    for (auto _ : state)
        for (int key : keys)
            if (!table.Locate(field, key))
                state.SkipWithError("key not found");
    PerRow(state, n);
}

// One Locate per row on the unique key.
void BM_LocateKey(benchmark::State &state)
{
    LocateKey(state, Keys(static_cast<int>(state.range(0))));
}

// The same in random order: past the processor's cache each look-up waits on memory for the
// index slot and the row, so the figure grows with the table as the cache misses do.
void BM_LocateKeyRandomOrder(benchmark::State &state)
{
    LocateKey(state, ShuffledKeys(static_cast<int>(state.range(0))));
}

// One case-insensitive Locate per row on a text field and the parent key together.
void BM_LocateTextAndLink(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    TBenchTable table;
    table.fSource = MakeRows(n);
    table.Open();
    const std::vector<int> keys = Keys(n);
    const QString fields = QStringLiteral("codigo;parent_pk");
    for (auto _ : state)
        for (int key : keys)
            if (!table.Locate(fields, QVariantList{QStringLiteral("c%1").arg(key), (key - 1) / 4 + 1},
                              loCaseInsensitive))
                state.SkipWithError("key not found");
    PerRow(state, n);
}

// Locate then edit and post, row by row, changing the located key each time.
void BM_LocateEditPost(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    TBenchTable table;
    table.fSource = MakeRows(n);
    table.Open();
    TField *id = table.FieldByName(QStringLiteral("ID"));
    const std::vector<int> keys = Keys(n);
    const QString field = QStringLiteral("ID");
    int offset = 0;
    for (auto _ : state) {
        for (int key : keys) {
            if (!table.Locate(field, key + offset)) {
                state.SkipWithError("key not found");
                break;
            }
            table.Edit();
            id->SetAsInteger(key + offset + n);
            table.Post();
        }
        offset += n;
    }
    PerRow(state, n);
}

// Locate a key that is not there yet and append it, row by row.
void BM_LocateOrAppend(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    TBenchTable table;
    const std::vector<int> keys = Keys(n);
    const QString field = QStringLiteral("ID");
    for (auto _ : state) {
        table.Open();
        TField *id = table.FieldByName(QStringLiteral("ID"));
        for (int key : keys) {
            if (table.Locate(field, key)) {
                state.SkipWithError("key found before it was added");
                break;
            }
            table.Append();
            id->SetAsInteger(key);
            table.Post();
        }
        table.Close();
    }
    PerRow(state, n);
}

// The child rows of each master row through a filter on the link field, as the import of a
// master table replays its children: filter on, walk the rows, filter off.
void BM_ChildRowsByFilter(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    TBenchTable table;
    table.fSource = MakeRows(n);
    table.Open();
    table.FetchAll();
    const int masters = n / 4;
    for (auto _ : state) {
        for (int m = 1; m <= masters; ++m) {
            table.SetFilter(QStringLiteral("PARENT_PK=%1").arg(m));
            table.SetFiltered(true);
            int seen = 0;
            for (table.First(); !table.Eof(); table.Next())
                ++seen;
            if (seen != 4)
                state.SkipWithError("wrong child rows");
            table.SetFiltered(false);
            table.SetFilter(QString());
        }
    }
    PerRow(state, n);
}

// ---------------------------------------------------------------- typical exchange rows

struct TTypicalColumn
{
    const char *Name;
    TFieldType Type;
    int Size;
};
constexpr TTypicalColumn kTypicalColumns[] = {
    {"ID", ftInteger, 0},          {"LOJA", ftSmallint, 0},       {"NUMERO", ftLargeint, 0},
    {"SERIE", ftString, 3},        {"DATA", ftDate, 0},           {"DATAHORA", ftDateTime, 0},
    {"CLIENTE", ftInteger, 0},     {"NOME", ftString, 60},        {"MORADA", ftString, 100},
    {"LOCALIDADE", ftString, 40},  {"NIF", ftString, 20},         {"TOTAL", ftBCD, 2},
    {"IVA", ftBCD, 2},             {"DESCONTO", ftBCD, 4},        {"QTD", ftFloat, 0},
    {"OBS", ftString, 200},        {"ESTADO", ftString, 1},       {"UTILIZADOR", ftString, 20},
    {"ALTERADO", ftDateTime, 0},   {"VERSAO", ftInteger, 0},
};
constexpr int kTypicalCount = static_cast<int>(std::size(kTypicalColumns));

void DeclareTypical(TkbmMemTable &table)
{
    for (const TTypicalColumn &c : kTypicalColumns)
        table.FieldDefs().Add(QString::fromLatin1(c.Name), c.Type, c.Size);
}

// A text of length characters made from the row number, with a Portuguese accent now and then;
// a text of its own for each row, as a reader of a file builds them.
QString TypicalText(int row, int salt, int length)
{
    static const QString kWords = QStringLiteral("Rua da Liberdade n.º Avenida Conceição Lisboa Porto Coimbra "
                                                 "encomenda entregue ao balcão fatura paga por transferência ");
    QString text;
    text.reserve(length);
    int at = (row * 7 + salt * 13) % static_cast<int>(kWords.size());
    while (text.size() < length) {
        const int take = std::min<int>(length - static_cast<int>(text.size()), static_cast<int>(kWords.size()) - at);
        text.append(QStringView(kWords).mid(at, take));
        at = 0;
    }
    return text;
}

// Appends row i through the fields, in the forms the XSV reader gives the values.
void AppendTypical(TkbmMemTable &table, const std::vector<TField *> &f, int i)
{
    table.Append();
    table.SetFieldValueAsKept(*f[0], qint32(i + 1));
    table.SetFieldValueAsKept(*f[1], qint32(1 + i % 12));
    table.SetFieldValueAsKept(*f[2], qint64(2026000000000LL + i));
    table.SetFieldValueAsKept(*f[3], QStringLiteral("A"));
    table.SetFieldValueAsKept(*f[4], QVariant(QDate(2026, 1, 1).addDays(i % 365)));
    table.SetFieldValueAsKept(*f[5], WallClock(QDate(2026, 1, 1).addDays(i % 365), QTime(9, 0).addSecs(i % 30000)));
    table.SetFieldValueAsKept(*f[6], qint32(1000 + i % 5000));
    table.SetFieldValueAsKept(*f[7], TypicalText(i, 1, 20 + i % 20));
    table.SetFieldValueAsKept(*f[8], TypicalText(i, 2, 25 + i % 30));
    table.SetFieldValueAsKept(*f[9], TypicalText(i, 3, 6 + i % 10));
    table.SetFieldValueAsKept(*f[10], QString::number(500000000 + i));
    table.SetFieldValueAsKept(*f[11], TDecimal{12345 + i % 100000, 2});
    table.SetFieldValueAsKept(*f[12], TDecimal{2300 + i % 1000, 2});
    table.SetFieldValueAsKept(*f[13], TDecimal{i % 10000, 4});
    table.SetFieldValueAsKept(*f[14], QVariant(double(i % 1000) * 0.25));
    if (i % 3 == 0)
        table.SetFieldNullAsKept(*f[15]);
    else
        table.SetFieldValueAsKept(*f[15], TypicalText(i, 4, 10 + i % 190));
    table.SetFieldValueAsKept(*f[16], QStringLiteral("F"));
    table.SetFieldValueAsKept(*f[17], TypicalText(i, 5, 4 + i % 8));
    table.SetFieldValueAsKept(*f[18], WallClock(QDate(2026, 3, 29), QTime(1, 30).addSecs(i % 3600)));
    table.SetFieldValueAsKept(*f[19], qint32(i % 7));
    table.Post();
}

std::vector<TField *> TypicalFields(TkbmMemTable &table)
{
    std::vector<TField *> fields;
    for (int i = 0; i < kTypicalCount; ++i)
        fields.push_back(table.Fields()[i]);
    return fields;
}

void LoadTypical(TkbmMemTable &table, int n)
{
    table.Open();
    table.ReserveRecords(n);
    const std::vector<TField *> f = TypicalFields(table);
    for (int i = 0; i < n; ++i)
        AppendTypical(table, f, i);
}

// Bytes the allocator has handed out and not had back (under AddressSanitizer, whose allocator
// malloc's own figures do not see, the sanitizer's count).
#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
double HeapInUse()
{
    return static_cast<double>(__sanitizer_get_current_allocated_bytes());
}
#else
double HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}
#endif

// Append and post every row; the memory the loaded rows hold, on the first load.
void BM_TypicalAppend(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    bool measured = false;
    for (auto _ : state) {
        TkbmMemTable table;
        DeclareTypical(table);
        state.PauseTiming();
        malloc_trim(0);
        const double heapBefore = HeapInUse();
        const double rssBefore = static_cast<double>(tlbench::ProcStatusKiB("VmRSS:")) * 1024;
        state.ResumeTiming();
        LoadTypical(table, n);
        state.PauseTiming();
        if (!measured) {
            state.counters["heap_per_row"] = (HeapInUse() - heapBefore) / n;
            // Memory freed earlier may serve a small load without the resident size growing.
            if (!qEnvironmentVariableIsSet("TROVELINK_BENCH_ROUNDS"))
                state.counters["rss_per_row"] =
                    (static_cast<double>(tlbench::ProcStatusKiB("VmRSS:")) * 1024 - rssBefore) / n;
            measured = true;
        }
        table.Close();
        state.ResumeTiming();
    }
    PerRow(state, n);
}

// A walk from the first row to the last reading every value.
void BM_TypicalWalk(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    TkbmMemTable table;
    DeclareTypical(table);
    LoadTypical(table, n);
    const std::vector<TField *> f = TypicalFields(table);
    for (auto _ : state) {
        int rows = 0;
        for (table.First(); !table.Eof(); table.Next()) {
            for (TField *field : f)
                benchmark::DoNotOptimize(field->Value());
            ++rows;
        }
        if (rows != n)
            state.SkipWithError("wrong row count");
    }
    PerRow(state, n);
}

// One Locate per row on the key, in the order of the rows, reading one value of the row found.
void BM_TypicalLocate(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    TkbmMemTable table;
    DeclareTypical(table);
    LoadTypical(table, n);
    TField *nome = table.FieldByName(QStringLiteral("NOME"));
    const QString key = QStringLiteral("ID");
    for (auto _ : state)
        for (int i = 1; i <= n; ++i) {
            if (!table.Locate(key, i)) {
                state.SkipWithError("key not found");
                break;
            }
            benchmark::DoNotOptimize(nome->Value());
        }
    PerRow(state, n);
}

void TypicalSizes(benchmark::internal::Benchmark *b)
{
    if (qEnvironmentVariableIsSet("TROVELINK_BENCH_ROUNDS"))
        b->Arg(10000);
    else
        b->Arg(100000)->Arg(1000000);
    b->Unit(benchmark::kMillisecond);
}

void Sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Open)->Apply(Sizes);
BENCHMARK(BM_Append)->Apply(Sizes);
BENCHMARK(BM_FilterOnFilterRecord)->Apply(Sizes);
BENCHMARK(BM_FilterTextIndexed)->Apply(Sizes);
BENCHMARK(BM_FilterTextScanned)->Apply(Sizes);
BENCHMARK(BM_LocateKey)->Apply(Sizes);
BENCHMARK(BM_LocateKeyRandomOrder)->Apply(Sizes);
BENCHMARK(BM_LocateTextAndLink)->Apply(Sizes);
BENCHMARK(BM_LocateEditPost)->Apply(Sizes);
BENCHMARK(BM_LocateOrAppend)->Apply(Sizes);
BENCHMARK(BM_ChildRowsByFilter)->Apply(Sizes);
BENCHMARK(BM_TypicalAppend)->Apply(TypicalSizes);
BENCHMARK(BM_TypicalWalk)->Apply(TypicalSizes);
BENCHMARK(BM_TypicalLocate)->Apply(TypicalSizes);

} // namespace

int main(int argc, char **argv)
{
    return tlbench::RunCheckedBenchmarks(argc, argv);
}
