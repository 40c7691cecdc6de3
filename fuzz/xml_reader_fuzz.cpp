// Feeds arbitrary bytes to the XML reader, every TABLE going to one in-memory table of every
// kind of column: nothing may crash, hang, recurse without bound or expand an entity; a failed
// read names its reason and leaves no row open (the rows posted before it stay, the one it was
// reading is not stored); and what a read kept is written again and reads back to the same
// values.

#include "exchange/tlTaskConverter_XML.h"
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
    d.Add(QStringLiteral("NOME"), ftString, 40);
    d.Add(QStringLiteral("PRECO"), ftFloat);
    d.Add(QStringLiteral("VALOR"), ftBCD, 2);
    d.Add(QStringLiteral("ATIVO"), ftBoolean);
    d.Add(QStringLiteral("DIA"), ftDate);
    d.Add(QStringLiteral("HORA"), ftTime);
    d.Add(QStringLiteral("QUANDO"), ftTimeStamp);
    d.Add(QStringLiteral("NOTAS"), ftMemo);
    d.Add(QStringLiteral("IMAGEM"), ftBlob);
    d.Add(QStringLiteral("TL$FLAG"), ftSmallint);
    d.Add(QStringLiteral("TOTAL"), ftLargeint);
    d.Add(QStringLiteral("LARGO"), ftWideString, 20);
    d.Add(QStringLiteral("TEXTO"), ftString, 40);
    return table;
}

class TFuzzReader : public TXMLToDataSet
{
public:
    TDataSet *FindDataSet(const QString &ATableName) override
    {
        if (ATableName.isEmpty() || ATableName.size() > kMaxNameLength)
            std::abort(); // the reader refuses such a name before any lookup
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
    TFuzzReader reader;
    const bool ok = tlfuzz::ReadWithoutRaising([&] {
        return reader.ConvertFromText(QByteArrayView(reinterpret_cast<const char *>(AData), qsizetype(ASize)));
    });
    TkbmMemTable *table = reader.Table();
    tlfuzz::CheckReadTable(reader, ok, table);
    if (!table || !ok)
        return 0;

    TDataSetToXML writer;
    try {
        if (writer.ConvertToXML(table, QStringLiteral("T"), true) != table->RecordCount())
            std::abort();
    } catch (const EXMLError &) {
        return 0; // a value the reader took that the document cannot carry back
    }
    std::unique_ptr<TkbmMemTable> back = NewTable();
    back->Open();
    TXMLToDataSet again;
    again.AddDataSet(back.get(), QStringLiteral("T"));
    if (!again.ConvertFromText(writer.Document()))
        std::abort();
    tlfuzz::CheckSameRows(*table, *back);
    return 0;
}
