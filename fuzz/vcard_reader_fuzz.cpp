// Feeds arbitrary bytes to the vCard reader, then writes what it read and reads that again:
// neither step may crash, the second read must find as many contacts as were written, and
// the XML form of every list must load back.

#include "foundation/vcard/vCard.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    QBuffer input;
    input.setData(QByteArray(reinterpret_cast<const char *>(AData), qsizetype(ASize)));
    input.open(QIODevice::ReadOnly);
    TvCard card;
    card.LoadFromStream(input);

    QBuffer output;
    output.open(QIODevice::ReadWrite);
    card.SaveToStream(output);
    output.seek(0);
    TvCard again;
    again.LoadFromStream(output);
    if (again.vContacts().Count() != card.vContacts().Count())
        std::abort();
    // The XML form of every list read must load back.
    for (int i = 0; i < card.vContacts().Count(); ++i) {
        const TvContact &read = *card.vContacts().GetItem(i);
        TvContact copy;
        copy.Emails().LoadFromXml(read.Emails().ToXml());
        copy.PhoneNumbers().LoadFromXml(read.PhoneNumbers().ToXml());
        copy.Addresses().LoadFromXml(read.Addresses().ToXml());
        if (copy.Addresses().Count() != read.Addresses().Count())
            std::abort();
    }
    return 0;
}
