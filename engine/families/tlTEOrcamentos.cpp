/*
 * Supplies only the table layout of quotes; with no hook overridden here, writing one follows the
 * base document executer throughout.
 */
#include "engine/families/tlTEOrcamentos.h"

using namespace Qt::StringLiterals;

TtlTEOrcamentos::TtlTEOrcamentos(TtlTableRun &ARun) : TtlDocumentExecuter(ARun, Family())
{}

TtlFamily TtlTEOrcamentos::Family()
{
    return DocumentFamily(u"ORCAMENTOS"_s, {u"ORCAMENTOS_ANEXOS"_s, u"ORCAMENTOS_CONTROLO"_s, u"ORCAMENTOS_GRELHAS"_s,
                                            u"ORCAMENTOS_IVAS"_s, u"ORCAMENTOS_LINHAS"_s});
}
