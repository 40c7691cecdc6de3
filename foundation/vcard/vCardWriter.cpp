// Writing contacts as vCard text, and the XML form of a contact's e-mail, telephone and
// address lists.

#include "foundation/util/MyUtils.h"
#include "platform/core/Win1252.h"
#include "foundation/vcard/vCard.h"

#include <QBuffer>
#include <QFileDevice>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <functional>
#include <utility>

namespace {

using namespace Qt::StringLiterals;

QString PrefParam(bool APreferred, TvCardVersion AVersion)
{
    if (!APreferred)
        return {};
    return AVersion == vv21 ? u";PREF"_s : u";TYPE=PREF"_s;
}

QString FieldTypeWord(TvFieldType AType)
{
    switch (AType) {
    case ftWork: return u"WORK"_s;
    case ftHome: return u"HOME"_s;
    default: return {};
    }
}

// Without a version (the XML lists) the word alone, "OTHER" for ftOther.
QString FieldTypeParam(TvFieldType AType, TvCardVersion AVersion)
{
    const QString word = FieldTypeWord(AType);
    switch (AVersion) {
    case vvNone: return word.isEmpty() ? u"OTHER"_s : word;
    case vv21: return u";"_s + word;
    default: return u";TYPE="_s + word;
    }
}

// CR LF and a lone CR as LF.
QString LfLineBreaks(QString AText)
{
    return AText.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
}

// Text values escape a backslash and the value separator ";" with a backslash, and "," where
// the property lists values with it (ACommas). Line breaks become "\n" in 3.0 and 4.0; version
// 2.1 has no such escape, so there they stay for the quoted-printable form of the line.
QString EscapeText(const QString &AText, TvCardVersion AVersion, bool ACommas = false)
{
    const QString text = AVersion == vv21 ? AText : LfLineBreaks(AText);
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\\' || c == u';' || (ACommas && c == u','))
            result += u'\\' + QString(c);
        else if (c == u'\n' && AVersion != vv21)
            result += u"\\n"_s;
        else
            result += c;
    }
    return result;
}

// The quoted-printable form of 2.1 notes and labels: "=", CR, LF, the value separator ";" and
// the backslash (which the reader would take for an escape) as escapes, the rest as it is.
QString EncodeLineBreaks(QString AText)
{
    AText.replace(u"="_s, u"=3D"_s);
    AText.replace(u"\r"_s, u"=0D"_s);
    AText.replace(u"\n"_s, u"=0A"_s);
    AText.replace(u";"_s, u"=3B"_s);
    AText.replace(u"\\"_s, u"=5C"_s);
    return AText;
}

// One property line. The value is written as it is; only a value that still holds a line
// break, which would end the line, goes out quoted-printable, with "=", CR and LF escaped.
QString PropertyLine(const QString &ANameAndParams, const QString &AValue)
{
    if (!AValue.contains(u'\r') && !AValue.contains(u'\n'))
        return ANameAndParams + u':' + AValue + u'\n';
    QString value = AValue;
    value.replace(u"="_s, u"=3D"_s).replace(u"\r"_s, u"=0D"_s).replace(u"\n"_s, u"=0A"_s);
    return ANameAndParams + u";ENCODING=QUOTED-PRINTABLE:"_s + value + u'\n';
}

// Values that the reader takes as they stand (UID, PRODID, social profiles, a photo address)
// have no form for a line break.
QString RefuseLineBreaks(const QString &AProperty, const QString &AValue)
{
    if (AValue.contains(u'\r') || AValue.contains(u'\n'))
        throw EConvertError(u"O valor de %1 não pode ter quebras de linha: \"%2\""_s.arg(AProperty, AValue.left(40)));
    return AValue;
}

