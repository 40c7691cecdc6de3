#pragma once

#include <QString>

#include <stdexcept>

// The errors the utility routines raise, named after the faults they report.
class EUtilError : public std::runtime_error
{
public:
    explicit EUtilError(const QString &AMessage)
        : std::runtime_error(AMessage.toStdString()), fMessage(AMessage)
    {
    }
    const QString &Message() const { return fMessage; }

private:
    QString fMessage;
};

// A text that does not convert to the value asked for (a date of year 0, ...).
class EConvertError : public EUtilError
{
    using EUtilError::EUtilError;
};

// A file or stream that cannot be opened, created, read or written.
class EStreamError : public EUtilError
{
    using EUtilError::EUtilError;
};

// An index out of range, a refused duplicate or an operation a sorted list forbids.
class EStringListError : public EUtilError
{
    using EUtilError::EUtilError;
};
