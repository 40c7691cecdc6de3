/*
 * Picks the reader of an exchange file from a map keyed by lower-case extension, and reads a
 * unit's files through it. Default() fills the shared map once; ImportItem looks up the maker
 * there, builds the converter at the first file of that extension and reuses it for later ones.
 * Record counts and the refusal flag are carried from those converters to the unit's own fields.
 */
#include "exchange/tlConverterRegistry.h"

#include "exchange/tlFileNames.h"
#include "exchange/tlTaskConverter_XML.h"
#include "exchange/tlTaskConverter_XSV.h"

#include <utility>

using namespace Qt::StringLiterals;

const TtlConverterRegistry &TtlConverterRegistry::Default()
{
    static const TtlConverterRegistry registry = [] {
        TtlConverterRegistry r;
        r.Register(u".xsv"_s, [](const TtlConverterRun &ARun) -> std::unique_ptr<TtlTaskConverter> {
            return std::make_unique<TtlXSVConverter>(ARun);
        });
        r.Register(
            u".xml"_s,
            [](const TtlConverterRun &ARun) -> std::unique_ptr<TtlTaskConverter> {
                return std::make_unique<TtlXMLConverter>(ARun);
            },
            false);
        return r;
    }();
    return registry;
}

void TtlConverterRegistry::Register(const QString &AExtension, TtlConverterMaker AMaker, bool AFetchedBare)
{
    // Registering an extension again, in any case, replaces its entry.
    fMakers[AExtension.toLower()] = TEntry{std::move(AMaker), AFetchedBare};
}

const TtlConverterMaker *TtlConverterRegistry::Find(const QString &AExtension) const
{
    const auto found = fMakers.find(AExtension.toLower());
    // Points into the map's node, so registering other extensions leaves it valid.
    return found == fMakers.end() ? nullptr : &found->second.Maker;
}

QStringList TtlConverterRegistry::Extensions() const
{
    QStringList result;
    for (const auto &entry : fMakers)
        result << entry.first;
    return result;
}

QStringList TtlConverterRegistry::BareExtensions() const
{
    QStringList result;
    for (const auto &entry : fMakers)
        if (entry.second.FetchedBare)
            result << entry.first;
    return result;
}

// ---------------------------------------------------------------- TtlUnitConverter

TtlUnitConverter::TtlUnitConverter(TtlConverterRun ARun, const TtlConverterRegistry &ARegistry)
    : TtlTaskConverter(std::move(ARun)), fRegistry(ARegistry)
{}

TtlUnitConverter::~TtlUnitConverter() = default;

TtlUnitRead TtlUnitConverter::ImportUnit(const QStringList &AItems)
{
    // Must come before the base reads: a converter left from the previous unit would otherwise be
    // reused.
    fConverters.clear();
    return TtlTaskConverter::ImportUnit(AItems);
}

bool TtlUnitConverter::ReadsKindOf(const QString &AItem) const
{
    return fRegistry.Find(ExtractFileExt(AItem)) != nullptr;
}

bool TtlUnitConverter::ImportItem(const QString &AItem)
{
    const QString extension = ExtractFileExt(AItem).toLower();
    const TtlConverterMaker *maker = fRegistry.Find(extension);
    if (!maker)
        return false;
    // Inserts an empty pointer for a new extension, hence the maker check first.
    std::unique_ptr<TtlTaskConverter> &converter = fConverters[extension];
    if (!converter) {
        converter = (*maker)(Run());
        converter->SetZipProgram(ZipProgram());
    }
    const int before = converter->ImportedRecordCount();
    const bool result = converter->ImportFile(ReadFolder(), AItem);
    // A reused converter may already hold a count, so only the growth is added: from 10 to 14 adds
    // 4, even when the file failed.
    fImportedRecordCount += converter->ImportedRecordCount() - before;
    // A file that reads clears the flag left by an earlier one.
    fRefusedByReceiver = !result && converter->RefusedByReceiver();
    return result;
}