// A parameter value between double quotes: a double quote as "^'" and a caret as "^^" (the
// caret escapes of 4.0 parameters), a backslash and line breaks as text escapes.
QString EscapeParamText(const QString &AText)
{
    const QString text = LfLineBreaks(AText);
    QString result;
    for (const QChar c : text) {
        if (c == u'"')
            result += u"^'"_s;
        else if (c == u'^')
            result += u"^^"_s;
        else if (c == u'\\')
            result += u"\\\\"_s;
        else if (c == u'\n')
            result += u"\\n"_s;
        else
            result += c;
    }
    return result;
}

// A parameter value that may hold anything: escaped as above, and between double quotes when
// it holds a character that would end it.
QString ParamValue(const QString &AText)
{
    const QString value = EscapeParamText(AText);
    for (const QChar c : value)
        if (c == u';' || c == u':' || c == u',')
            return u'"' + value + u'"';
    return value;
}

QString HexEscape(unsigned AByte)
{
    return u"="_s + QString::number(AByte, 16).toUpper().rightJustified(2, u'0');
}

// Quoted-printable of the bytes of an address component. Lines are broken softly ("=" CR LF)
// after 77 bytes; from the first soft break to the next CR or LF, spaces and tabs are escaped
// so that the continuation line cannot pass for a folded one. The separator ";" and the
// backslash are escaped as well: neither may read as structure.
QString EncodeQuotedPrintable(const QByteArray &ABytes)
{
    QString result;
    int count = 0;
    bool afterSoftBreak = false;
    for (const char ch : ABytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == '\r' || b == '\n') {
            result += HexEscape(b);
            count = 0;
            afterSoftBreak = false;
            continue;
        }
        if (b == ' ' || b == '\t')
            result += afterSoftBreak ? HexEscape(b) : QString(QLatin1Char(ch));
        else if (b >= 33 && b <= 126 && b != '=' && b != ';' && b != '\\')
            result += QLatin1Char(ch);
        else
            result += HexEscape(b);
        if (++count >= 77) {
            result += u"=\r\n"_s;
            count = 0;
            afterSoftBreak = true;
        }
    }
    return result;
}

bool FitsAnsi(const QString &AText)
{
    for (const QChar c : AText)
        if (ToAnsiChar(c.unicode()) < 0)
            return false;
    return true;
}

QString PadZeros(int AValue)
{
    return QString::number(AValue).rightJustified(2, u'0');
}

QString FormatVCardDateTime(TDateTime AValue)
{
    const QDateTime dt = DateTimeFromDelphi(AValue);
    const QDate d = dt.date();
    const QTime t = dt.time();
    return QString::number(d.year()) + u'-' + PadZeros(d.month()) + u'-' + PadZeros(d.day()) + u'T' + PadZeros(t.hour())
           + u':' + PadZeros(t.minute()) + u':' + PadZeros(t.second()) + u'Z';
}

// The string list's comma text: an item with a space, a control character, a double quote or a
// comma goes between double quotes, its double quotes doubled.
QString JoinCommaText(const QStringList &AItems)
{
    QStringList parts;
    for (const QString &item : AItems) {
        bool quote = false;
        for (const QChar c : item)
            quote = quote || c.unicode() <= 32 || c == u'"' || c == u',';
        parts.append(quote ? u'"' + QString(item).replace(u"\""_s, u"\"\""_s) + u'"' : item);
    }
    return parts.join(u',');
}

QString FloatText(double AValue)
{
    return QString::number(AValue, 'g', 15);
}

QString ImageTypeWord(TvImageType AType)
{
    switch (AType) {
    case itGIF: return u"GIF"_s;
    case itPNG: return u"PNG"_s;
    default: return u"JPEG"_s;
    }
}

QString LinesText(const QStringList &ALines)
{
    QString text;
    for (const QString &line : ALines)
        text += line + u"\r\n"_s;
    return text;
}

