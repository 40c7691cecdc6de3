#include "exchange/tlXSVParser.h"

#include "platform/dataset/DataSet.h"

TtlXSVParser::TtlXSVParser() = default;
TtlXSVParser::~TtlXSVParser() = default;
void TtlXSVParser::Clear() { fBuffer.clear(); }
int TtlXSVParser::ExportDataSet(TDataSet *, const QString &) { return 0; }
int TtlXSVParser::ExportDataSet(TDataSet *, const QString &, const QString &) { return 0; }
bool TtlXSVParser::SaveToFile(const QString &) { return false; }
bool TtlXSVParser::ImportDataSet(TDataSet *, const QString &, const QString &) { return false; }
bool TtlXSVParser::ImportDataSet(TDataSet *, const QString &) { return false; }
bool TtlXSVParser::ImportDataSetB(TDataSet *, const QString &, const QString &) { return false; }
bool TtlXSVParser::ImportDataSetB(TDataSet *, const QString &) { return false; }
bool TtlXSVParser::ImportText(QByteArrayView, TDataSet *, const QString &) { return false; }
TDataSet *TtlXSVParser::FindDataSet(const QString &) { return nullptr; }
void TtlXSVParser::ImportField(TField &, const QByteArray &, TXSVValueType) {}
void TtlXSVParser::ExportField(TField &, QByteArray &) {}
QByteArray TtlXSVParser::EscapeBytes(QByteArrayView) { return {}; }
QByteArray TtlXSVParser::FormatFloatValue(double) { return {}; }
bool TtlXSVParser::ParseDateTime(QByteArrayView, QDateTime &) { return false; }
