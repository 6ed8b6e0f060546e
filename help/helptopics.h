#pragma once
#include <QString>
#include <QStringList>
#include <array>

enum HelpTopic {
    H1_AutoConnect = 0,
    H2_VBias = 1,
    H3_Supply = 2,
    H4_DarkMode = 3,
    H5_Temperature = 4,
    H6_TempOK = 5,
    H7_PowerSupply = 6,
    H8_Current = 7,
    H9_Firmware = 8,
    H10_AutoMode = 9,
};

// The ten topic texts, by topic index.
const QStringList &helptext();

// The entries of the "Help about..." menu in menu order. Label, title and
// heading differ on purpose in several rows.
struct HelpMenuEntry {
    const char *menuLabel;
    const char *boxTitle;
    HelpTopic topic;
};
const std::array<HelpMenuEntry, 10> &helpMenuEntries();

QString versionText();
QString aboutText();
inline constexpr char ABOUT_TITLE[] = "About this Software";