QString AddressLines(const TvAddress &AAddress, TvCardVersion AVersion)
{
    const QString components[] = {AAddress.POBox(),  AAddress.Number(),   AAddress.Street(), AAddress.City(),
                                  AAddress.Region(), AAddress.PostCode(), AAddress.Country()};
    // The escapes carry Windows-1252 bytes, or UTF-8 ones when a component holds a character
    // that code page lacks.
    bool ansi = true;
    for (const QString &c : components)
        ansi = ansi && FitsAnsi(c);
    QString line = u"ADR;CHARSET="_s + (ansi ? u"Windows-1252"_s : u"UTF-8"_s) + u";ENCODING=QUOTED-PRINTABLE"_s
                   + PrefParam(AAddress.Preferred(), AVersion) + FieldTypeParam(AAddress.AddressType(), AVersion);
    if (AVersion == vv40 && !AAddress.MailingLabel().isEmpty()) {
        // Plain text between double quotes, every line followed by "\n".
        QString label;
        for (const QString &labelLine : AAddress.MailingLabel())
            label += EscapeParamText(labelLine) + u"\\n"_s;
        line += u";LABEL=\""_s + label + u'"';
    }
    QStringList encoded;
    for (const QString &c : components)
        encoded.append(EncodeQuotedPrintable(ansi ? ToAnsi(c) : c.toUtf8()));
    line += u':' + encoded.join(u';') + u'\n';
    if (AVersion != vv40 && !AAddress.MailingLabel().isEmpty())
        line += u"LABEL;ENCODING=QUOTED-PRINTABLE:"_s + EncodeLineBreaks(LinesText(AAddress.MailingLabel())) + u'\n';
    return line;
}

QString PhoneLine(const TvPhone &APhone, TvCardVersion AVersion)
{
    static const std::pair<TvPhoneType, QLatin1String> kWords[] = {
        {ptText, "TEXT"_L1},          {ptVoice, "VOICE"_L1}, {ptFax, "FAX"_L1},
        {ptCell, "CELL"_L1},          {ptVideo, "VIDEO"_L1}, {ptPager, "PAGER"_L1},
        {ptTextPhone, "TEXTPHONE"_L1}};
    QStringList words;
    for (const auto &[type, word] : kWords)
        if (APhone.PhoneType().Contains(type))
            words.append(word);
    QString line = u"TEL"_s;
    if (!words.isEmpty())
        line += (AVersion == vv21 ? u";"_s : u";TYPE="_s) + words.join(u',');
    return PropertyLine(line + PrefParam(APhone.Preferred(), AVersion), APhone.PhoneNumber());
}

QString PhotoLines(TvContact &AContact, TvCardVersion AVersion)
{
    AContact.EncodePhoto();
    const QString type = ImageTypeWord(AContact.PhotoType());
    if (AContact.PhotoEncoding() == feExternalURL) {
        if (AContact.PhotoURL().isEmpty())
            return {};
        const QString header = AVersion == vv40   ? u"PHOTO;MEDIATYPE=image/"_s + type.toLower()
                               : AVersion == vv21 ? u"PHOTO;VALUE=URL;TYPE="_s + type
                                                  : u"PHOTO;VALUE=URI;TYPE="_s + type;
        return header + u':' + RefuseLineBreaks(u"PHOTO"_s, AContact.PhotoURL()) + u"\r\n"_s;
    }
    const QString data = AContact.PhotoStr();
    if (data.isEmpty())
        return {};
    QString lines = (AVersion == vv21 ? u"PHOTO;ENCODING=b;TYPE="_s : u"PHOTO;ENCODING=BASE64;TYPE="_s) + type + u':'
                    + (AVersion == vv40 ? u"\n"_s : QString()) + u"\r\n"_s;
    for (qsizetype i = 0; i < data.size(); i += 74)
        lines += u' ' + data.mid(i, 74) + u"\r\n"_s;
    return lines;
}

// Booleans of the XML lists: a number is true unless 0; otherwise one of the program's words.
bool XmlTextToBool(const QString &AText)
{
    bool value = false;
    if (!TryStrToBool(AText, value))
        throw EConvertError(u"\"%1\" não é um valor booleano válido"_s.arg(AText));
    return value;
}

