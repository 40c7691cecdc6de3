#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QIODevice;

// The encodings a text file is read and written in. Ansi is Windows-1252.
enum class TTextEncoding { Ansi, Utf8, Utf16LE, Utf16BE };

// The byte-order mark of an encoding; empty for Ansi.
QByteArray EncodingPreamble(TTextEncoding AEncoding);
// The encoding named by the byte-order mark at the start of AData, if any.
std::optional<TTextEncoding> DetectPreamble(const QByteArray &AData);
// Invalid bytes decode as U+FFFD; characters Ansi cannot hold encode as '?'.
QString DecodeText(const QByteArray &AData, TTextEncoding AEncoding);
QByteArray EncodeText(const QString &AText, TTextEncoding AEncoding);

// The whole content of a text file as one text, read in the encoding its byte-order mark
// names (Windows-1252 without one) and written with the mark in front unless told not to.
// Errors of opening, reading and writing raise EStreamError.
class TTextFile
{
public:
    TTextFile();
    virtual ~TTextFile();

    void Clear();
    void AddText(const QString &AText);
    const QString &Text() const { return fText; }
    void SetText(const QString &AText) { fText = AText; }
    // The encoding in use: set by loading; Ansi until then.
    TTextEncoding Encoding() const { return fEncoding.value_or(fDefaultEncoding); }
    bool WriteBOM() const { return fWriteBOM; }
    void SetWriteBOM(bool AValue) { fWriteBOM = AValue; }

    // False when the file does not exist; otherwise whether the loaded text is not empty.
    bool LoadFromFile(const QString &AFileName);
    bool LoadFromFile(const QString &AFileName, TTextEncoding AEncoding);
    // Reads from the current position to the end; True when the loaded text is not empty.
    bool LoadFromStream(QIODevice &AStream);
    bool LoadFromStream(QIODevice &AStream, TTextEncoding AEncoding);

    // Without an encoding: the one in use.
    virtual bool SaveToFile(const QString &AFileName);
    virtual bool SaveToFile(const QString &AFileName, TTextEncoding AEncoding);
    virtual bool SaveToStream(QIODevice &AStream);
    virtual bool SaveToStream(QIODevice &AStream, TTextEncoding AEncoding);

private:
    bool LoadFile(const QString &AFileName, std::optional<TTextEncoding> AEncoding);
    bool LoadStream(QIODevice &AStream, std::optional<TTextEncoding> AEncoding);

    TTextEncoding fDefaultEncoding;
    std::optional<TTextEncoding> fEncoding;
    QString fText;
    bool fWriteBOM;
};
