// Feeds arbitrary text to the in-memory table's filter compiler over a fixed set of fields and
// rows. Nothing may crash or hang, a text that is refused is refused with EFilterError, and a
// filter that compiles must judge every row the opposite way once wrapped in NOT ( ).

#include "platform/core/tlConvert.h"
#include "platform/memtable/MemTableFilter.h"

#include <cstdint>
#include <cstdlib>

namespace {

struct TFixture
{
    TFieldDefs Fields;
    std::vector<TRecordBuffer> Rows;

    TFixture()
    {
        Fields.Add(QStringLiteral("ID"), ftLargeint);
        Fields.Add(QStringLiteral("NUMERO"), ftInteger);
        Fields.Add(QStringLiteral("SERIE"), ftString, 3);
        Fields.Add(QStringLiteral("VALOR"), ftBCD, 2);
        Fields.Add(QStringLiteral("DATA"), ftDateTime);
        Fields.Add(QStringLiteral("DIA"), ftDate);
        Fields.Add(QStringLiteral("HORA"), ftTime);
        Fields.Add(QStringLiteral("ATIVO"), ftBoolean);
        Fields.Add(QStringLiteral("GUID"), ftGuid);
        Fields.Add(QStringLiteral("IMAGEM"), ftBlob);
        // Scaled numbers as a table holds them: exact decimals.
        Rows.push_back({qlonglong(1), 12, QStringLiteral("A"), DecimalVariant({1235, 2}),
                        WallClock({2024, 3, 31}, {1, 30}), QDate(2024, 1, 2), QTime(9, 0), true, QByteArray(16, '\x01'),
                        QByteArray("\x80\x00", 2)});
        Rows.push_back({qlonglong(-9223372036854775807LL), -1, QStringLiteral("O'N"), DecimalVariant({-50, 2}),
                        QVariant(), QVariant(), QVariant(), false, QVariant(), QVariant()});
        Rows.push_back(TRecordBuffer(Fields.Count()));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    static const TFixture fixture;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(AData), qsizetype(ASize));
    TkbmFilterExpression filter;
    try {
        filter = TkbmFilterExpression::Compile(text, fixture.Fields);
    } catch (const EFilterError &) {
        return 0;
    }
    std::vector<bool> judged;
    for (const TRecordBuffer &row : fixture.Rows)
        judged.push_back(filter.Evaluate(row));
    filter.RequiredEqualities();
    if (filter.IsEmpty())
        return 0;
    TkbmFilterExpression negated;
    try {
        negated = TkbmFilterExpression::Compile(QStringLiteral("NOT (") + text + QStringLiteral(")"), fixture.Fields);
    } catch (const EFilterError &) {
        return 0; // one level too deep
    }
    for (size_t i = 0; i < fixture.Rows.size(); ++i)
        if (negated.Evaluate(fixture.Rows[i]) == judged[i])
            std::abort();
    return 0;
}
