// The monitor's two files in its working directory: the settings file "LocalPars" and the
// export file kestr.txt.
//
// LocalPars holds two lines, each ending in CR LF: "1" or "0" for "Iniciar lendo a balança",
// then "1" or "0" for "Gerar arquivo texto (kestr.txt)". It is replaced whole at every change
// (a temporary file beside it, synced, then renamed over it), so a crash mid-write leaves the
// old file or the new one, never half of one.
//
// kestr.txt only grows: each record is appended with O_APPEND, so other programs may read it
// or append to it at the same time and nothing the file held is ever lost.
#pragma once

#include <string>
#include <vector>

namespace kestrom {

inline constexpr char kSettingsFileName[] = "LocalPars";
inline constexpr char kExportFileName[] = "kestr.txt";

struct LocalSettings {
    bool startReading = false;  // "Iniciar lendo a balança"
    bool writeExport = false;   // "Gerar arquivo texto (kestr.txt)"
};

// Reads `path`: an option is on exactly when its line is "1" (lines end at CR LF, LF or CR).
// A missing or unreadable file, or one with fewer lines, leaves the missing options off.
LocalSettings LoadLocalSettings(const std::string& path);

// The bytes of the settings file for `settings`.
std::string SettingsFileText(const LocalSettings& settings);

// Replaces `path` with `bytes` atomically. False (and `path` untouched) when the file cannot
// be written.
bool ReplaceFileAtomically(const std::string& path, const std::string& bytes);

// One export record: "<status>;<text1>;<text2>;<text3>;<text4>" and CR LF. The texts are
// written whole, whatever their length.
std::string ExportRecord(int status, const std::vector<std::string>& texts);

// Appends `bytes` to `path`, creating it when missing. True when every byte was written and
// the file closed cleanly.
bool AppendToFile(const std::string& path, const std::string& bytes);

}  // namespace kestrom