QString XmlBool(bool AValue)
{
    return AValue ? u"-1"_s : u"0"_s;
}

using TXmlFields = std::vector<std::pair<QString, QString>>;

// Stand-ins for CR and LF inside values while the document is formatted (private-use code
// points; a value holding them loses nothing else).
constexpr QChar kCRMark(0xE00D);
constexpr QChar kLFMark(0xE00A);

QString ListToXml(const QString &AListName, const QString &AItemName, const std::vector<TXmlFields> &AItems)
{
    QString text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(u"webdavcollection"_s);
    xml.writeStartElement(AListName);
    for (const TXmlFields &item : AItems) {
        xml.writeStartElement(AItemName);
        for (const auto &[name, value] : item)
            xml.writeTextElement(name, QString(value).replace(u'\r', kCRMark).replace(u'\n', kLFMark));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    QStringList lines = text.split(u'\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // Line breaks inside values go out as character references, so that joining the document's
    // lines with CR LF cannot change them.
    return lines.join(u"\r\n"_s).replace(kCRMark, u"&#13;"_s).replace(kLFMark, u"&#10;"_s);
}

// The items of a list document, each as its child elements' names and texts. The whole text
// is parsed before anything is returned; a DTD is refused, so no entity is ever expanded.
std::vector<TXmlFields> ParseXmlList(const QString &AXml, const QString &AListName, const QString &AItemName)
{
    std::vector<TXmlFields> items;
    QXmlStreamReader xml(AXml);
    auto fail = [](const QString &AWhy) -> void { throw EXmlParseError(u"XML inválido: "_s + AWhy); };
    int depth = 0;
    bool inList = false;
    bool inItem = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            fail(u"DTD ou entidades não são aceites"_s);
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 2 && xml.name() == AListName)
                inList = true;
            else if (depth == 3 && inList && xml.name() == AItemName) {
                inItem = true;
                items.emplace_back();
            } else if (depth == 4 && inItem) {
                const QString name = xml.name().toString();
                items.back().emplace_back(name, xml.readElementText(QXmlStreamReader::IncludeChildElements));
                --depth;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == 3)
                inItem = false;
            else if (depth == 2)
                inList = false;
            --depth;
        }
    }
    if (xml.hasError())
        fail(xml.errorString());
    return items;
}

// Empties the list, then appends one item per parsed item and applies its fields.
template <class TCollection, class TApply>
void LoadListFromXml(TCollection &AList, const QString &AXml, const QString &AListName, const QString &AItemName,
                     TApply AApply)
{
    AList.Clear();
    if (AXml.isEmpty())
        return;
    for (const TXmlFields &fields : ParseXmlList(AXml, AListName, AItemName)) {
        auto *item = AList.Add();
        for (const auto &[name, text] : fields)
            AApply(*item, name, text);
    }
}

const std::pair<TvPhoneType, QLatin1String> kPhoneFlags[] = {
    {ptText, "istext"_L1},          {ptVoice, "isvoice"_L1}, {ptFax, "isfax"_L1},
    {ptCell, "iscell"_L1},          {ptVideo, "isvideo"_L1}, {ptPager, "ispager"_L1},
    {ptTextPhone, "istextphone"_L1}};

} // namespace

