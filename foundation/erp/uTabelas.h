#pragma once

// Configuration entities of the ERP: companies, point-of-sale terminals, branches, series,
// general settings, user-defined field texts, document types, VAT rates and exemption reasons,
// warehouses.

#include "foundation/util/uDocUtils.h" // SERIE_DEFAULT, FILIAL_DEFAULT, IsValidSerieCode
#include "platform/orm/tlEntity.h"

#include <QList>

inline const QString MOEDA_DEFAULT = QStringLiteral("EUR");
constexpr int NUM_PRECOS_VENDA = 20;

// The current ERP user, -1 for none.
extern int GUserID;

// The stored form of the passwords of the general settings: the Windows-1252 bytes as
// upper-case hex digits, in reverse character order. Decoding reverses that; a pair that is not
// hexadecimal gives the byte 0.
QString EncodeSettingsPassword(const QString &APassword);
QString DecodeSettingsPassword(const QString &AStored);

#define TL_COLUMN TL_DECLARE_PROPERTY
#define TL_ACCESSED_COLUMN TL_DECLARE_MEMBER

class TEMPRESAS final : public TEntity
{
#include "foundation/erp/entities/TEMPRESAS.def"
    TL_ENTITY_CLASS(TEMPRESAS)
};

class TPOS_TERMINAIS final : public TEntity
{
#include "foundation/erp/entities/TPOS_TERMINAIS.def"
    TL_ENTITY_CLASS(TPOS_TERMINAIS)
};

class TTAB_FILIAIS final : public TEntity
{
#include "foundation/erp/entities/TTAB_FILIAIS.def"
    TL_ENTITY_CLASS(TTAB_FILIAIS)
};

class TTAB_SERIES final : public TEntity
{
#include "foundation/erp/entities/TTAB_SERIES.def"
    TL_ENTITY_CLASS(TTAB_SERIES)
};

class TTAB_GERAL final : public TEntity
{
#include "foundation/erp/entities/TTAB_GERAL.def"
    TL_ENTITY_CLASS(TTAB_GERAL)

public:
    // Mail and SMS passwords: decoded when ROW_VERSION is not 0, else as stored (null too).
    std::optional<QString> MAIL_POP_PASSWORD() const;
    std::optional<QString> MAIL_SMTP_PASSWORD() const;
    std::optional<QString> SMS_PASSWORD() const;
    // Always decoded, always with a value (empty for a null column).
    std::optional<QString> AT_WS_PASSWORD() const;
    std::optional<QString> PDF_PFX_PASSWORD() const;
    // Writing stores the encoded form of a value, null as null.
    void SetMAIL_POP_PASSWORD(const std::optional<QString> &AValue);
    void SetMAIL_SMTP_PASSWORD(const std::optional<QString> &AValue);
    void SetSMS_PASSWORD(const std::optional<QString> &AValue);
    void SetAT_WS_PASSWORD(const std::optional<QString> &AValue);
    void SetPDF_PFX_PASSWORD(const std::optional<QString> &AValue);

    // 0 for a null column.
    std::optional<qint32> AUTO_LOGOFF() const
    {
        return FAUTO_LOGOFF.value_or(0);
    }
    void SetAUTO_LOGOFF(const std::optional<qint32> &AValue)
    {
        FAUTO_LOGOFF = AValue;
    }

private:
    std::optional<QString> ReadVersionedPassword(const std::optional<QString> &AStored) const;
};

class TTAB_USER_FIELDS final : public TEntity
{
#include "foundation/erp/entities/TTAB_USER_FIELDS.def"
    TL_ENTITY_CLASS(TTAB_USER_FIELDS)
};

class TTAB_TIPODOC final : public TEntity
{
#include "foundation/erp/entities/TTAB_TIPODOC.def"
    TL_ENTITY_CLASS(TTAB_TIPODOC)
};

class TTAB_IVAS final : public TEntity
{
#include "foundation/erp/entities/TTAB_IVAS.def"
    TL_ENTITY_CLASS(TTAB_IVAS)
};

class TTAB_IVAS_MOTIVOS final : public TEntity
{
#include "foundation/erp/entities/TTAB_IVAS_MOTIVOS.def"
    TL_ENTITY_CLASS(TTAB_IVAS_MOTIVOS)
};

class TTAB_ARMAZENS final : public TEntity
{
#include "foundation/erp/entities/TTAB_ARMAZENS.def"
    TL_ENTITY_CLASS(TTAB_ARMAZENS)
};

#undef TL_COLUMN
#undef TL_ACCESSED_COLUMN

// The mappings of the classes above, in the order they are declared.
QList<const TEntityClass *> TabelasEntityClasses();
