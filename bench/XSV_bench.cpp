// The XSV file of one table at 10,000 and 100,000 rows of the shape an ERP table has (keys,
// texts with escapes, decimals, a time stamp, a NULL), each side next to its reference in the
// same run, interleaved (the side that goes first alternates round by round):
//  - write: an in-memory table written into the buffer, against writing the same bytes from
//    prepared values (each value's text ready, joined by separators and line ends);
//  - read: the buffer read back into a fresh table, against a bare split of the same bytes into
//    lines and values (the least any reader of the format does).
//
//     build/bench/xsv_bench [ROUNDS]        (default 7)
//
// Each round prints both times and the ratio reference/program; then min, median and max.

#include "exchange/tlXSVParser.h"
#include "platform/core/tlConvert.h"
#include "platform/dataset/DataSet.h"
#include "platform/memtable/MemTable.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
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
    std::function<void()> Raw;
    std::function<void()> Setup; // before each side, not timed
    std::vector<double> Ratios;
};

void Report(TPair &APair, int ARows, int ARounds)
{
    for (int round = 0; round < ARounds; ++round) {
        double program = 0, raw = 0;
        const auto runProgram = [&] {
            if (APair.Setup)
                APair.Setup();
            program = Seconds(APair.Program);
        };
        const auto runRaw = [&] {
            if (APair.Setup)
                APair.Setup();
            raw = Seconds(APair.Raw);
        };
        if (round % 2 == 0) {
            runRaw();
            runProgram();
        } else {
            runProgram();
            runRaw();
        }
        APair.Ratios.push_back(raw / program);
        std::printf("%s %d rows, round %d (%s first): %.1f ms; %s %.1f ms; ratio %.2f\n", APair.Name, ARows, round + 1,
                    round % 2 == 0 ? "reference" : "program", program * 1e3, APair.Reference, raw * 1e3,
                    APair.Ratios.back());
    }
    std::vector<double> sorted = APair.Ratios;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%s %d rows, %s/%s over %d rounds: min %.2f, median %.2f, max %.2f\n", APair.Name, ARows,
                APair.Reference, APair.Name, ARounds, sorted.front(), sorted[sorted.size() / 2], sorted.back());
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    for (const int rows : {10000, 100000}) {
        const auto source = FilledTable(rows);

        // The values exactly as the writer gives them, held ready; the header as it writes it.
        TtlXSVParser writer;
        writer.ExportDataSet(source.get(), QStringLiteral("TAB_CAMBIOS"));
        const QByteArray file = writer.Buffer();
        const qsizetype headerEnd = file.indexOf('\n', file.indexOf('\n') + 1) + 1;
        const QByteArray header = file.left(headerEnd);
        std::vector<std::vector<QByteArray>> values;
        values.reserve(static_cast<size_t>(rows));
        for (source->First(); !source->Eof(); source->Next()) {
            std::vector<QByteArray> row;
            for (int i = 0; i < source->FieldCount(); ++i) {
                QByteArray value;
                writer.ExportField(*source->Fields()[i], value);
                row.push_back(value);
            }
            values.push_back(std::move(row));
        }
        QByteArray prepared;
        const auto writePrepared = [&] {
            prepared = header;
            for (const std::vector<QByteArray> &row : values) {
                for (size_t i = 0; i < row.size(); ++i) {
                    if (i > 0)
                        prepared += '|';
                    prepared += row[i];
                }
                prepared += '\n';
            }
        };
        writePrepared();
        if (prepared != file) {
            std::fprintf(stderr, "the prepared values do not give the writer's bytes\n");
            return 1;
        }
        TPair write{"write", "prepared", [&] { writer.ExportDataSet(source.get(), QStringLiteral("TAB_CAMBIOS")); },
                    writePrepared, {}, {}};
        Report(write, rows, rounds);

        TtlXSVParser reader;
        reader.SetBuffer(file);
        std::unique_ptr<TkbmMemTable> table;
        qsizetype split = 0;
        TPair read{"read", "split",
                   [&] {
                       if (!reader.ImportDataSet(table.get(), QStringLiteral("TAB_CAMBIOS")))
                           std::fprintf(stderr, "the file did not read back: %s\n",
                                        reader.LastError().toUtf8().constData());
                   },
                   [&] {
                       qsizetype count = 0;
                       for (const QByteArray &line : file.split('\n'))
                           count += line.split('|').size();
                       split = count;
                   },
                   [&] {
                       table.reset();
                       table = NewTable();
                   },
                   {}};
        Report(read, rows, rounds);
        table = NewTable();
        if (!reader.ImportDataSet(table.get(), QStringLiteral("TAB_CAMBIOS")) || table->RecordCount() != rows) {
            std::fprintf(stderr, "the file did not read back whole\n");
            return 1;
        }
        if (split == 0)
            return 1;
    }
    return 0;
}