QString TvCard::ContactToString(TvContact &AContact) const
{
    const TvContact &c = AContact;
    const TvCardVersion v = c.vCardVersion();
    QString s;
    auto add = [&s](const QString &ANameAndParams, const QString &AValue) {
        s += PropertyLine(ANameAndParams, AValue);
    };
    auto optional = [&add](const QString &AName, const QString &AValue) {
        if (!AValue.isEmpty())
            add(AName, AValue);
    };
    auto text = [v](const QString &AText) { return EscapeText(AText, v); };
    auto listed = [v](const QString &AText) { return EscapeText(AText, v, true); };
    add(u"BEGIN"_s, u"VCARD"_s);
    if (v != vvNone)
        add(u"VERSION"_s, v == vv21 ? u"2.1"_s : v == vv30 ? u"3.0"_s : u"4.0"_s);
    add(u"N"_s + (v == vv40 && !c.SortString().isEmpty() ? u";SORT-STRING="_s + ParamValue(c.SortString()) : QString()),
        QStringList{text(c.LastName()), text(c.FirstName()), text(c.MiddleName()), text(c.NamePrefix()),
                    text(c.NameSuffix())}
            .join(u';'));
    add(u"FN"_s, listed(c.FullName().trimmed().isEmpty() ? c.FirstName() + u' ' + c.LastName() : c.FullName()));
    optional(u"UID"_s, RefuseLineBreaks(u"UID"_s, c.ID()));
    optional(u"NICKNAME"_s, text(c.NickName()));
    optional(u"ORG"_s, listed(c.Company()));
    optional(u"TITLE"_s, listed(c.JobTitle()));
    optional(u"ROLE"_s, listed(c.Profession()));
    optional(u"URL;WORK"_s, c.WebsiteURL());
    optional(u"SOURCE"_s, listed(c.Source()));
    optional(u"TZ"_s, c.TimeZone());
    if (c.BirthDay() != 0)
        add(u"BDAY"_s, DateTimeFromDelphi(c.BirthDay()).date().toString(u"yyyyMMdd"_s));
    add(u"REV"_s, FormatVCardDateTime(c.Updated() != 0 ? c.Updated() : DateTimeToDelphi(QDateTime::currentDateTime())));
    optional(u"PRODID"_s, RefuseLineBreaks(u"PRODID"_s, fProdID));
    if (!c.Categories().isEmpty())
        add(u"CATEGORIES"_s, text(JoinCommaText(c.Categories())));
    if (!c.Note().isEmpty()) {
        if (v == vv21)
            s += u"NOTE;ENCODING=QUOTED-PRINTABLE:"_s + EncodeLineBreaks(LinesText(c.Note())) + u'\n';
        else {
            QString note;
            for (const QString &line : c.Note())
                note += text(line) + u"\\n"_s;
            add(u"NOTE"_s, note);
        }
    }
    const TvGeoLocation &geo = c.GeoLocation();
    if (geo.Latitude() != 0 && geo.Longitude() != 0)
        add(u"GEO"_s, (v == vv40 ? u"geo:"_s : QString()) + FloatText(geo.Latitude()) + (v == vv40 ? u',' : u';')
                          + FloatText(geo.Longitude()));
    if (v != vv40)
        optional(u"SORT-STRING"_s, text(c.SortString().isEmpty() ? c.FullName() : c.SortString()));
    for (int i = 0; i < c.Addresses().Count(); ++i)
        s += AddressLines(*c.Addresses().GetItem(i), v);
    for (int i = 0; i < c.PhoneNumbers().Count(); ++i)
        s += PhoneLine(*c.PhoneNumbers().GetItem(i), v);
    for (int i = 0; i < c.Emails().Count(); ++i) {
        const TvEmail &e = *c.Emails().GetItem(i);
        add((v == vv21 ? u"EMAIL;INTERNET"_s : u"EMAIL;TYPE=INTERNET"_s) + PrefParam(e.Preferred(), v)
                + FieldTypeParam(e.EmailType(), v),
            e.EmailAddress());
    }
    for (int i = 0; i < c.SocialProfile().Count(); ++i) {
        const TvSocialItem &item = *c.SocialProfile().GetItem(i);
        const QString property = u"X-SOCIALPROFILE"_s;
        add(property + u";type="_s + RefuseLineBreaks(property, item.Service()) + u";x-user="_s
                + RefuseLineBreaks(property, item.User()),
            RefuseLineBreaks(property, item.URI()));
    }
    s += PhotoLines(AContact, v);
    return s + u"END:VCARD"_s;
}

QString TvCard::SaveToString() const
{
    QString text;
    for (int i = 0; i < fvContacts.Count(); ++i)
        text += ContactToString(*fvContacts.GetItem(i)) + u'\n';
    return text;
}

