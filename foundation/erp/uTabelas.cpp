/*
 * Converts the passwords of the general settings between plain and stored form, and describes the
 * configuration entities to the ORM. Setters encode on the way into the fields and getters decode
 * on the way out, so the fields hold the stored form. The column lists come from the same .def
 * files that declare the members in the header, which keeps class and mapping in step.
 * TabelasEntityClasses then hands out the finished mappings.
 */
#include "foundation/erp/uTabelas.h"

#include "foundation/util/MyUtils.h"
#include "foundation/util/StrUnit.h"
#include "platform/core/Win1252.h"

int GUserID = -1;

// "Ab" has the bytes 41 62, so the hex text "4162" is stored as "2614".
QString EncodeSettingsPassword(const QString &APassword)
{
    return ReverseText(TextToHex(APassword));
}

// The steps run in the opposite order: the characters are reversed first, since only then do the
// hex digits pair up again, as "2614" back to "4162".
QString DecodeSettingsPassword(const QString &AStored)
{
    return FromAnsi(HexToAnsi(ToAnsi(ReverseText(AStored))));
}

namespace {

// Null stays null, so an unset password remains distinct from an empty one.
std::optional<QString> Encoded(const std::optional<QString> &AValue)
{
    if (!AValue)
        return std::nullopt;
    return EncodeSettingsPassword(*AValue);
}

// A null column is decoded as empty text, so the result has a value. Passing it back to a setter
// stores a value where there was null.
std::optional<QString> Decoded(const std::optional<QString> &AStored)
{
    return DecodeSettingsPassword(AStored.value_or(QString()));
}

} // namespace

// ROW_VERSION tells whether the row holds encoded text; a null version counts as 0 and returns the
// field unchanged.
std::optional<QString> TTAB_GERAL::ReadVersionedPassword(const std::optional<QString> &AStored) const
{
    if (FROW_VERSION.value_or(0) == 0)
        return AStored;
    return Decoded(AStored);
}

std::optional<QString> TTAB_GERAL::MAIL_POP_PASSWORD() const
{
    return ReadVersionedPassword(FMAIL_POP_PASSWORD);
}
std::optional<QString> TTAB_GERAL::MAIL_SMTP_PASSWORD() const
{
    return ReadVersionedPassword(FMAIL_SMTP_PASSWORD);
}
std::optional<QString> TTAB_GERAL::SMS_PASSWORD() const
{
    return ReadVersionedPassword(FSMS_PASSWORD);
}
std::optional<QString> TTAB_GERAL::AT_WS_PASSWORD() const
{
    return Decoded(FAT_WS_PASSWORD);
}
std::optional<QString> TTAB_GERAL::PDF_PFX_PASSWORD() const
{
    return Decoded(FPDF_PFX_PASSWORD);
}

void TTAB_GERAL::SetMAIL_POP_PASSWORD(const std::optional<QString> &AValue)
{
    FMAIL_POP_PASSWORD = Encoded(AValue);
}
void TTAB_GERAL::SetMAIL_SMTP_PASSWORD(const std::optional<QString> &AValue)
{
    FMAIL_SMTP_PASSWORD = Encoded(AValue);
}
void TTAB_GERAL::SetSMS_PASSWORD(const std::optional<QString> &AValue)
{
    FSMS_PASSWORD = Encoded(AValue);
}
void TTAB_GERAL::SetAT_WS_PASSWORD(const std::optional<QString> &AValue)
{
    FAT_WS_PASSWORD = Encoded(AValue);
}
void TTAB_GERAL::SetPDF_PFX_PASSWORD(const std::optional<QString> &AValue)
{
    FPDF_PFX_PASSWORD = Encoded(AValue);
}

// Here both kinds of column expand to a description. In the header they differ, because an
// accessed column has its getter and setter written by hand.
#define TL_COLUMN TL_DESCRIBE_COLUMN
#define TL_ACCESSED_COLUMN TL_DESCRIBE_COLUMN

TL_BEGIN_ENTITY_INFO(TEMPRESAS, "EMPRESAS", gkIdentityOrSequence, "")
#include "foundation/erp/entities/TEMPRESAS.def"
TL_END_ENTITY_INFO

TL_BEGIN_ENTITY_INFO(TPOS_TERMINAIS, "POS_TERMINAIS", gkNone, "")
#include "foundation/erp/entities/TPOS_TERMINAIS.def"
TL_END_ENTITY_INFO

TL_BEGIN_ENTITY_INFO(TTAB_FILIAIS, "TAB_FILIAIS", gkNone, "GEN_TAB_FILIAIS_ID")
#include "foundation/erp/entities/TTAB_FILIAIS.def"
TL_END_ENTITY_INFO

TL_BEGIN_ENTITY_INFO(TTAB_SERIES, "TAB_SERIES", gkNone, "GEN_TAB_SERIES_ID")
#include "foundation/erp/entities/TTAB_SERIES.def"
TL_END_ENTITY_INFO

TL_BEGIN_ENTITY_INFO(TTAB_GERAL, "TAB_GERAL", gkNone, "")
#include "foundation/erp/entities/TTAB_GERAL.def"
TL_END_ENTITY_INFO

TL_BEGIN_ENTITY_INFO(TTAB_USER_FIELDS, "TAB_USER_FIELDS", gkNone, "")
#include "foundation/erp/entities/TTAB_USER_FIELDS.def"
TL_END_ENTITY_INFO

TL_BEGIN_ENTITY_INFO(TTAB_TIPODOC, "TAB_TIPODOC", gkNone, "")
#include "foundation/erp/entities/TTAB_TIPODOC.def"
TL_END_ENTITY_INFO

TL_BEGIN_ENTITY_INFO(TTAB_IVAS, "TAB_IVAS", gkIdentityOrSequence, "GEN_TAB_IVAS_ID")
#include "foundation/erp/entities/TTAB_IVAS.def"
TL_END_ENTITY_INFO

TL_BEGIN_ENTITY_INFO(TTAB_IVAS_MOTIVOS, "TAB_IVAS_MOTIVOS", gkNone, "")
#include "foundation/erp/entities/TTAB_IVAS_MOTIVOS.def"
TL_END_ENTITY_INFO

TL_BEGIN_ENTITY_INFO(TTAB_ARMAZENS, "TAB_ARMAZENS", gkIdentityOrSequence, "GEN_TAB_ARMAZENS_ID")
#include "foundation/erp/entities/TTAB_ARMAZENS.def"
TL_END_ENTITY_INFO

#undef TL_COLUMN
#undef TL_ACCESSED_COLUMN

QList<const TEntityClass *> TabelasEntityClasses()
{
    // The list is kept by hand: a new entity needs its mapping block above and an entry here.
    return {&TEMPRESAS::ClassInfo(),    &TPOS_TERMINAIS::ClassInfo(), &TTAB_FILIAIS::ClassInfo(),
            &TTAB_SERIES::ClassInfo(),  &TTAB_GERAL::ClassInfo(),     &TTAB_USER_FIELDS::ClassInfo(),
            &TTAB_TIPODOC::ClassInfo(), &TTAB_IVAS::ClassInfo(),      &TTAB_IVAS_MOTIVOS::ClassInfo(),
            &TTAB_ARMAZENS::ClassInfo()};
}
