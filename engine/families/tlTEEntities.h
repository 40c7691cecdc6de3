#pragma once

// The ERP's entities kept as a master table with child tables beside it: customers, suppliers,
// articles and the animals of the veterinary module, each carried as one unit with its
// children (engine/tlMasterDetailExecuter.h), and the article promotions, carried row by row.
// Articles and their promotions travel whatever the task's series and branch filters say.

#include "engine/tlMasterDetailExecuter.h"

class TtlTEClientes : public TtlMasterDetailExecuter
{
public:
    explicit TtlTEClientes(TtlTableRun &ARun);
    static TtlFamily Family();
};

class TtlTEFornecedores : public TtlMasterDetailExecuter
{
public:
    explicit TtlTEFornecedores(TtlTableRun &ARun);
    static TtlFamily Family();
};

class TtlTEArtigos : public TtlMasterDetailExecuter
{
public:
    explicit TtlTEArtigos(TtlTableRun &ARun);
    static TtlFamily Family();
};

class TtlTEArtigosPromocoes : public TtlTableExecuter
{
public:
    explicit TtlTEArtigosPromocoes(TtlTableRun &ARun);
};

// The animals' ages are computed by the database from the birth date: they never travel.
class TtlTEVETAnimais : public TtlMasterDetailExecuter
{
public:
    explicit TtlTEVETAnimais(TtlTableRun &ARun);
    static TtlFamily Family();

protected:
    void PrepareDontExportFields(QStringList &AFields) override;
    void PrepareDontImportFields(QStringList &AFields) override;
};
