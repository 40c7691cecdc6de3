#pragma once

// Which converter reads an exchange file: chosen per file by its extension, so that one unit
// (an archive, or the bare files of a fetch) may hold files of several formats and still read
// whole. A format registers its extension here; a file of an extension nothing reads fails its
// unit.

#include "exchange/tlTaskConverter.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

// Makes the converter of one format for a run.
using TtlConverterMaker = std::function<std::unique_ptr<TtlTaskConverter>(const TtlConverterRun &)>;

class TtlConverterRegistry
{
public:
    // The formats the program reads: ".xsv", and ".xml" in archives and mail (no sender
    // leaves bare XML files in an inbox).
    static const TtlConverterRegistry &Default();

    // AExtension with its dot, any case. AFetchedBare: an import also fetches bare files of
    // the kind from an inbox.
    void Register(const QString &AExtension, TtlConverterMaker AMaker, bool AFetchedBare = true);
    // None for an extension nothing reads.
    const TtlConverterMaker *Find(const QString &AExtension) const;
    // The extensions, lower case, in name order.
    QStringList Extensions() const;
    // Those whose bare files an import fetches.
    QStringList BareExtensions() const;

private:
    struct TEntry
    {
        TtlConverterMaker Maker;
        bool FetchedBare = true;
    };
    std::map<QString, TEntry> fMakers;
};

// Reads one unit through the converter of each file's extension (made once per unit and
// kind); archives are unpacked by the base.
class TtlUnitConverter : public TtlTaskConverter
{
public:
    TtlUnitConverter(TtlConverterRun ARun, const TtlConverterRegistry &ARegistry);
    ~TtlUnitConverter() override;

    TtlUnitRead ImportUnit(const QStringList &AItems) override;
    // The file through the converter of its kind; False for a kind nothing reads.
    bool ImportItem(const QString &AItem) override;
    bool ReadsKindOf(const QString &AItem) const override;

private:
    const TtlConverterRegistry &fRegistry;
    std::map<QString, std::unique_ptr<TtlTaskConverter>> fConverters; // by extension
};
