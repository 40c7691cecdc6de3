#pragma once

#include <QString>

#include <cstdint>

struct TAppVersion
{
    std::int32_t Major;
    std::int32_t Minor;
    std::int32_t Release;
    std::int32_t Build;
};

// The version the program shows (status bar of the main window).
inline constexpr TAppVersion AppVersion{22, 1, 4, 520};

// "22.1.4.0520"; Padded: "22.01.04.0520". Zero-filling never shortens a number.
QString VersionToStr(const TAppVersion &Version, bool Padded);
// The version of the executable file as the build gives it ("22.0.0").
QString ExecutableVersion();
