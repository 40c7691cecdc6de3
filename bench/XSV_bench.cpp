// The XSV file of one table at 10,000 and 100,000 rows of the shape an ERP table has (keys,
// texts with escapes, decimals, a time stamp, a NULL): writing an in-memory table into the
// buffer and reading the buffer back into a fresh table, beside a bare split of the same
// bytes into lines and values (the least any reader of the format does). Time per row.

#include "exchange/tlXSVParser.h"
#include "platform/core/tlConvert.h"
#include "platform/memtable/MemTable.h"

#include <benchmark/benchmark.h>

#include <memory>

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

std::unique_ptr<TkbmMemTable> FilledTable(int ARows)
{
    auto table = NewTable();
    const QDateTime when = WallClock(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
    for (int i = 0; i < ARows; ++i) {
        table->Append();
        table->Fields()[0]->SetAsInt64(1000000000LL + i);
        table->Fields()[1]->SetAsString(QStringLiteral("C%1").arg(i));
        table->Fields()[2]->SetAsString(QStringLiteral("Câmbio n.º %1 | euro; «ação»").arg(i));
        table->Fields()[3]->SetAsFloat(i * 1.25);
        table->Fields()[4]->SetAsDateTime(when.addSecs(i));
        table->Fields()[5]->SetAsInteger(i % 1000);
        if (i % 10 == 0)
            table->Fields()[6]->SetAsString(QStringLiteral("nota\nde duas linhas"));
        table->Fields()[7]->SetAsInteger(0);
        table->Post();
    }
    return table;
}

void BM_XSVWrite(benchmark::State &AState)
{
    const auto table = FilledTable(static_cast<int>(AState.range(0)));
    TtlXSVParser parser;
    for (auto _ : AState)
        benchmark::DoNotOptimize(parser.ExportDataSet(table.get(), QStringLiteral("TAB_CAMBIOS")));
    AState.SetItemsProcessed(AState.iterations() * AState.range(0));
    AState.counters["bytes"] = static_cast<double>(parser.Buffer().size());
}

void BM_XSVRead(benchmark::State &AState)
{
    const auto source = FilledTable(static_cast<int>(AState.range(0)));
    TtlXSVParser parser;
    parser.ExportDataSet(source.get(), QStringLiteral("TAB_CAMBIOS"));
    for (auto _ : AState) {
        AState.PauseTiming();
        auto table = NewTable();
        AState.ResumeTiming();
        if (!parser.ImportDataSet(table.get(), QStringLiteral("TAB_CAMBIOS")))
            AState.SkipWithError("the file did not read back");
    }
    AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

// The reference: the same bytes split into lines and values, nothing decoded or stored.
void BM_BareSplit(benchmark::State &AState)
{
    const auto source = FilledTable(static_cast<int>(AState.range(0)));
    TtlXSVParser parser;
    parser.ExportDataSet(source.get(), QStringLiteral("TAB_CAMBIOS"));
    const QByteArray text = parser.Buffer();
    for (auto _ : AState) {
        qsizetype values = 0;
        for (const QByteArray &line : text.split('\n'))
            values += line.split('|').size();
        benchmark::DoNotOptimize(values);
    }
    AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

} // namespace

BENCHMARK(BM_XSVWrite)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XSVRead)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSplit)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
