// Reading vCard text into the contacts of a card.
//
// The reader works on logical lines: folded continuation lines (starting with a space or a
// tab) and quoted-printable soft line breaks are joined first, so long values, addresses and
// photos arrive whole. Each line is then matched against the known properties by the start of
// its name, after any group prefix ("item1.") is dropped; everything else is skipped.
// Escapes are undone only where the line says so: "=XX" in lines marked quoted-printable,
// backslash escapes in the values that have them, so a URL keeps every "=3D" it holds.

#include "foundation/util/MyUtils.h"
#include "foundation/util/StrUnit.h"
#include "platform/core/Win1252.h"
#include "foundation/vcard/vCard.h"

#include <QFile>
#include <QIODevice>
#include <QStringDecoder>

#include <optional>

namespace {

const QLatin1Char kColon(':');
const QLatin1Char kSemicolon(';');

bool StartsWith(const QString &ALine, QLatin1String APrefix)
{
    return ALine.startsWith(APrefix, Qt::CaseInsensitive);
}

bool ContainsText(const QString &AText, QLatin1String AWhat)
{
    return AText.contains(AWhat, Qt::CaseInsensitive);
}

bool IsBlank(QChar AChar)
{
    return AChar.unicode() <= 32;
}

// Leading and trailing characters of code 0 to 32 removed.
QString TrimControls(const QString &AText)
{
    qsizetype begin = 0;
    qsizetype end = AText.size();
    while (begin < end && IsBlank(AText.at(begin)))
        ++begin;
    while (end > begin && IsBlank(AText.at(end - 1)))
        --end;
    return AText.mid(begin, end - begin);
}

QString RemoveWhitespace(const QString &AText)
{
    QString result;
    result.reserve(AText.size());
    for (const QChar c : AText)
        if (!IsBlank(c))
            result.append(c);
    return result;
}

// Text of the file: UTF-8 (a byte order mark skipped); else a UTF-8 or UTF-16 byte order
// mark decides, and without one the bytes are Windows-1252.
QString DecodeVCardText(const QByteArray &AData)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(AData);
    if (!utf8.hasError() && !text.isEmpty())
        return text;
    if (AData.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(AData.mid(3));
    if (AData.startsWith("\xFF\xFE")) {
        QStringDecoder utf16(QStringDecoder::Utf16LE);
        return utf16(AData.mid(2));
    }
    if (AData.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(QStringDecoder::Utf16BE);
        return utf16(AData.mid(2));
    }
    return FromAnsi(AData);
}

// The colon that ends the name and parameters of a line: the first one outside a double-quoted
// parameter value (LABEL="Caixa: 5", GEO="geo:..."); -1 when the line has none.
qsizetype ValueStart(const QString &ALine)
{
    const qsizetype first = ALine.indexOf(kColon);
    const qsizetype quote = ALine.indexOf(QLatin1Char('"'));
    if (first < 0 || quote < 0 || quote > first)
        return first;
    bool quoted = false;
    for (qsizetype i = 0; i < ALine.size(); ++i) {
        const QChar c = ALine.at(i);
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (c == kColon && !quoted)
            return i;
    }
    // An unclosed quote: the parameters end where they would without it.
    return first;
}

// The parameters part of a line: everything before the colon that starts its value.
QString NameAndParams(const QString &ALine)
{
    const qsizetype colon = ValueStart(ALine);
    return colon < 0 ? ALine : ALine.left(colon);
}

// The value of a line: everything after the colon that starts it (the whole line without one).
QString RawValue(const QString &ALine)
{
    return ALine.mid(ValueStart(ALine) + 1);
}

bool IsQuotedPrintable(const QString &ALine)
{
    return ContainsText(NameAndParams(ALine), QLatin1String("QUOTED-PRINTABLE"));
}

QString CharsetParam(const QString &ALine)
{
    const QString params = NameAndParams(ALine);
    const qsizetype at = params.indexOf(QLatin1String("CHARSET="), 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    const qsizetype begin = at + 8;
    const qsizetype end = params.indexOf(kSemicolon, begin);
    QString charset = params.mid(begin, end < 0 ? -1 : end - begin);
    charset.remove(QLatin1Char('"'));
    return charset.trimmed();
}

// Joins folded lines into logical lines. Version 2.1 folds at existing white space, which
// stays; later versions insert one space or tab, which goes.
QStringList UnfoldLines(const QStringList &APhysical)
{
    QStringList logical;
    bool keepFoldSpace = false;
    for (const QString &line : APhysical) {
        if (!logical.isEmpty() && logical.last().endsWith(QLatin1Char('=')) && IsQuotedPrintable(logical.last())) {
            logical.last().chop(1);
            logical.last() += line;
            continue;
        }
        // An empty line carries nothing, and a folded line after it goes on with the line
        // before: 4.0 photo data follows an empty line after its PHOTO line, and data holding a
        // colon must not stand as a property of its own.
        if (line.isEmpty())
            continue;
        if (!logical.isEmpty() && (line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t')))) {
            logical.last() += keepFoldSpace ? line : line.mid(1);
            continue;
        }
        logical.append(line);
        if (StartsWith(line, QLatin1String("VERSION")))
            keepFoldSpace = !line.contains(QLatin1String("3.0")) && !line.contains(QLatin1String("4.0"));
        else if (StartsWith(RemoveWhitespace(line), QLatin1String("BEGIN:VCARD")))
            keepFoldSpace = false;
    }
    return logical;
}

// "item1.TEL;..." -> "TEL;...": a group name of letters, digits and dashes before the first
// dot, when the line goes on to parameters or a value.
QString StripGroup(const QString &ALine)
{
    for (qsizetype i = 0; i < ALine.size(); ++i) {
        const QChar c = ALine.at(i);
        if (c == QLatin1Char('.'))
            return i > 0 && (ALine.indexOf(kColon, i) > 0 || ALine.indexOf(kSemicolon, i) > 0) ? ALine.mid(i + 1)
                                                                                               : ALine;
        if (!(c.isLetterOrNumber() || c == QLatin1Char('-')) || c.unicode() > 127)
            return ALine;
    }
    return ALine;
}

int HexDigit(QChar AChar)
{
    const char16_t c = AChar.unicode();
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

QString DecodeCharsetBytes(const QByteArray &ABytes, const QString &ACharset)
{
    if (ACharset.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0
        || ACharset.compare(QLatin1String("UTF8"), Qt::CaseInsensitive) == 0) {
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8(ABytes);
        if (!utf8.hasError())
            return text;
    }
    return FromAnsi(ABytes);
}

// "=XX" escapes become bytes, read in the line's character set (UTF-8 when it says so,
// otherwise Windows-1252); an "=" without two characters after it is dropped.
QString DecodeQuotedPrintable(const QString &AText, const QString &ACharset)
{
    QString result;
    QByteArray pending;
    const qsizetype n = AText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = AText.at(i);
        if (c == QLatin1Char('=')) {
            if (n - i - 1 >= 2) {
                pending.append(char(HexDigit(AText.at(i + 1)) * 16 + HexDigit(AText.at(i + 2))));
                i += 2;
            }
            continue;
        }
        if (!pending.isEmpty()) {
            result += DecodeCharsetBytes(pending, ACharset);
            pending.clear();
        }
        result.append(c);
    }
    if (!pending.isEmpty())
        result += DecodeCharsetBytes(pending, ACharset);
    return result;
}

// The first semicolon that is not escaped with a backslash.
qsizetype FindSeparator(const QString &AText, qsizetype AFrom = 0)
{
    for (qsizetype i = AFrom; i < AText.size(); ++i) {
        if (AText.at(i) == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        if (AText.at(i) == kSemicolon)
            return i;
    }
    return -1;
}

// The components of a structured value (N, ADR), split at the semicolons not escaped.
QStringList SplitComponents(const QString &AText)
{
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype at; (at = FindSeparator(AText, start)) >= 0; start = at + 1)
        parts.append(AText.mid(start, at - start));
    parts.append(AText.mid(start));
    return parts;
}

// Which backslash escapes a value carries: every value "\," and "\;" (and "\:", which some
// address books write in web addresses); text values also "\\",
// and, in 3.0 and 4.0 (and in every NOTE), the line breaks "\n" and "\N".
enum class TEscapes { Separators, Text, TextAndLineBreaks };

// Undoes the escapes in one pass, so "\\n" is a backslash and a letter n; a backslash before
// any other character stays as it is.
QString DecodeEscapes(const QString &AText, TEscapes AEscapes)
{
    if (!AText.contains(QLatin1Char('\\')))
        return AText;
    QString result;
    result.reserve(AText.size());
    const qsizetype n = AText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = AText.at(i);
        if (c == QLatin1Char('\\') && i + 1 < n) {
            const QChar next = AText.at(i + 1);
            const bool separator = next == QLatin1Char(',') || next == kSemicolon || next == QLatin1Char(':');
            const bool backslash = next == QLatin1Char('\\') && AEscapes != TEscapes::Separators;
            const bool lineBreak = (next == QLatin1Char('n') || next == QLatin1Char('N'))
                                   && AEscapes == TEscapes::TextAndLineBreaks;
            if (separator || backslash || lineBreak) {
                result.append(lineBreak ? QChar(u'\n') : next);
                ++i;
                continue;
            }
        }
        result.append(c);
    }
    return result;
}

QString ExtractValue(const QString &ALine, TEscapes AEscapes)
{
    QString value = RawValue(ALine);
    if (!value.contains(QLatin1Char('"'))) {
        const qsizetype separator = FindSeparator(value);
        if (separator >= 0)
            value.truncate(separator);
    }
    return TrimControls(DecodeEscapes(value, AEscapes));
}

QString ExtractParams(const QString &ALine)
{
    const qsizetype colon = ValueStart(ALine);
    if (colon < 0)
        return {};
    const qsizetype semicolon = ALine.indexOf(kSemicolon);
    if (semicolon < 0)
        return ALine.left(colon);
    if (semicolon > colon)
        return {};
    return ALine.mid(semicolon + 1, colon - semicolon - 1);
}

// The integer of the leading digits of a piece; 0 when it has none.
int LeadingInt(const QString &APiece)
{
    int value = 0;
    for (const QChar c : APiece) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

int Piece(const QString &AText, int AFirst, int ALength)
{
    return LeadingInt(AText.mid(AFirst - 1, ALength));
}

bool MakeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond, TDateTime &AResult)
{
    const QDate date(AYear, AMonth, ADay);
    if (AYear < 1 || !date.isValid() || AHour > 23 || AMinute > 59 || ASecond > 59)
        return false;
    AResult = DateTimeToDelphi(QDateTime(date, QTime(AHour, AMinute, ASecond)));
    return true;
}

// yyyymmdd or yyyy-mm-dd; false when the pieces make no date.
bool ParseVCardDate(const QString &AText, TDateTime &AResult)
{
    if (AText.contains(QLatin1Char('-')))
        return MakeDateTime(Piece(AText, 1, 4), Piece(AText, 6, 2), Piece(AText, 9, 2), 0, 0, 0, AResult);
    return MakeDateTime(Piece(AText, 1, 4), Piece(AText, 5, 2), Piece(AText, 7, 2), 0, 0, 0, AResult);
}

// yyyymmddThhnnss or yyyy-mm-ddThh:nn:ss; a zone is ignored.
bool ParseVCardDateTime(const QString &AText, TDateTime &AResult)
{
    if (AText.contains(QLatin1Char('-')))
        return MakeDateTime(Piece(AText, 1, 4), Piece(AText, 6, 2), Piece(AText, 9, 2), Piece(AText, 12, 2),
                            Piece(AText, 15, 2), Piece(AText, 18, 2), AResult);
    return MakeDateTime(Piece(AText, 1, 4), Piece(AText, 5, 2), Piece(AText, 7, 2), Piece(AText, 10, 2),
                        Piece(AText, 12, 2), Piece(AText, 14, 2), AResult);
}

// Removes the parameter AName (NAME=value or NAME="value") from AParams and returns its value
// without the quotes; nothing when it is not there.
std::optional<QString> TakeParam(QString &AParams, QLatin1String AName)
{
    qsizetype start = 0;
    while (start <= AParams.size()) {
        qsizetype end = start;
        for (bool quoted = false; end < AParams.size() && (quoted || AParams.at(end) != kSemicolon); ++end)
            if (AParams.at(end) == QLatin1Char('"'))
                quoted = !quoted;
        const QStringView param = QStringView(AParams).mid(start, end - start).trimmed();
        if (param.size() > AName.size() && param.at(AName.size()) == QLatin1Char('=')
            && param.startsWith(AName, Qt::CaseInsensitive)) {
            QString value = param.mid(AName.size() + 1).toString();
            value.remove(QLatin1Char('"'));
            AParams.remove(start, end + 1 - start);
            return value;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// The text of a quoted parameter value: line breaks as "\n" or "^n", "^'" for a double quote,
// "^^" for a caret, and the other backslash escapes of text.
QString DecodeParamText(const QString &AText)
{
    QString result;
    const qsizetype n = AText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = AText.at(i);
        const char16_t next = i + 1 < n ? AText.at(i + 1).unicode() : 0;
        if (c == QLatin1Char('^') && (next == 'n' || next == '\'' || next == '^')) {
            result.append(next == 'n' ? u'\n' : next == '\'' ? u'"' : u'^');
            ++i;
        } else if (c == QLatin1Char('\\') && (next == 'n' || next == 'N')) {
            result.append(u'\n');
            ++i;
        } else if (c == QLatin1Char('\\') && (next == '\\' || next == ',' || next == ';')) {
            result.append(QChar(next));
            ++i;
        } else
            result.append(c);
    }
    return result;
}

enum class TPhotoState { None, Data, URL };

class TvCardReader
{
public:
    TvCardReader(TvContactsCollection &AContacts, QStringList &ANotes) : fContacts(AContacts), fNotes(ANotes) {}
    void ReadLine(const QString &ARawLine);

private:
    QString Decode(const QString &AText) const { return fQuoted ? DecodeQuotedPrintable(AText, fCharset) : AText; }
    // Backslash escapes come out before quoted-printable ones, so a "=5C" stays a backslash.
    QString Decode(const QString &AText, TEscapes AEscapes) const { return Decode(DecodeEscapes(AText, AEscapes)); }
    QString Value(TEscapes AEscapes = TEscapes::Separators) const { return Decode(ExtractValue(fLine, AEscapes)); }
    QString Text() const { return Value(TextEscapes()); }
    TEscapes TextEscapes() const
    {
        return fContact->vCardVersion() == vv21 ? TEscapes::Text : TEscapes::TextAndLineBreaks;
    }
    void Note(const QString &AWhat) { fNotes.append(AWhat + QLatin1String(": ") + fLine.left(80)); }
    void Dispatch();
    void ReadName();
    void ReadGeo();
    void ReadAddress();
    void ReadSocialProfile();
    void ReadPhoto();

    TvContactsCollection &fContacts;
    QStringList &fNotes;
    TvContact *fContact = nullptr;
    TvAddress *fAddress = nullptr;
    TPhotoState fPhotoState = TPhotoState::None;
    QString fLine;
    bool fQuoted = false;
    QString fCharset;
};

void TvCardReader::ReadLine(const QString &ARawLine)
{
    fLine = StripGroup(ARawLine);
    fQuoted = IsQuotedPrintable(fLine);
    fCharset = CharsetParam(fLine);
    if (!fLine.contains(kColon)) {
        // A line without a colon can only continue the photo of the line before.
        if (fContact && fPhotoState == TPhotoState::Data)
            fContact->SetPhotoStr(fContact->PhotoStr() + RemoveWhitespace(fLine));
        else if (fContact && fPhotoState == TPhotoState::URL)
            fContact->SetPhotoURL(fContact->PhotoURL() + TrimControls(fLine));
        else
            Dispatch();
        return;
    }
    fPhotoState = TPhotoState::None;
    Dispatch();
}

void TvCardReader::Dispatch()
{
    const QString compact = RemoveWhitespace(fLine);
    // A label belongs to an address of its own card.
    if (StartsWith(compact, QLatin1String("BEGIN:VCARD"))) {
        fContact = fContacts.Add();
        fAddress = nullptr;
        return;
    }
    if (StartsWith(compact, QLatin1String("END:VCARD"))) {
        fContact = nullptr;
        fAddress = nullptr;
        return;
    }
    if (!fContact)
        return;
    TvContact &c = *fContact;
    TDateTime date = 0;
    if (StartsWith(fLine, QLatin1String("VERSION")))
        c.SetvCardVersion(fLine.contains(QLatin1String("3.0"))   ? vv30
                          : fLine.contains(QLatin1String("4.0")) ? vv40
                                                                 : vv21);
    else if (StartsWith(fLine, QLatin1String("UID:"))) {
        QString id = fLine.mid(4);
        for (qsizetype colon; (colon = id.indexOf(kColon)) >= 0;)
            id = id.mid(colon + 1);
        c.SetID(id);
    } else if (StartsWith(fLine, QLatin1String("PRODID:")))
        c.SetProdID(fLine.mid(7));
    else if (StartsWith(fLine, QLatin1String("N;")) || StartsWith(fLine, QLatin1String("N:")))
        ReadName();
    else if (fLine.startsWith(QLatin1String("FN;")) || fLine.startsWith(QLatin1String("FN:")))
        c.SetFullName(Text());
    else if (StartsWith(fLine, QLatin1String("NICKNAME")))
        c.SetNickName(Text());
    else if (StartsWith(fLine, QLatin1String("ORG")))
        c.SetCompany(Text());
    else if (StartsWith(fLine, QLatin1String("TITLE")))
        c.SetJobTitle(Text());
    else if (StartsWith(fLine, QLatin1String("ROLE")))
        c.SetProfession(Text());
    else if (StartsWith(fLine, QLatin1String("SOURCE")))
        c.SetSource(Text());
    else if (StartsWith(fLine, QLatin1String("SORT-STRING")))
        c.SetSortString(Text());
    else if (StartsWith(fLine, QLatin1String("TIMEZONE")))
        c.SetTimeZone(Value());
    else if (StartsWith(fLine, QLatin1String("BDAY"))) {
        if (ParseVCardDate(Value(), date))
            c.SetBirthDay(date);
        else
            Note(QStringLiteral("Data de nascimento inválida ignorada"));
    } else if (StartsWith(fLine, QLatin1String("CATEGORIES")))
        c.SetCategories(SplitCommaText(Text()));
    else if (StartsWith(fLine, QLatin1String("GEO")))
        ReadGeo();
    else if (StartsWith(fLine, QLatin1String("NOTE")))
        SetTextLines(c.Note(), Value(TEscapes::TextAndLineBreaks));
    else if (StartsWith(fLine, QLatin1String("REV"))) {
        if (ParseVCardDateTime(Value(), date))
            c.SetUpdated(date);
        else
            Note(QStringLiteral("Data de revisão inválida ignorada"));
    } else if (StartsWith(fLine, QLatin1String("EMAIL"))) {
        const QString params = ExtractParams(fLine);
        TvEmail *email = c.Emails().Add();
        email->SetPreferred(HasPref(params));
        email->SetEmailType(TextToFieldType(params));
        email->SetEmailAddress(Value());
    } else if (StartsWith(fLine, QLatin1String("TEL"))) {
        const QString params = ExtractParams(fLine);
        TvPhone *phone = c.PhoneNumbers().Add();
        QString number = Value();
        if (StartsWith(number, QLatin1String("tel:")))
            number = number.mid(4);
        phone->SetPhoneNumber(number);
        phone->SetPreferred(HasPref(params));
        phone->SetPhoneType(TextToPhoneTypes(params));
        phone->SetFieldType(TextToFieldType(params));
    } else if (StartsWith(fLine, QLatin1String("ADR")) || ContainsText(fLine, QLatin1String(".ADR;")))
        ReadAddress();
    else if (StartsWith(fLine, QLatin1String("X-SOCIALPROFILE")))
        ReadSocialProfile();
    else if (StartsWith(fLine, QLatin1String("LABEL"))) {
        if (fAddress && c.vCardVersion() != vv40) {
            SetTextLines(fAddress->MailingLabel(), Text());
            fAddress = nullptr;
        }
    } else if (StartsWith(fLine, QLatin1String("URL")))
        c.SetWebsiteURL(Value());
    else if (StartsWith(fLine, QLatin1String("PHOTO")))
        ReadPhoto();
}

void TvCardReader::ReadName()
{
    if (ValueStart(fLine) < 0)
        return;
    // Every component present counts: "N:Doe;John" has a first name.
    const QStringList parts = SplitComponents(RawValue(fLine));
    void (TvContact::*setters[])(const QString &) = {&TvContact::SetLastName, &TvContact::SetFirstName,
                                                     &TvContact::SetMiddleName};
    for (qsizetype i = 0; i < 3 && i < parts.size(); ++i)
        (fContact->*setters[i])(Decode(parts[i], TextEscapes()));
}

void TvCardReader::ReadGeo()
{
    QString text = TrimControls(RawValue(fLine));
    bool uri = fContact->vCardVersion() == vv40;
    if (StartsWith(text, QLatin1String("geo:"))) {
        text = text.mid(4);
        uri = true;
    }
    const QStringList parts = text.split(uri ? QLatin1Char(',') : kSemicolon);
    if (parts.size() < 2)
        return;
    bool latitudeOk = false;
    bool longitudeOk = false;
    const double latitude = parts[0].trimmed().toDouble(&latitudeOk);
    const double longitude = parts[1].trimmed().toDouble(&longitudeOk);
    if (!latitudeOk || !longitudeOk) {
        Note(QStringLiteral("Posição inválida ignorada"));
        return;
    }
    fContact->GeoLocation().SetLatitude(latitude);
    fContact->GeoLocation().SetLongitude(longitude);
}

void TvCardReader::ReadAddress()
{
    QString params = ExtractParams(fLine);
    // The label's text is no type word: "Prefeitura" is no PREF, "Homestead" no HOME.
    const std::optional<QString> label = TakeParam(params, QLatin1String("LABEL"));
    fAddress = fContact->Addresses().Add();
    fAddress->SetPreferred(HasPref(params));
    fAddress->SetAddressType(TextToFieldType(params));
    if (label && fContact->vCardVersion() == vv40)
        SetTextLines(fAddress->MailingLabel(), DecodeParamText(*label));
    // Every component present counts, up to the seventh.
    const QStringList parts = SplitComponents(RawValue(fLine));
    void (TvAddress::*setters[])(const QString &) = {
        &TvAddress::SetPOBox,  &TvAddress::SetNumber,   &TvAddress::SetStreet, &TvAddress::SetCity,
        &TvAddress::SetRegion, &TvAddress::SetPostCode, &TvAddress::SetCountry};
    for (qsizetype i = 0; i < 7 && i < parts.size(); ++i)
        (fAddress->*setters[i])(Decode(parts[i], TextEscapes()));
}

void TvCardReader::ReadSocialProfile()
{
    const QString params = ExtractParams(fLine);
    TvSocialItem *item = fContact->SocialProfile().Add();
    auto paramValue = [&](QLatin1String AName) -> QString {
        const qsizetype at = params.indexOf(AName, 0, Qt::CaseInsensitive);
        if (at < 0)
            return {};
        const qsizetype begin = at + AName.size();
        const qsizetype end = params.indexOf(kSemicolon, begin);
        return params.mid(begin, end < 0 ? -1 : end - begin);
    };
    item->SetService(paramValue(QLatin1String("TYPE=")));
    item->SetUser(paramValue(QLatin1String("X-USER=")));
    item->SetURI(RawValue(fLine));
}

void TvCardReader::ReadPhoto()
{
    TvContact &c = *fContact;
    const QString params = NameAndParams(fLine);
    auto setTypeFrom = [&c](const QString &AText) {
        if (ContainsText(AText, QLatin1String("JPEG")))
            c.SetPhotoType(itJPEG);
        else if (ContainsText(AText, QLatin1String("GIF")))
            c.SetPhotoType(itGIF);
        else if (ContainsText(AText, QLatin1String("PNG")))
            c.SetPhotoType(itPNG);
    };
    setTypeFrom(params);
    QString value = RawValue(fLine);
    const bool byValueParam = ContainsText(params, QLatin1String("VALUE=URI"))
                              || ContainsText(params, QLatin1String("VALUE=URL"));
    const bool dataUri = StartsWith(value, QLatin1String("data:"));
    // In 4.0 a photo is a URI unless it is inline data.
    const bool uri = byValueParam
                     || (!dataUri && c.vCardVersion() == vv40 && !ContainsText(params, QLatin1String("ENCODING="))
                         && value.contains(kColon));
    if (uri) {
        c.SetPhotoEncoding(feExternalURL);
        c.SetPhotoURL(TrimControls(value));
        fPhotoState = TPhotoState::URL;
        return;
    }
    if (dataUri) {
        const qsizetype comma = value.indexOf(QLatin1Char(','));
        setTypeFrom(value.left(comma < 0 ? 0 : comma));
        value = comma < 0 ? QString() : value.mid(comma + 1);
    }
    c.SetPhotoEncoding(feInternalBase64);
    c.SetPhotoStr(RemoveWhitespace(value));
    fPhotoState = TPhotoState::Data;
}

} // namespace

bool HasPref(const QString &AParams)
{
    return ContainsText(AParams, QLatin1String("PREF"));
}

TvFieldType TextToFieldType(const QString &AText)
{
    if (ContainsText(AText, QLatin1String("HOME")))
        return ftHome;
    if (ContainsText(AText, QLatin1String("WORK")))
        return ftWork;
    return ftOther;
}

TvPhoneTypes TextToPhoneTypes(const QString &AText)
{
    static const std::pair<TvPhoneType, QLatin1String> kWords[] = {
        {ptText, QLatin1String("TEXT")},          {ptVoice, QLatin1String("VOICE")}, {ptFax, QLatin1String("FAX")},
        {ptCell, QLatin1String("CELL")},          {ptVideo, QLatin1String("VIDEO")}, {ptPager, QLatin1String("PAGER")},
        {ptTextPhone, QLatin1String("TEXTPHONE")}};
    TvPhoneTypes types;
    for (const auto &[type, word] : kWords)
        if (ContainsText(AText, word))
            types.Include(type);
    return types;
}

void TvCard::LoadFromFile(const QString &AFileName)
{
    fvContacts.Clear();
    InsertFromFile(AFileName);
}

void TvCard::LoadFromStream(QIODevice &AStream)
{
    fvContacts.Clear();
    InsertFromStream(AStream);
}

void TvCard::InsertFromFile(const QString &AFileName)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EStreamError(
            QStringLiteral("Não foi possível abrir o ficheiro \"%1\": %2").arg(AFileName, file.errorString()));
    InsertFromStream(file);
}

void TvCard::InsertFromStream(QIODevice &AStream)
{
    fReadNotes.clear();
    TFileStringList lines;
    SetTextLines(lines, DecodeVCardText(AStream.readAll()));
    const QStringList logical = UnfoldLines(lines);
    lines.clear();
    lines.append(logical);
    lines.Reset();

    const int first = fvContacts.Count();
    TvCardReader reader(fvContacts, fReadNotes);
    while (!lines.Eof())
        reader.ReadLine(lines.ReadLn());

    for (int i = first; i < fvContacts.Count(); ++i) {
        TvContact *contact = fvContacts.GetItem(i);
        contact->DecodePhoto();
        if (!contact->PhotoStr().isEmpty() && !contact->Photo().HasGraphic())
            fReadNotes.append(QStringLiteral("Contacto %1: formato de fotografia não reconhecido; "
                                             "a fotografia fica guardada como texto Base64")
                                  .arg(i + 1));
    }
}
