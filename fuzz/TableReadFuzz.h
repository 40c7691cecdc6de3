#pragma once

// What the fuzz targets of the table readers (XSV, XML) share: the read itself, the state a
// read leaves its in-memory table in, and the comparison of what was written again and read
// back with what the first read kept. Every broken rule aborts, which libFuzzer reports.

#include "platform/core/tlErrors.h"
#include "platform/memtable/MemTable.h"

#include <cstdlib>

namespace tlfuzz {

// The reader reports what it cannot read; it raises nothing of its own.
template <class TRead> bool ReadWithoutRaising(TRead ARead)
{
    try {
        return ARead();
    } catch (const EtlError &) {
        std::abort();
    }
}

// After a read, succeeded or not: a failure names its reason, and the table the read filled
// (if any) has no row left half read for a later Append or First to post and holds the rows
// the reader counted.
template <class TReader> void CheckReadTable(const TReader &AReader, bool AOk, TkbmMemTable *ATable)
{
    if (!AOk && AReader.LastError().isEmpty())
        std::abort();
    if (!ATable)
        return;
    if (ATable->Active() && (ATable->State() == dsEdit || ATable->State() == dsInsert))
        std::abort();
    if (ATable->Active() && ATable->RecordCount() != AReader.ImportedRecordCount())
        std::abort();
}

// ABack, written from ARead and read again, holds the same rows with the same values.
inline void CheckSameRows(TkbmMemTable &ARead, TkbmMemTable &ABack)
{
    if (ABack.RecordCount() != ARead.RecordCount())
        std::abort();
    ARead.First();
    ABack.First();
    for (; !ARead.Eof(); ARead.Next(), ABack.Next())
        for (int i = 0; i < ARead.FieldCount(); ++i)
            if (ARead.Fields()[i]->Value() != ABack.Fields()[i]->Value())
                std::abort();
}

} // namespace tlfuzz
