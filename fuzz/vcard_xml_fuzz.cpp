// Feeds arbitrary text to the XML form of the e-mail, telephone and address lists. Refusing bad
// input with the unit's own errors is expected; anything else is a crash.

#include "foundation/vcard/vCard.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    const QString xml = QString::fromUtf8(reinterpret_cast<const char *>(AData), qsizetype(ASize));
    TvContact contact;
    try {
        contact.Emails().LoadFromXml(xml);
    } catch (const EUtilError &) {
    }
    try {
        contact.PhoneNumbers().LoadFromXml(xml);
    } catch (const EUtilError &) {
    }
    bool loaded = true;
    try {
        contact.Addresses().LoadFromXml(xml);
    } catch (const EUtilError &) {
        loaded = false;
    }
    if (loaded) {
        // What was read must load again, whole, from its own XML form; an error here escapes.
        TvContact copy;
        copy.Addresses().LoadFromXml(contact.Addresses().ToXml());
        if (copy.Addresses().Count() != contact.Addresses().Count())
            std::abort();
    }
    return 0;
}
