// Feeds arbitrary bytes to the XSV reader, with the table line choosing an in-memory table of
// every kind of column: nothing may crash, hang or grow without bound (a header announcing a
// huge field count or a value past the ceiling is refused), a failed read names its reason and
// leaves no row open (the rows posted before it stay, the one it was reading is cancelled), and
// what a read kept is written again and reads back to the same values.

#include "exchange/tlXSVParser.h"
#include "fuzz/TableReadFuzz.h"
#include "platform/memtable/MemTable.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<TkbmMemTable> NewTable()
{
    auto table = std::make_unique<TkbmMemTable>();
    TFieldDefs &d = table->FieldDefs();
    d.Add(QStringLiteral("ID"), ftInteger);
    d.Add(QStringLiteral("NOME"), ftString, 20);
    d.Add(QStringLiteral("PRECO"), ftFloat);
    d.Add(QStringLiteral("ATIVO"), ftBoolean);
    d.Add(QStringLiteral("DIA"), ftDate);
    d.Add(QStringLiteral("HORA"), ftTime);
    d.Add(QStringLiteral("QUANDO"), ftTimeStamp);
    d.Add(QStringLiteral("NOTAS"), ftMemo);
    d.Add(QStringLiteral("GUID"), ftString, 36);
    d.Add(QStringLiteral("TL$FLAG"), ftSmallint);
    d.Add(QStringLiteral("TOTAL"), ftLargeint);
    d.Add(QStringLiteral("VALOR"), ftBCD, 2);
    d.Add(QStringLiteral("IMAGEM"), ftBlob);
    d.Add(QStringLiteral("OCTETOS"), ftVarBytes, 16);
    d.Add(QStringLiteral("LARGO"), ftWideString, 20);
    return table;
}

class TFuzzParser : public TtlXSVParser
{
public:
    TDataSet *FindDataSet(const QString &ATableName) override
    {
        if (ATableName.isEmpty())
            return nullptr;
        if (!fTable)
            fTable = NewTable();
        return fTable.get();
    }
    TkbmMemTable *Table() const { return fTable.get(); }

private:
    std::unique_ptr<TkbmMemTable> fTable;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    TFuzzParser parser;
    parser.SetMaxValueSize(512); // within reach of the inputs, so the ceiling's path runs too
    parser.SetBuffer(QByteArray(reinterpret_cast<const char *>(AData), qsizetype(ASize)));
    const bool ok = tlfuzz::ReadWithoutRaising([&] { return parser.ImportDataSetB(nullptr, QString()); });
    TkbmMemTable *table = parser.Table();
    tlfuzz::CheckReadTable(parser, ok, table);
    if (!table || !ok)
        return 0;
    if (table->State() != dsBrowse)
        std::abort();

    TtlXSVParser writer;
    try {
        if (writer.ExportDataSet(table, QStringLiteral("T")) != table->RecordCount())
            std::abort();
    } catch (const EXSVError &) {
        return 0; // a value the reader took that the format cannot carry back (a 0x00 in a text)
    }
    std::unique_ptr<TkbmMemTable> back = NewTable();
    back->Open();
    if (!writer.ImportDataSet(back.get(), QStringLiteral("T")))
        std::abort();
    tlfuzz::CheckSameRows(*table, *back);
    return 0;
}
