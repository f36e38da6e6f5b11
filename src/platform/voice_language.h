// Which language's voices the player hears, read from the system's language
// much as gettext programs read it. Platform-free: the backends hand in what
// their system says (the environment on POSIX, the UI languages on Windows)
// and whether a language has voices, and build the folder from the answer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ct {

// A folder tag that has a voice folder of its own (snd/<tag>/): a language
// code ("pt") or a language with its region ("pt-BR").
using HasVoices = std::function<bool(const std::string& code)>;
// The value of an environment variable, nullptr when unset.
using GetEnv = std::function<const char*(const char* name)>;

// The language part of a locale or language tag, lower case: "fr_CA.UTF-8",
// "fr-CA" and "fr@euro" give "fr", "C.UTF-8" gives "c". Empty when the value
// names no language (only letters count, so no path can come of it).
std::string LanguagePart(std::string_view value);

// The region part of a locale or language tag, upper case: "pt_BR.UTF-8"
// and "pt-br" give "BR", "zh-Hant-TW" gives "TW" (a script is passed over),
// "es-419" gives "419". Empty when the value names no region.
std::string RegionPart(std::string_view value);

// The voices for a list of languages in order of preference (Windows' UI
// languages, LANGUAGE's entries): the first that has voices wins, each
// language by its region's folder where one exists ("pt-BR"), else by its
// language's ("pt"); German, C and POSIX have the originals. Returns "" for
// the originals, else the tag of the folder, else "en" when the list names a
// language at all. An empty list gives the originals.
std::string VoiceLanguageOfList(const std::vector<std::string>& languages,
                                const HasVoices& hasVoices);

// Whether a LANGUAGE value (a colon list) names a language at all.
bool NamesALanguage(std::string_view list);

// The same from the environment: the first non-empty of LANGUAGE (a colon
// list), LC_ALL, LC_MESSAGES and LANG; an empty one counts as unset, and so
// does a LANGUAGE that names no language. Unlike gettext, LANGUAGE counts
// even when the locale is C or POSIX.
std::string VoiceLanguageOfEnvironment(const GetEnv& getEnv, const HasVoices& hasVoices);

// The folder of a language's voices: the originals' folder (ending in a
// separator) for "", else its subfolder of that name.
std::string VoiceFolderOf(const std::string& originals, const std::string& language,
                          char separator);

}  // namespace ct
