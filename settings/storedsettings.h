#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace nimbrel {

// The settings key every reader opens.
inline const QString kSettingsKey = QStringLiteral("SOFTWARE\\Tarsewell\\Nimbrel\\");

// What the settings store holds, read once, the same way for the window and the batch tool.
struct StoredSettings {
    // False when the key could not be opened: nothing below was read.
    bool keyOpened = false;
    // The four first values, each unset where it cannot be read; `readError` says why the first
    // of them could not be. The window takes them in order up to that one.
    std::optional<int32_t> Coeff, surround, pixsize, blur;
    QString readError;
    // An accuracy or a search radius the Settings dialog would not take (outside 0 to 100 % and 1
    // to 100 pixels) is brought to the nearest end of its range, as the dialog's OK would, and a
    // line here names the value stored and the one used.
    QStringList outOfRange;
    // Our own values beside them. Absent, each takes its default and is not written back until
    // the user sets it; `...Stored` tells whether the store has it.
    bool playfast = false, playFastStored = false;
    bool handstop = false, handStopStored = false;
    int32_t fillgap = 12;
    bool fillGapStored = false;
    // "steady" chooses steady tracking; "followsize" counts only with it (and is kept as stored).
    bool steady = false, followSize = false, steadyStored = false;
    // "report": an export writes its report beside the file (1, the default) or none (0).
    bool report = true, reportStored = false;
    // "facecheck": an export from the window searches the written file for faces no disguise
    // covers (1, the default) or not (0). The batch tool is asked for it with --faces.
    bool faceCheck = true;
};

// The values a store is reset to, and those a reader without a window takes for what it cannot read.
inline constexpr int32_t kResetCoeff = 70, kResetSurround = 12, kResetPixsize = 4, kResetBlur = 4;

// Reads the key from the machine's hive and, value by value before it, the user's (when given).
StoredSettings readStoredSettings(const QString& machineHive, const QString& userHive);

// What the window writes back: the four, and each of our values once it is set or the store had it.
struct SettingsToStore {
    int32_t Coeff = 0, surround = 0, pixsize = 0, blur = 0;
    bool playfast = false, handstop = false;
    int32_t fillgap = 12;
    bool steady = false, followSize = false;
};
// Writes into the user's hive when one is given, else the machine's. Returns the error text, empty
// on success; a key that cannot be opened is passed over in silence. `stored` gains the values
// now written.
QString writeStoredSettings(const QString& machineHive, const QString& userHive, const SettingsToStore& values,
                            StoredSettings& stored);
// Writes "report" (whether an export writes its report) as writeStoredSettings writes, and
// `stored` gains it.
QString writeReportSetting(const QString& machineHive, const QString& userHive, bool report, StoredSettings& stored);

// The window takes a reading into the settings in use (globals.h): the four in order up to the
// first that could not be read (it and those after it keep the values they had) and, when the
// four were read, our own values; after a read error ours are not written back until the user
// sets them, so `read` forgets that the store has them.
void takeStoredSettings(StoredSettings& read);
// The settings in use as the window writes them back. The pixel size and blur in use may be the
// chosen object's disguise: unless the user set them in Settings (`disguiseSet`), the store's own
// are kept.
SettingsToStore settingsInUse(const StoredSettings& stored, bool disguiseSet);

} // namespace nimbrel
