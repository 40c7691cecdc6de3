// The texts of the mail protocol: addresses, identifiers, confirmations, exchange stamps and
// the markers of the settings file.

#include "exchange/tlTaskMailers.h"

#include "engine/TrovelinkDM.h"
#include "engine/tlTaskClasses.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(MailTexts, BareAddressDropsDisplayNamesBracketsAndQuotes)
{
    // The unquoted row with a comma, Site, A, matters because a comma also parts the entries of an
    // address list. Here the input is one address, so the comma must not cut it.
    const struct
    {
        QString In, Out;
    } cases[] = {
        {u"sitea@trovelink.test"_s, u"sitea@trovelink.test"_s},
        {u"<sitea@trovelink.test>"_s, u"sitea@trovelink.test"_s},
        {u"<<sitea@trovelink.test>>"_s, u"sitea@trovelink.test"_s},
        {u"\"Site A\" <sitea@trovelink.test>"_s, u"sitea@trovelink.test"_s},
        {u"Site, A <sitea@trovelink.test>"_s, u"sitea@trovelink.test"_s},
        {u" 'sitea@trovelink.test' "_s, u"sitea@trovelink.test"_s},
        {QString(), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BareAddress(c.In), c.Out) << c.In.toStdString();
}

TEST(MailTexts, ConfirmationsCompareBareAddressesWithoutRegardToCase)
{
    // TASK_TO as the program writes a list: its comma text.
    const QString to = ToCommaText({u"b@x.test"_s, u"\"Site C\" <c@x.test>"_s});
    // With nothing confirmed, both entries stay in list order and keep their display names,
    // although the comparison uses bare addresses. The true argument puts the heading and the
    // count, here 2, in front.
    EXPECT_EQ(GetMissingConfirmations(QString(), to, true),
              u"Confirmações em Falta [2]: b@x.test, \"Site C\" <c@x.test>"_s);
    EXPECT_EQ(GetMissingConfirmations(u"B@X.test"_s, to, false), u"\"Site C\" <c@x.test>"_s);
    // Once nobody is missing the result is empty even with the heading asked for, so a caller can
    // test for emptiness.
    EXPECT_EQ(GetMissingConfirmations(u"b@x.test,c@x.test"_s, to, true), QString());
    EXPECT_FALSE(IsDeliveryComplete(u"<b@x.test>"_s, to));
    EXPECT_TRUE(IsDeliveryComplete(u"<b@x.test>,C@x.test"_s, to));
    // An empty recipient list counts as complete, since no one is left to confirm.
    EXPECT_TRUE(IsDeliveryComplete(QString(), QString()));
    // A confirmation's From goes in bare, once.
    EXPECT_EQ(AddToCommaText(u"<b@x.test>"_s, QString()), u"b@x.test"_s);
    EXPECT_EQ(AddToCommaText(u"\"B\" <B@x.test>"_s, u"b@x.test"_s), u"b@x.test"_s);
    EXPECT_EQ(AddToCommaText(u"c@x.test"_s, u"b@x.test"_s), u"b@x.test,c@x.test"_s);
}

TEST(MailTexts, AnIdentifierIsABracedGUIDOfThirtyEightCharacters)
{
    const QString guid = u"{182CFA37-4BA3-466A-A0E1-0E77FDA778A0}"_s;
    EXPECT_TRUE(IsBracedGUID(guid));
    EXPECT_TRUE(IsBracedGUID(guid.toLower()));
    // The second value has 40 characters. The third has the right length but ends in Z, which is
    // no hexadecimal digit. The one with a line feed guards against a pattern whose end anchor
    // also matches before a final newline.
    for (const QString &bad :
         {guid.mid(1, 36), u"{182CFA37-4BA3-466A-A0E1-0E77FDA778A0AB}"_s, u"{182CFA37-4BA3-466A-A0E1-0E77FDA778AZ}"_s,
          u"{'; DROP TABLE MESSAGES; --     }"_s, guid + u"\n"_s, QString()})
        EXPECT_FALSE(IsBracedGUID(bad)) << bad.toStdString();

    TtlMailMessage message;
    message.Subject = kDataSubjectPrefix + guid;
    EXPECT_EQ(TtlTaskMailer::GetMessageGUID(message), guid);
    // The identifier is found inside the subject, so a reply prefix before it or a counter after
    // it does no harm.
    message.Subject = u"Re: "_s + kConfirmationSubjectPrefix + guid + u" (2)"_s;
    EXPECT_EQ(TtlTaskMailer::GetMessageGUID(message), guid);
    // An identifier that lost its braces is still found, and comes back with them restored, so it
    // compares equal to the braced form.
    message.Subject = kDataSubjectPrefix + guid.mid(1, 36);
    EXPECT_EQ(TtlTaskMailer::GetMessageGUID(message), guid);
    message.Subject.clear();
    EXPECT_EQ(TtlTaskMailer::GetMessageGUID(message), QString());
    EXPECT_EQ(GetBracedGUID(guid.mid(1, 36)), guid);
    EXPECT_EQ(GetBracedGUID(guid), guid);
}

TEST(MailTexts, AttachmentNamesAreBareExchangeFileNames)
{
    for (const QString &good : {u"20241216_101500123-1-LJ1-Envio.7z"_s, u"a.XSV"_s, u"b.xml"_s})
        EXPECT_TRUE(AttachmentNameFault(good).isEmpty()) << good.toStdString();
    // Both kinds of path separator are refused, as are a missing or unlisted extension, an empty
    // name and a control character.
    for (const QString &bad :
         {u"../../x.7z"_s, u"..\\x.7z"_s, u"x.exe"_s, u"x"_s, u".."_s, QString(), u"a\nb.7z"_s, u"\u4E2D.7z"_s})
        EXPECT_FALSE(AttachmentNameFault(bad).isEmpty()) << bad.toStdString();
    // A file name holds 255 bytes: at the bound and one past it, in characters and in bytes.
    const QString stem255 = QString(252, u'a') + u".7z"_s;
    const QString stem256 = QString(253, u'a') + u".7z"_s;
    const QString wide255 = QString(250, u'a') + u"ç.7z"_s; // 254 characters, 255 bytes
    // 251 letters, a two-byte ç and three more characters make 255 characters but 256 bytes in
    // UTF-8. A check that counted characters would let this name through.
    const QString wide256 = QString(251, u'a') + u"ç.7z"_s; // 255 characters, 256 bytes
    EXPECT_TRUE(AttachmentNameFault(stem255).isEmpty());
    EXPECT_FALSE(AttachmentNameFault(stem256).isEmpty());
    EXPECT_TRUE(AttachmentNameFault(wide255).isEmpty());
    EXPECT_FALSE(AttachmentNameFault(wide256).isEmpty());
}

TEST(MailTexts, TheExchangeStampIsTheStartOfTheUniqueFileName)
{
    EXPECT_EQ(ExchangeStampOf(u"20241216_101500123-1-LJ1-Envio_LJ1.7z"_s), u"20241216_101500123"_s);
    // Only seven digits follow the underscore where the stamp has nine, so the result is empty and
    // not a partial stamp.
    EXPECT_EQ(ExchangeStampOf(u"20241216_1015001-1-LJ1.7z"_s), QString());
    EXPECT_EQ(ExchangeStampOf(u"x.7z"_s), QString());
}

TEST(MailTexts, TheMarkersComeFromTheSettingsWhenTheyAreTwoBracedGUIDs)
{
    const TtlMailMarkers &defaults = TtlMailMarkers::Defaults();
    EXPECT_TRUE(IsBracedGUID(defaults.Data));
    EXPECT_TRUE(IsBracedGUID(defaults.Confirmation));
    EXPECT_NE(defaults.Data, defaults.Confirmation);

    QTemporaryDir dir;
    const QString ini = dir.filePath(u"trovelink.ini"_s);
    // Each call replaces the whole file, so no key from an earlier case survives. The file closes
    // when the lambda returns, which flushes the text before FromIniFile reads it. A failed
    // ASSERT_TRUE leaves only the lambda, not the test.
    const auto write = [&](const QByteArray &AText) {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Trovelink]\n" + AText);
    };
    const QString data = u"{11111111-2222-3333-4444-555555555555}"_s;
    const QString confirmation = u"{66666666-7777-8888-9999-AAAAAAAAAAAA}"_s;
    write("MAIL_DATA_MARKER=" + data.toLatin1() + "\nMAIL_CONFIRMATION_MARKER=" + confirmation.toLatin1() + "\n");
    TtlMailMarkers read = TtlMailMarkers::FromIniFile(ini);
    EXPECT_EQ(read.Data, data);
    EXPECT_EQ(read.Confirmation, confirmation);
    // A value that is no braced GUID, or the same twice, keeps the defaults.
    write("MAIL_DATA_MARKER=not a marker\n");
    read = TtlMailMarkers::FromIniFile(ini);
    EXPECT_EQ(read.Data, defaults.Data);
    // This value is a valid braced GUID, but with no confirmation key in the file it equals the
    // default confirmation marker. The two must therefore be compared after defaults fill the
    // gaps.
    write("MAIL_DATA_MARKER=" + defaults.Confirmation.toLatin1() + "\n");
    read = TtlMailMarkers::FromIniFile(ini);
    EXPECT_EQ(read.Data, defaults.Data);
    EXPECT_EQ(read.Confirmation, defaults.Confirmation);
    EXPECT_EQ(TtlMailMarkers::FromIniFile(dir.filePath(u"missing.ini"_s)).Data, defaults.Data);
}

} // namespace
