/*
 * Moves settings between the registry store and the program through TNTRegistry.
 * readStoredSettings fills a StoredSettings, takeStoredSettings puts it into the variables in use,
 * settingsInUse gathers them again and writeStoredSettings puts them back. The same StoredSettings
 * has to travel through these steps, because its "Stored" flags decide which optional values are
 * written.
 */
#include "storedsettings.h"
#include "globals.h"
#include "ntregistry.h"

#include <algorithm>

namespace nimbrel {

StoredSettings readStoredSettings(const QString& machineHive, const QString& userHive)
{
    StoredSettings s;
    TNTRegistry reg(machineHive, userHive);
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    if (reg.OpenKey(kSettingsKey, false) != 0)
        return s;
    s.keyOpened = true;
    // Each of the four is read on its own; the first that cannot be read gives the error.
    for (auto [name, into] : {std::pair{"Coeff", &s.Coeff}, std::pair{"surround", &s.surround},
                              std::pair{"pixsize", &s.pixsize}, std::pair{"blur", &s.blur}}) {
        // The try stands inside the loop so that one unreadable value does not keep the rest from
        // being read.
        try {
            *into = reg.ReadInteger(QString::fromLatin1(name));
        } catch (const ERegistryException& e) {
            if (s.readError.isEmpty())
                s.readError = e.text();
        }
    }
    const struct {
        const char* name;
        const char* label; // in the Settings dialog
        std::optional<int32_t>* value;
        int32_t low, high;
        const char* unit;
    } bounds[] = {{"Coeff", "Search Accuracy", &s.Coeff, 0, 100, " %"},
                  {"surround", "Object Speed", &s.surround, 1, 100, " pixels"}};
    for (const auto& b : bounds) {
        if (!*b.value || (**b.value >= b.low && **b.value <= b.high))
            continue;
        // A Coeff of 130 becomes 100, and the line reads: The settings store's 'Coeff' (Search
        // Accuracy) is 130, outside 0 to 100 %: 100 % is used.
        const int32_t used = std::clamp(**b.value, b.low, b.high);
        s.outOfRange << QStringLiteral("The settings store's '%1' (%2) is %3, outside %4 to %5%6: %7%6 is used.")
                            .arg(QLatin1String(b.name), QLatin1String(b.label))
                            .arg(**b.value)
                            .arg(b.low)
                            .arg(b.high)
                            .arg(QLatin1String(b.unit))
                            .arg(used);
        *b.value = used;
    }
    // An unreadable value comes back empty and leaves readError alone, since our own values may
    // well be absent from a store.
    const auto stored = [&reg](const char* name) -> std::optional<int32_t> {
        try {
            return reg.ReadInteger(QString::fromLatin1(name));
        } catch (const ERegistryException&) {
            return std::nullopt;
        }
    };
    const std::optional<int32_t> fast = stored("playfast");
    s.playfast = fast.value_or(0) != 0;
    s.playFastStored = fast.has_value();
    const std::optional<int32_t> hand = stored("handstop");
    s.handstop = hand.value_or(0) != 0;
    s.handStopStored = hand.has_value();
    const std::optional<int32_t> gap = stored("fillgap");
    // Brought into 1 to 100000 without a line in outOfRange: a stored 0 becomes 1. Only a value
    // that cannot be read gives 12.
    s.fillgap = gap ? std::clamp<int32_t>(*gap, 1, 100000) : 12;
    s.fillGapStored = gap.has_value();
    const std::optional<int32_t> steady = stored("steady");
    const std::optional<int32_t> follow = stored("followsize");
    s.steady = steady.value_or(0) != 0;
    s.followSize = follow.value_or(0) != 0; // kept as stored; it counts only with steady
    s.steadyStored = steady.has_value();
    const std::optional<int32_t> report = stored("report");
    s.report = report.value_or(1) != 0;
    s.reportStored = report.has_value();
    s.faceCheck = stored("facecheck").value_or(1) != 0;
    reg.CloseKey();
    return s;
}

// The writes go one by one, and the first to fail ends the call with its text, leaving the values
// before it in the store. The four enter `stored` only after all of them are written.
QString writeStoredSettings(const QString& machineHive, const QString& userHive, const SettingsToStore& v,
                            StoredSettings& stored)
{
    TNTRegistry reg(machineHive, userHive);
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    try {
        if (reg.OpenKey(kSettingsKey, false) != 0)
            return {};
        reg.WriteInteger(QStringLiteral("Coeff"), v.Coeff);
        reg.WriteInteger(QStringLiteral("surround"), v.surround);
        reg.WriteInteger(QStringLiteral("pixsize"), v.pixsize);
        reg.WriteInteger(QStringLiteral("blur"), v.blur);
        stored.Coeff = v.Coeff;
        stored.surround = v.surround;
        stored.pixsize = v.pixsize;
        stored.blur = v.blur;
        // Written once it is on or the store has it, so a store nobody changed stays as it was.
        if (v.playfast || stored.playFastStored) {
            reg.WriteInteger(QStringLiteral("playfast"), v.playfast ? 1 : 0);
            stored.playFastStored = true;
        }
        if (v.handstop || stored.handStopStored) {
            reg.WriteInteger(QStringLiteral("handstop"), v.handstop ? 1 : 0);
            stored.handStopStored = true;
        }
        // 12 is the default: a store without fillgap stays without it until another gap is chosen,
        // say 20, and from then on a return to 12 is written too.
        if (v.fillgap != 12 || stored.fillGapStored) {
            reg.WriteInteger(QStringLiteral("fillgap"), v.fillgap);
            stored.fillGapStored = true;
        }
        // steadyStored speaks for both values, so they are written as a pair.
        if (v.steady || v.followSize || stored.steadyStored) {
            reg.WriteInteger(QStringLiteral("steady"), v.steady ? 1 : 0);
            reg.WriteInteger(QStringLiteral("followsize"), v.followSize ? 1 : 0);
            stored.steadyStored = true;
        }
        reg.CloseKey();
    } catch (const ERegistryException& e) {
        return e.text();
    }
    return {};
}

void takeStoredSettings(StoredSettings& read)
{
    // If pixsize could not be read, Coeff and surround are taken, while pixsize and blur keep
    // their values even when blur was read.
    for (auto [value, into] : {std::pair{&read.Coeff, &Coeff}, std::pair{&read.surround, &surround},
                               std::pair{&read.pixsize, &pixsize}, std::pair{&read.blur, &blur}}) {
        if (!*value)
            break;
        *into = **value;
    }
    if (!read.readError.isEmpty()) {
        // With the flags left set, the next writeStoredSettings would put the values in use over
        // stored ones that were never taken.
        read.playFastStored = read.handStopStored = read.fillGapStored = read.steadyStored = false;
        return;
    }
    playfast = read.playfast;
    handstop = read.handstop;
    fillgap = read.fillgap;
    steadytrack = read.steady;
    followsize = read.followSize;
}

SettingsToStore settingsInUse(const StoredSettings& stored, bool disguiseSet)
{
    // The values stand in the order of SettingsToStore's members, as nothing names them here. With
    // no stored size or blur to keep, those in use are written.
    return SettingsToStore{Coeff,
                           surround,
                           disguiseSet ? pixsize : stored.pixsize.value_or(pixsize),
                           disguiseSet ? blur : stored.blur.value_or(blur),
                           playfast,
                           handstop,
                           fillgap,
                           steadytrack,
                           followsize};
}

QString writeReportSetting(const QString& machineHive, const QString& userHive, bool report, StoredSettings& stored)
{
    TNTRegistry reg(machineHive, userHive);
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    try {
        if (reg.OpenKey(kSettingsKey, false) != 0)
            return {};
        // Only this value is written, and `stored` follows once the write has gone through.
        reg.WriteInteger(QStringLiteral("report"), report ? 1 : 0);
        stored.report = report;
        stored.reportStored = true;
        reg.CloseKey();
    } catch (const ERegistryException& e) {
        return e.text();
    }
    return {};
}

} // namespace nimbrel