namespace {

// The UTF-8 text of every contact, each followed by CR LF. It is made whole before anything
// is written, so that a value that cannot be written leaves the old text as it was.
QByteArray CardBytes(const TvCard &ACard)
{
    TFileStringList lines;
    for (int i = 0; i < ACard.vContacts().Count(); ++i)
        lines.WriteLn(ACard.ContactToString(*ACard.vContacts().GetItem(i)));
    return lines.Text().toUtf8();
}

void WriteBytes(QIODevice &AStream, const QByteArray &ABytes)
{
    if (AStream.write(ABytes) == ABytes.size())
        return;
    if (const auto *file = qobject_cast<QFileDevice *>(&AStream))
        throw EStreamError(u"Erro de escrita no ficheiro \"%1\": %2"_s.arg(file->fileName(), file->errorString()));
    throw EStreamError(u"Erro de escrita: %1"_s.arg(AStream.errorString()));
}

// Opens a file to be written whole. The text goes to a new file that replaces the old one when
// complete; in a folder where no file can be made, into the old file itself, as a plain
// overwrite would. A file the user made read-only is refused (by QSaveFile), not replaced.
void OpenForRewrite(QSaveFile &AFile)
{
    AFile.setDirectWriteFallback(true);
    if (!AFile.open(QIODevice::WriteOnly))
        throw EStreamError(
            u"Não foi possível criar o ficheiro \"%1\": %2"_s.arg(AFile.fileName(), AFile.errorString()));
}

void CommitRewrite(QSaveFile &AFile)
{
    if (!AFile.commit())
        throw EStreamError(u"Erro de escrita no ficheiro \"%1\": %2"_s.arg(AFile.fileName(), AFile.errorString()));
}

// The Windows-1252 bytes of a text; a character the code page lacks is an error, not a "?".
QByteArray CheckedAnsi(const QString &AText)
{
    for (qsizetype i = 0; i < AText.size(); ++i)
        if (ToAnsiChar(AText.at(i).unicode()) < 0) {
            const qsizetype length = AText.at(i).isHighSurrogate() ? 2 : 1;
            throw EConvertError(
                u"O carácter \"%1\" não existe no código Windows-1252 do ficheiro"_s.arg(AText.mid(i, length)));
        }
    return ToAnsi(AText);
}

} // namespace

void TvCard::SaveToStream(QIODevice &AStream) const
{
    const QByteArray bytes = CardBytes(*this);
    if (auto *file = qobject_cast<QFileDevice *>(&AStream))
        file->resize(0);
    else if (auto *buffer = qobject_cast<QBuffer *>(&AStream))
        buffer->buffer().clear();
    AStream.seek(0);
    WriteBytes(AStream, bytes);
}

void TvCard::SaveToFile(const QString &AFileName) const
{
    const QByteArray bytes = CardBytes(*this);
    QSaveFile file(AFileName);
    OpenForRewrite(file);
    WriteBytes(file, bytes);
    CommitRewrite(file);
}

void TvCard::SaveToFile(const QString &AFileName, TvContact &AContact) const
{
    const QByteArray bytes = CheckedAnsi(ContactToString(AContact) + u"\r\n"_s);
    // Unlike a quiet return, a file that cannot be made is reported.
    QSaveFile file(AFileName);
    OpenForRewrite(file);
    WriteBytes(file, bytes);
    CommitRewrite(file);
}

QString TvEmailCollection::ToXml() const
{
    std::vector<TXmlFields> items;
    for (int i = 0; i < Count(); ++i) {
        const TvEmail &e = *GetItem(i);
        items.push_back({{u"emailaddress"_s, e.EmailAddress()},
                         {u"emailtype"_s, FieldTypeParam(e.EmailType(), vvNone)},
                         {u"preferred"_s, XmlBool(e.Preferred())}});
    }
    return ListToXml(u"emails"_s, u"email"_s, items);
}

