#pragma once

// Article entities of the ERP: articles (full and the narrow view stock processing reads),
// their price rows and components, warehouse stock rows, stock and order movements.

#include "platform/orm/tlEntity.h"

#include <QList>

#define TL_COLUMN TL_DECLARE_PROPERTY
#define TL_ACCESSED_COLUMN TL_DECLARE_MEMBER

class TARTIGOS final : public TEntity
{
#include "foundation/erp/entities/TARTIGOS.def"
    TL_ENTITY_CLASS(TARTIGOS)

public:
    TARTIGOS() { Clear(); }
    // Every column null except the defaults of a new article: DATA_REGISTO now, OPERADOR
    // empty, MOVIMENTA_STOCK true and six flags false.
    void Clear() override;
};

class TARTIGOS2 final : public TEntity
{
#include "foundation/erp/entities/TARTIGOS2.def"
    TL_ENTITY_CLASS(TARTIGOS2)
};

class TARTIGOS_PRECOS final : public TEntity
{
#include "foundation/erp/entities/TARTIGOS_PRECOS.def"
    TL_ENTITY_CLASS(TARTIGOS_PRECOS)
};

class TARTIGOS_COMPOSTOS final : public TEntity
{
#include "foundation/erp/entities/TARTIGOS_COMPOSTOS.def"
    TL_ENTITY_CLASS(TARTIGOS_COMPOSTOS)
};

class TSTOCK_ARMAZENS final : public TEntity
{
#include "foundation/erp/entities/TSTOCK_ARMAZENS.def"
    TL_ENTITY_CLASS(TSTOCK_ARMAZENS)
};

class TSTOCK_MOVIMENTOS final : public TEntity
{
#include "foundation/erp/entities/TSTOCK_MOVIMENTOS.def"
    TL_ENTITY_CLASS(TSTOCK_MOVIMENTOS)
};

class TENCOMENDAS_MOVIMENTOS final : public TEntity
{
#include "foundation/erp/entities/TENCOMENDAS_MOVIMENTOS.def"
    TL_ENTITY_CLASS(TENCOMENDAS_MOVIMENTOS)
};

#undef TL_COLUMN
#undef TL_ACCESSED_COLUMN

// The mappings of the classes above, in the order they are declared.
QList<const TEntityClass *> ArtigosEntityClasses();