void TvEmailCollection::LoadFromXml(const QString &AXml)
{
    LoadListFromXml(*this, AXml, u"emails"_s, u"email"_s, [](TvEmail &e, const QString &name, const QString &text) {
        if (name == u"emailaddress")
            e.SetEmailAddress(text);
        else if (name == u"emailtype")
            e.SetEmailType(TextToFieldType(text));
        else if (name == u"preferred")
            e.SetPreferred(XmlTextToBool(text));
    });
}

QString TvPhoneCollection::ToXml() const
{
    std::vector<TXmlFields> items;
    for (int i = 0; i < Count(); ++i) {
        const TvPhone &p = *GetItem(i);
        TXmlFields fields = {{u"phonenumber"_s, p.PhoneNumber()},
                             {u"preferred"_s, XmlBool(p.Preferred())},
                             {u"fieldtype"_s, FieldTypeParam(p.FieldType(), vvNone)}};
        for (const auto &[type, name] : kPhoneFlags)
            fields.emplace_back(name, XmlBool(p.PhoneType().Contains(type)));
        items.push_back(std::move(fields));
    }
    return ListToXml(u"phones"_s, u"phone"_s, items);
}

void TvPhoneCollection::LoadFromXml(const QString &AXml)
{
    LoadListFromXml(*this, AXml, u"phones"_s, u"phone"_s, [](TvPhone &p, const QString &name, const QString &text) {
        if (name == u"phonenumber")
            p.SetPhoneNumber(text);
        else if (name == u"preferred")
            p.SetPreferred(XmlTextToBool(text));
        else if (name == u"fieldtype")
            p.SetFieldType(TextToFieldType(text));
        else
            for (const auto &[type, flag] : kPhoneFlags)
                if (name == flag && XmlTextToBool(text)) {
                    TvPhoneTypes types = p.PhoneType();
                    types.Include(type);
                    p.SetPhoneType(types);
                }
    });
}

QString TvAddressCollection::ToXml() const
{
    std::vector<TXmlFields> items;
    for (int i = 0; i < Count(); ++i) {
        const TvAddress &a = *GetItem(i);
        items.push_back({{u"street"_s, a.Street()},
                         {u"country"_s, a.Country()},
                         {u"number"_s, a.Number()},
                         {u"postcode"_s, a.PostCode()},
                         {u"city"_s, a.City()},
                         {u"pobox"_s, a.POBox()},
                         {u"region"_s, a.Region()},
                         {u"addresstype"_s, FieldTypeParam(a.AddressType(), vvNone)},
                         {u"mailinglabel"_s, LinesText(a.MailingLabel())},
                         {u"preferred"_s, XmlBool(a.Preferred())}});
    }
    return ListToXml(u"addresses"_s, u"address"_s, items);
}

void TvAddressCollection::LoadFromXml(const QString &AXml)
{
    using TSetter = void (TvAddress::*)(const QString &);
    static const std::pair<QLatin1String, TSetter> kTexts[] = {
        {"number"_L1, &TvAddress::SetNumber},   {"street"_L1, &TvAddress::SetStreet},
        {"country"_L1, &TvAddress::SetCountry}, {"postcode"_L1, &TvAddress::SetPostCode},
        {"city"_L1, &TvAddress::SetCity},       {"pobox"_L1, &TvAddress::SetPOBox},
        {"region"_L1, &TvAddress::SetRegion}};
    LoadListFromXml(*this, AXml, u"addresses"_s, u"address"_s,
                    [](TvAddress &a, const QString &name, const QString &text) {
                        for (const auto &[field, setter] : kTexts)
                            if (name == field) {
                                (a.*setter)(text);
                                return;
                            }
                        if (name == u"addresstype")
                            a.SetAddressType(TextToFieldType(text));
                        else if (name == u"mailinglabel")
                            SetTextLines(a.MailingLabel(), text);
                        else if (name == u"preferred")
                            a.SetPreferred(XmlTextToBool(text));
                    });
}
